// The Audio Unit build's font lookup: a file in the Resources folder of the
// bundle whose identifier is the resource location.
#include "YCairo.h"

#include <CoreFoundation/CoreFoundation.h>

#include <climits>
#include <cstring>
#include <string>

// Both outputs are cleared first, so every false answer leaves them null; on success the caller
// owns a new FreeType library and face 0. id and type play no part here.
bool YCairoOpenFont(ycairo_resource_location location, int id, int type, const char* name, FT_Library* library,
                    FT_Face* face)
{
  (void)id;
  (void)type;
  *library = nullptr;
  *face = nullptr;
  if (!location || !name) return false;

  // The location is read as a UTF-8 bundle identifier; the temporary string is released whichever
  // way the lookup goes.
  CFStringRef bundleID = CFStringCreateWithCString(nullptr, location, kCFStringEncodingUTF8);
  CFBundleRef bundle = bundleID ? CFBundleGetBundleWithIdentifier(bundleID) : nullptr;
  if (bundleID) CFRelease(bundleID);
  if (!bundle) return false;
  CFURLRef dir = CFBundleCopyResourcesDirectoryURL(bundle);
  if (!dir) return false;
  char folder[PATH_MAX];
  const bool ok = CFURLGetFileSystemRepresentation(dir, true, (UInt8*)folder, sizeof folder);
  CFRelease(dir);
  if (!ok) return false;

  // "resources/ELEKTRA_.ttf" -> "<Resources>/ELEKTRA_.ttf"
  const char* slash = std::strrchr(name, '/');
  // "fonts/a.ttf" keeps "/a.ttf" and a bare "a.ttf" gets a leading "/", so both join the folder
  // with one separator.
  std::string path = std::string(folder) + (slash ? std::string(slash) : "/" + std::string(name));

  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) return false;
  FT_Face f = nullptr;
  if (FT_New_Face(lib, path.c_str(), 0, &f) != 0)
  {
    // Frees the library made just above, since no face will use it.
    FT_Done_FreeType(lib);
    return false;
  }
  *library = lib;
  *face = f;
  return true;
}
