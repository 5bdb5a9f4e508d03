// File URLs and bundles. A bundle is found from the place of a loaded image on disk:
// an image at <bundle>/Contents/MacOS/<executable> belongs to <bundle>.
#include "cf_object.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

using namespace applecf;

// ---- URL ----------------------------------------------------------------------------------------

namespace {

// Releases the two strings the URL owns, either of which may be null, then frees the object.
void FinalizeURL(Object* o) {
  URL* u = reinterpret_cast<URL*>(o);
  if (u->path) CFRelease(u->path);
  if (u->string) CFRelease(u->string);
  FreeObject(o);
}

URL* AsURL(CFTypeRef cf, const char* fn) { return reinterpret_cast<URL*>(Check(cf, kTypeURL, fn)); }

// Makes the path absolute against the working directory, or against "/" if getcwd fails. It then
// collapses runs of slashes and strips trailing ones, leaving "." and ".." in place: from /tmp,
// "a//b/" becomes "/tmp/a/b", and "/" stays "/".
std::string Normalize(const std::string& in) {
  std::string path = in;
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    std::string base = getcwd(cwd, sizeof cwd) ? cwd : "/";
    path = base + "/" + path;
  }
  std::string out;
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Percent-encodes every byte outside letters, digits and the listed punctuation as uppercase hex.
// Each byte of a multi-byte UTF-8 character gets its own escape, and a space becomes %20.
std::string Escape(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::strchr("/-._~!$&'()*+,;=:@", c);
    // strchr also matches the terminating null when c is 0, so the extra test keeps a NUL byte
    // escaped.
    if (plain && c) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

CFURLRef MakeURL(const std::string& rawPath, bool isDirectory) {
  std::string path = Normalize(rawPath);
  std::string text = "file://" + Escape(path);
  if (isDirectory && path != "/") text += '/';
  String* p = NewString(path.data(), path.size());
  String* s = NewString(text.data(), text.size());
  URL* u = reinterpret_cast<URL*>(Allocate(sizeof(URL), kTypeURL, FinalizeURL));
  // On any allocation failure, the parts that were made are released and null is returned.
  if (!p || !s || !u) {
    if (p) CFRelease(p);
    if (s) CFRelease(s);
    // The URL object is freed directly rather than released, because its path and string fields
    // are not set.
    if (u) FreeObject(&u->base);
    return nullptr;
  }
  u->path = p;
  u->string = s;
  u->isDirectory = isDirectory;
  return CFURLRef(u);
}

std::string PathOf(CFTypeRef str) {
  auto* s = reinterpret_cast<String*>(Check(str, kTypeString, "path"));
  // The copy uses the stored byte count, so embedded NULs survive.
  return std::string(s->utf8, size_t(s->bytes));
}

}  // namespace

extern "C" {

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef filePath, CFURLPathStyle style,
                                       Boolean isDirectory) {
  // Only POSIX-style paths are accepted.
  if (!filePath || style != kCFURLPOSIXPathStyle) return nullptr;
  return MakeURL(PathOf(filePath), isDirectory);
}

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8* buffer,
                                                 CFIndex bufLen, Boolean isDirectory) {
  if (!buffer || bufLen < 0) return nullptr;
  return MakeURL(std::string(reinterpret_cast<const char*>(buffer), size_t(bufLen)), isDirectory);
}

CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef, CFURLRef url,
                                               CFStringRef component, Boolean isDirectory) {
  URL* u = AsURL(url, "CFURLCreateCopyAppendingPathComponent");
  // The parts are joined with a slash and normalized again, so a component that starts with a
  // slash still yields a single slash.
  return MakeURL(PathOf(u->path) + "/" + PathOf(component), isDirectory);
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean, UInt8* buffer, CFIndex maxBufLen) {
  URL* u = AsURL(url, "CFURLGetFileSystemRepresentation");
  // The buffer must hold the bytes plus a terminator, so a 5-byte path needs maxBufLen of at least
  // 6.
  if (!buffer || u->path->bytes + 1 > maxBufLen) return false;
  std::memcpy(buffer, u->path->utf8, size_t(u->path->bytes) + 1);
  return true;
}

CFStringRef CFURLCopyFileSystemPath(CFURLRef url, CFURLPathStyle style) {
  URL* u = AsURL(url, "CFURLCopyFileSystemPath");
  if (style != kCFURLPOSIXPathStyle) return nullptr;
  // Hands back the stored path string with an added reference for the caller to release.
  CFRetain(u->path);
  return CFStringRef(u->path);
}

// No reference is added, so the caller must not release the result.
CFStringRef CFURLGetString(CFURLRef url) { return CFStringRef(AsURL(url, "CFURLGetString")->string); }

CFStringRef CFURLCopyLastPathComponent(CFURLRef url) {
  std::string path = PathOf(CFStringRef(AsURL(url, "CFURLCopyLastPathComponent")->path));
  // The root gives "/", and any other path gives the text after its last slash. Normalized paths
  // never end in a slash, so that text is non-empty.
  std::string last = path == "/" ? path : path.substr(path.rfind('/') + 1);
  return CFStringRef(NewString(last.data(), last.size()));
}

Boolean CFURLHasDirectoryPath(CFURLRef url) {
  return AsURL(url, "CFURLHasDirectoryPath")->isDirectory != 0;
}

}  // extern "C"

// ---- Bundle -------------------------------------------------------------------------------------

namespace {

std::mutex gBundleLock;
// Keyed by resolved real path, so different spellings of one directory share a single bundle.
std::map<std::string, Bundle*>* gBundles = new std::map<std::string, Bundle*>();  // never freed

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A missing, empty or unparsable Info.plist, or one whose top level is not a dictionary, yields a
// new empty dictionary instead.
Dictionary* ReadInfo(const std::string& bundlePath) {
  std::string file = bundlePath + "/Contents/Info.plist";
  std::string text;
  if (FILE* f = std::fopen(file.c_str(), "rb")) {
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    std::fclose(f);
  }
  CFTypeRef list = nullptr;
  if (!text.empty()) {
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                  CFIndex(text.size()));
    list = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
    CFRelease(data);
  }
  if (list && CFGetTypeID(list) == kTypeDictionary)
    return reinterpret_cast<Dictionary*>(const_cast<void*>(list));
  if (list) CFRelease(list);
  return NewTypeDictionary();
}

// The cached bundle of a directory; gBundleLock must be held.
Bundle* LoadLocked(const std::string& rawPath) {
  char resolved[PATH_MAX];
  // Paths that do not resolve, or that name something other than a directory, give null.
  if (!realpath(rawPath.c_str(), resolved) || !IsDirectory(resolved)) return nullptr;
  std::string path = resolved;
  auto it = gBundles->find(path);
  if (it != gBundles->end()) return it->second;
  UncountedScope uncounted;  // cached for the life of the process
  Bundle* b = reinterpret_cast<Bundle*>(Allocate(sizeof(Bundle), kTypeBundle, nullptr));
  if (!b) return nullptr;
  b->base.immortal = kImmortal;
  b->path = NewString(path.data(), path.size());
  b->info = ReadInfo(path);
  const void* id = CFDictionaryGetValue(CFDictionaryRef(b->info), CFSTR("CFBundleIdentifier"));
  // The identifier is kept, with its own reference, only when it is a string.
  if (id && CFGetTypeID(id) == kTypeString) {
    CFRetain(id);
    b->identifier = reinterpret_cast<String*>(const_cast<void*>(id));
  }
  (*gBundles)[path] = b;
  return b;
}

// "<bundle>/Contents/MacOS/<file>" -> "<bundle>", else empty.
std::string BundleOfImage(const std::string& image) {
  // Symlinks are resolved when possible. The marker must not start the path, and what follows it
  // must be a single file name: "/opt/X.component/Contents/MacOS/X" gives "/opt/X.component", but
  // ".../MacOS/sub/X" gives empty.
  char resolved[PATH_MAX];
  std::string path = realpath(image.c_str(), resolved) ? resolved : image;
  static const char kMarker[] = "/Contents/MacOS/";
  size_t at = path.rfind(kMarker);
  if (at == std::string::npos || at == 0) return std::string();
  std::string file = path.substr(at + sizeof kMarker - 1);
  if (file.empty() || file.find('/') != std::string::npos) return std::string();
  return path.substr(0, at);
}

std::string MainExecutable() {
  char buffer[PATH_MAX];
  // readlink does not terminate the buffer, so the returned length sizes the string. A failure or
  // empty result gives an empty path.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::string();
  return std::string(buffer, size_t(n));
}

// Skips images without a name, and returning 0 keeps dl_iterate_phdr going.
int CollectImage(struct dl_phdr_info* info, size_t, void* context) {
  auto* images = static_cast<std::vector<std::string>*>(context);
  if (info->dlpi_name && info->dlpi_name[0]) images->push_back(info->dlpi_name);
  return 0;
}

Bundle* AsBundle(CFTypeRef cf, const char* fn) {
  return reinterpret_cast<Bundle*>(Check(cf, kTypeBundle, fn));
}

}  // namespace

const CFStringRef kCFBundleIdentifierKey = CFSTR("CFBundleIdentifier");
const CFStringRef kCFBundleExecutableKey = CFSTR("CFBundleExecutable");
const CFStringRef kCFBundleNameKey = CFSTR("CFBundleName");
const CFStringRef kCFBundleVersionKey = CFSTR("CFBundleVersion");
const CFStringRef kCFBundleInfoDictionaryVersionKey = CFSTR("CFBundleInfoDictionaryVersion");

extern "C" {

// Checks the main executable and every loaded image for an enclosing bundle, loading each into the
// cache, then falls back to any cached bundle. The first identifier match wins.
CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID) {
  if (!bundleID) return nullptr;
  std::vector<std::string> images;
  images.push_back(MainExecutable());
  dl_iterate_phdr(CollectImage, &images);
  // The image list is gathered before the lock is taken.
  std::lock_guard<std::mutex> guard(gBundleLock);
  for (const std::string& image : images) {
    std::string dir = BundleOfImage(image);
    if (dir.empty()) continue;
    Bundle* b = LoadLocked(dir);
    if (b && b->identifier && CFEqual(b->identifier, bundleID)) return CFBundleRef(b);
  }
  for (auto& entry : *gBundles) {  // bundles made earlier with CFBundleCreate
    Bundle* b = entry.second;
    if (b->identifier && CFEqual(b->identifier, bundleID)) return CFBundleRef(b);
  }
  return nullptr;
}

// Without a bundle layout, the directory holding the executable serves as the main bundle. An
// executable path with no slash, or with only a leading one, uses "/".
CFBundleRef CFBundleGetMainBundle(void) {
  std::string exe = MainExecutable();
  std::string dir = BundleOfImage(exe);
  if (dir.empty()) {
    size_t slash = exe.rfind('/');
    dir = slash == std::string::npos || slash == 0 ? "/" : exe.substr(0, slash);
  }
  std::lock_guard<std::mutex> guard(gBundleLock);
  return CFBundleRef(LoadLocked(dir));
}

// Returns the cached bundle for the directory, so two calls for the same directory give the same
// object.
CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef bundleURL) {
  if (!bundleURL) return nullptr;
  std::string path = PathOf(CFStringRef(AsURL(bundleURL, "CFBundleCreate")->path));
  std::lock_guard<std::mutex> guard(gBundleLock);
  return CFBundleRef(LoadLocked(path));
}

CFStringRef CFBundleGetIdentifier(CFBundleRef bundle) {
  return CFStringRef(AsBundle(bundle, "CFBundleGetIdentifier")->identifier);
}

CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle) {
  // Builds a fresh URL on each call, which the caller owns.
  return MakeURL(PathOf(CFStringRef(AsBundle(bundle, "CFBundleCopyBundleURL")->path)), true);
}

CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle) {
  Bundle* b = AsBundle(bundle, "CFBundleCopyResourcesDirectoryURL");
  return MakeURL(PathOf(CFStringRef(b->path)) + "/Contents/Resources", true);
}

// Gives null when Info.plist has no string executable name or the file is absent.
CFURLRef CFBundleCopyExecutableURL(CFBundleRef bundle) {
  Bundle* b = AsBundle(bundle, "CFBundleCopyExecutableURL");
  const void* exe = CFDictionaryGetValue(CFDictionaryRef(b->info), CFSTR("CFBundleExecutable"));
  if (!exe || CFGetTypeID(exe) != kTypeString) return nullptr;
  std::string path = PathOf(CFStringRef(b->path)) + "/Contents/MacOS/" + PathOf(CFStringRef(exe));
  return Exists(path) ? MakeURL(path, false) : nullptr;
}

// Builds Contents/Resources/[subDir/]name[.type], adding a dot only when the type lacks one, so
// "png" and ".png" both give name.png. Gives null when nothing exists at that path.
CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef name, CFStringRef type,
                                 CFStringRef subDir) {
  Bundle* b = AsBundle(bundle, "CFBundleCopyResourceURL");
  if (!name) return nullptr;
  std::string path = PathOf(CFStringRef(b->path)) + "/Contents/Resources/";
  if (subDir && CFStringGetLength(subDir) > 0) path += PathOf(subDir) + "/";
  path += PathOf(name);
  if (type && CFStringGetLength(type) > 0) {
    std::string ext = PathOf(type);
    path += ext[0] == '.' ? ext : "." + ext;
  }
  if (!Exists(path)) return nullptr;
  // The URL is a directory URL exactly when the resource is a directory.
  return MakeURL(path, IsDirectory(path));
}

CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle) {
  return CFDictionaryRef(AsBundle(bundle, "CFBundleGetInfoDictionary")->info);
}

CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key) {
  Bundle* b = AsBundle(bundle, "CFBundleGetValueForInfoDictionaryKey");
  // A null key gives null without a lookup.
  return key ? CFDictionaryGetValue(CFDictionaryRef(b->info), key) : nullptr;
}

}  // extern "C"
