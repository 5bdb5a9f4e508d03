// CoreFoundation objects: the common header, strings, numbers, booleans, data, arrays, dictionaries.
#include "cf_object.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

namespace applecf {

namespace {

// Count of counted objects currently alive. Allocate raises it and FreeObject lowers it, and
// AppleCFLiveObjectCount reads it. Relaxed ordering suffices because it is only a tally and guards
// no other data.
std::atomic<long> gLive{0};
// Per-thread flag set by UncountedScope. While it is true, Allocate marks new objects kUncounted
// and leaves gLive alone, and other threads are unaffected.
thread_local bool tUncounted = false;

// Prints the calling API name and the problem to stderr, then aborts. Being noreturn lets callers
// use it as a guard with no return path after it.
[[noreturn]] void Fatal(const char* function, const char* what) {
  std::fprintf(stderr, "CoreFoundation: %s: %s\n", function, what);
  std::abort();
}

// FreeObject stamps this into a header just before releasing the memory, so Check can report a use
// after free separately from a pointer that was never an object.
constexpr UInt32 kDeadMagic = 0xdeadcf00;

}  // namespace

// Every public entry point passes its argument through here. Null, dead-stamped, foreign and
// wrongly typed objects each abort with a message naming the caller. A type of 0 skips only the
// type test, which generic calls such as CFRetain and CFEqual rely on.
Object* Check(CFTypeRef cf, CFTypeID type, const char* function) {
  if (!cf) Fatal(function, "NULL object");
  Object* o = const_cast<Object*>(static_cast<const Object*>(cf));
  if (o->magic == kDeadMagic) Fatal(function, "object used after it was freed");
  if (o->magic != kMagic) Fatal(function, "not a CoreFoundation object");
  if (type && o->type != type) Fatal(function, "object of the wrong type");
  return o;
}

Object* Allocate(size_t size, CFTypeID type, Finalizer finalize) {
  // calloc zeroes the whole block, so every type-specific field past the header (counts,
  // capacities, pointers, mutable_ flags, callbacks) starts at zero or null. MakeArray and
  // MakeDictionary rely on this when no callbacks are given.
  Object* o = static_cast<Object*>(std::calloc(1, size));
  if (!o) return nullptr;
  o->magic = kMagic;
  // The counted or uncounted choice is recorded in the object itself, so FreeObject later
  // decrements gLive only for objects that incremented it.
  o->immortal = tUncounted ? kUncounted : kCounted;
  o->type = type;
  // The atomic is constructed in place because calloc memory holds no live object. The count
  // starts at 1, which is the reference the creator owns.
  new (&o->refs) std::atomic<long>(1);
  o->finalize = finalize;
  if (!tUncounted) gLive.fetch_add(1, std::memory_order_relaxed);
  return o;
}

// Saves the previous flag and restores it in the destructor, so nested scopes unwind correctly and
// the flag never stays set after the outermost scope ends.
UncountedScope::UncountedScope() : previous(tUncounted) { tUncounted = true; }
UncountedScope::~UncountedScope() { tUncounted = previous; }

// Shared last step of every finalizer. The caller frees the type-specific storage first; this
// stamps the header dead, adjusts the live count for counted objects and releases the block.
void FreeObject(Object* o) {
  o->magic = kDeadMagic;
  if (o->immortal == kCounted) gLive.fetch_sub(1, std::memory_order_relaxed);
  std::free(o);
}

// ---- UTF-8 helpers ------------------------------------------------------------------------------

namespace {

// Decodes one code point; returns its byte count, or 0 for an invalid sequence.
size_t DecodeUtf8(const unsigned char* s, size_t n, UInt32* cp) {
  // Worked example: the bytes C3 A9 match the two-byte lead pattern, giving v = 0x03 and then
  // (0x03 << 6) | 0x29 = 0xE9, returned with a length of 2.
  if (n == 0) return 0;
  unsigned char c = s[0];
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  size_t len;
  UInt32 v, min;
  // The lead byte selects the sequence length, its payload bits and the smallest code point that
  // length may carry. A stray continuation byte (10xxxxxx), or any other lead byte, falls to the
  // else branch and is rejected.
  if ((c & 0xE0) == 0xC0) {
    len = 2, v = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, v = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, v = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the buffer counts as invalid instead of being read past n.
  if (n < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (s[i] & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below the minimum 0x80), values beyond the Unicode
  // range and UTF-16 surrogate halves. As a result every stored string is well-formed UTF-8.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return len;
}

// Validates the whole buffer and counts the UTF-16 units it would occupy; code points above 0xFFFF
// take two. For example, "é" followed by U+1F600 is 6 bytes, 3 units and not ASCII. The outputs
// are written only on success.
bool ScanUtf8(const char* s, size_t n, CFIndex* utf16, bool* ascii) {
  CFIndex units = 0;
  bool allAscii = true;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  size_t i = 0;
  while (i < n) {
    UInt32 cp;
    size_t len = DecodeUtf8(p + i, n - i, &cp);
    // A NUL anywhere in the text is refused. utf8 plus its terminator is therefore always one C
    // string whose strlen equals bytes.
    if (len == 0 || cp == 0) return false;  // no embedded terminators in our strings
    if (cp >= 0x80) allAscii = false;
    units += cp >= 0x10000 ? 2 : 1;
    i += len;
  }
  *utf16 = units;
  *ascii = allAscii;
  return true;
}

// Produces only one- to three-byte forms. Its sole caller passes Latin-1 bytes below 0x100, which
// need at most two bytes; for example, 0xE9 becomes C3 A9.
void AppendUtf8(std::string& out, UInt32 cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Frees the UTF-8 copy that NewString made, then does the shared header teardown.
void FinalizeString(Object* o) {
  String* s = reinterpret_cast<String*>(o);
  std::free(s->utf8);
  FreeObject(o);
}

String* AsString(CFTypeRef cf, const char* fn) {
  return reinterpret_cast<String*>(Check(cf, kTypeString, fn));
}

}  // namespace

// Validation runs before any allocation, so invalid text allocates nothing. The copy is made
// before the object, so a failed object allocation only has to free the copy, and an object never
// exists without its text.
String* NewString(const char* utf8, size_t bytes) {
  CFIndex units;
  bool ascii;
  if (!ScanUtf8(utf8, bytes, &units, &ascii)) return nullptr;
  char* copy = static_cast<char*>(std::malloc(bytes + 1));
  if (!copy) return nullptr;
  String* s = reinterpret_cast<String*>(Allocate(sizeof(String), kTypeString, FinalizeString));
  if (!s) {
    std::free(copy);
    return nullptr;
  }
  std::memcpy(copy, utf8, bytes);
  // The terminator lets CFStringGetCStringPtr hand utf8 out directly as a C string.
  copy[bytes] = 0;
  s->utf8 = copy;
  s->bytes = CFIndex(bytes);
  s->utf16Length = units;
  s->ascii = ascii;
  return s;
}

}  // namespace applecf

using namespace applecf;

// ---- Base ---------------------------------------------------------------------------------------

extern "C" {

CFTypeRef CFRetain(CFTypeRef cf) {
  Object* o = Check(cf, 0, "CFRetain");
  // Immortal objects keep no count; every other object gets its count raised. The argument is
  // returned, so calls can be chained.
  if (o->immortal != kImmortal) o->refs.fetch_add(1, std::memory_order_relaxed);
  return cf;
}

void CFRelease(CFTypeRef cf) {
  Object* o = Check(cf, 0, "CFRelease");
  if (o->immortal == kImmortal) return;
  // acq_rel makes writes made by other threads before their releases visible to the thread that
  // runs the finalizer. before is the count prior to this release, so a value of 1 means this was
  // the last reference.
  long before = o->refs.fetch_sub(1, std::memory_order_acq_rel);
  // A count already at 0 or below means the object was released more often than retained. Aborting
  // here keeps the finalizer from running twice.
  if (before <= 0) Fatal("CFRelease", "object released more often than retained");
  if (before == 1) o->finalize(o);
}

CFIndex CFGetRetainCount(CFTypeRef cf) {
  Object* o = Check(cf, 0, "CFGetRetainCount");
  // Immortal objects report LONG_MAX instead of the stored field, which retain and release never
  // touch for them.
  return o->immortal == kImmortal ? CFIndex(LONG_MAX) : o->refs.load(std::memory_order_relaxed);
}

CFTypeID CFGetTypeID(CFTypeRef cf) { return Check(cf, 0, "CFGetTypeID")->type; }
// Only the default allocator exists in this layer, so every object reports it and the argument is
// never examined.
CFAllocatorRef CFGetAllocator(CFTypeRef) { return kCFAllocatorDefault; }

CFTypeID CFStringGetTypeID(void) { return kTypeString; }
CFTypeID CFNumberGetTypeID(void) { return kTypeNumber; }
CFTypeID CFBooleanGetTypeID(void) { return kTypeBoolean; }
CFTypeID CFDataGetTypeID(void) { return kTypeData; }
CFTypeID CFArrayGetTypeID(void) { return kTypeArray; }
CFTypeID CFDictionaryGetTypeID(void) { return kTypeDictionary; }
CFTypeID CFURLGetTypeID(void) { return kTypeURL; }
CFTypeID CFBundleGetTypeID(void) { return kTypeBundle; }

// Includes only objects created outside an UncountedScope, so interned constants and the two
// static booleans never appear in it.
CFIndex AppleCFLiveObjectCount(void) { return gLive.load(std::memory_order_relaxed); }

// Tests identity first, then type. Objects of different types are never equal, even a number and a
// boolean holding the same value.
Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
  Object* x = Check(a, 0, "CFEqual");
  Object* y = Check(b, 0, "CFEqual");
  if (x == y) return true;
  if (x->type != y->type) return false;
  switch (x->type) {
    case kTypeString: {
      auto* s = reinterpret_cast<String*>(x);
      auto* t = reinterpret_cast<String*>(y);
      // Comparing bytes is enough because every stored string is validated UTF-8. No Unicode
      // normalisation is applied, so composed and decomposed forms of the same text differ.
      return s->bytes == t->bytes && std::memcmp(s->utf8, t->utf8, size_t(s->bytes)) == 0;
    }
    case kTypeNumber:
      // Goes through CFNumberCompare, so an integer 1 equals a float 1.0. This matches CFHash,
      // which hashes both as the same double.
      return CFNumberCompare(CFNumberRef(a), CFNumberRef(b), nullptr) == kCFCompareEqualTo;
    case kTypeBoolean:
      return reinterpret_cast<Boolean_*>(x)->value == reinterpret_cast<Boolean_*>(y)->value;
    case kTypeData: {
      auto* s = reinterpret_cast<Data*>(x);
      auto* t = reinterpret_cast<Data*>(y);
      return s->length == t->length &&
             (s->length == 0 || std::memcmp(s->bytes, t->bytes, size_t(s->length)) == 0);
    }
    case kTypeArray: {
      auto* s = reinterpret_cast<Array*>(x);
      auto* t = reinterpret_cast<Array*>(y);
      if (s->count != t->count) return false;
      for (CFIndex i = 0; i < s->count; ++i) {
        const void* u = s->values[i];
        const void* v = t->values[i];
        if (u == v) continue;
        // Elements are compared with the left array's equal callback only. Without that callback,
        // only identical pointers match.
        if (!s->callbacks.equal || !s->callbacks.equal(u, v)) return false;
      }
      return true;
    }
    case kTypeDictionary: {
      auto* s = reinterpret_cast<Dictionary*>(x);
      auto* t = reinterpret_cast<Dictionary*>(y);
      if (s->count != t->count) return false;
      for (CFIndex i = 0; i < s->count; ++i) {
        const void* v;
        // Each key of the left dictionary must be found in the right one under the right one's key
        // rules. Values are compared with the left side's value callback.
        if (!CFDictionaryGetValueIfPresent(CFDictionaryRef(t), s->keys[i], &v)) return false;
        if (v == s->values[i]) continue;
        if (!s->valueCallbacks.equal || !s->valueCallbacks.equal(s->values[i], v)) return false;
      }
      return true;
    }
    case kTypeURL: {
      auto* s = reinterpret_cast<URL*>(x);
      auto* t = reinterpret_cast<URL*>(y);
      // Recurses into CFEqual on the two path objects.
      return s->isDirectory == t->isDirectory && CFEqual(s->path, t->path);
    }
    default:
      return false;
  }
}

CFHashCode CFHash(CFTypeRef cf) {
  Object* o = Check(cf, 0, "CFHash");
  // 64-bit FNV-1a over raw bytes: each byte is XORed into the running hash, which starts at the
  // offset basis, and the result is multiplied by the FNV prime.
  auto fnv = [](const void* p, size_t n) {
    CFHashCode h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const UInt8*>(p)[i]) * 1099511628211ull;
    return h;
  };
  switch (o->type) {
    case kTypeString: {
      auto* s = reinterpret_cast<String*>(o);
      return fnv(s->utf8, size_t(s->bytes));
    }
    case kTypeNumber: {
      double d;
      // Every number is hashed as its double value. Values that CFEqual treats as equal across
      // integer and float storage, such as 2 and 2.0, therefore get the same hash.
      CFNumberGetValue(CFNumberRef(cf), kCFNumberFloat64Type, &d);
      return fnv(&d, sizeof d);
    }
    case kTypeBoolean:
      return reinterpret_cast<Boolean_*>(o)->value;
    case kTypeData: {
      auto* d = reinterpret_cast<Data*>(o);
      return fnv(d->bytes, size_t(d->length));
    }
    case kTypeURL:
      return CFHash(reinterpret_cast<URL*>(o)->path);
    case kTypeArray:
      // Containers hash to their element count. This is cheap and stays consistent with CFEqual,
      // which requires equal counts.
      return CFHashCode(reinterpret_cast<Array*>(o)->count);
    case kTypeDictionary:
      return CFHashCode(reinterpret_cast<Dictionary*>(o)->count);
    default:
      // Types with no content rule hash by address, which matches CFEqual's default of equality by
      // identity only.
      return CFHashCode(reinterpret_cast<uintptr_t>(cf));
  }
}

// ---- String -------------------------------------------------------------------------------------

static CFStringRef CreateFromBytes(const UInt8* bytes, size_t n, CFStringEncoding enc) {
  // Turns the input into validated UTF-8 for NewString. The ASCII-family encodings accept only
  // bytes below 0x80, which are already UTF-8. Latin-1 maps each byte to the code point of the
  // same value, and any other encoding yields null.
  const char* p = reinterpret_cast<const char*>(bytes);
  switch (enc) {
    case kCFStringEncodingUTF8:
      return CFStringRef(NewString(p, n));
    case kCFStringEncodingASCII:
    case kCFStringEncodingMacRoman:
    case kCFStringEncodingNonLossyASCII:
      for (size_t i = 0; i < n; ++i)
        if (bytes[i] >= 0x80) return nullptr;
      return CFStringRef(NewString(p, n));
    case kCFStringEncodingISOLatin1: {
      std::string utf8;
      // Example: the Latin-1 byte 0xE9 is code point U+00E9 and is appended as C3 A9. n Latin-1
      // bytes thus become between n and 2n UTF-8 bytes.
      for (size_t i = 0; i < n; ++i) AppendUtf8(utf8, bytes[i]);
      return CFStringRef(NewString(utf8.data(), utf8.size()));
    }
    default:
      return nullptr;
  }
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding enc) {
  if (!cStr) return nullptr;
  // Stops at the first NUL, so an embedded terminator never reaches the validator here, unlike in
  // CFStringCreateWithBytes.
  return CreateFromBytes(reinterpret_cast<const UInt8*>(cStr), std::strlen(cStr), enc);
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding enc, Boolean) {
  // A null buffer is accepted only with a zero count, which yields an empty string. The trailing
  // Boolean argument is ignored.
  if (numBytes < 0 || (!bytes && numBytes)) return nullptr;
  return CreateFromBytes(bytes, size_t(numBytes), enc);
}

CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef str) {
  // Checks the type first, so a non-string aborts instead of being retained and returned.
  AsString(str, "CFStringCreateCopy");
  CFRetain(str);  // strings of this layer never change, so a copy may share
  return str;
}

CFIndex CFStringGetLength(CFStringRef str) {
  // The length is in UTF-16 units, fixed at creation by ScanUtf8, not in bytes or code points.
  return AsString(str, "CFStringGetLength")->utf16Length;
}

UniChar CFStringGetCharacterAtIndex(CFStringRef str, CFIndex idx) {
  String* s = AsString(str, "CFStringGetCharacterAtIndex");
  // This bound check also guarantees the loop below ends: idx lies within the string's units, so
  // some code point reaches it before the bytes run out.
  if (idx < 0 || idx >= s->utf16Length) Fatal("CFStringGetCharacterAtIndex", "index out of range");
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s->utf8);
  size_t i = 0;
  CFIndex unit = 0;
  // Walks code points from the start, so the cost grows with idx. Characters above U+FFFF become a
  // surrogate pair. For U+1F600, subtracting 0x10000 gives 0xF600, so the high unit is 0xD800 +
  // 0x3D = 0xD83D and the low unit is 0xDC00 + 0x200 = 0xDE00.
  for (;;) {
    UInt32 cp;
    size_t len = DecodeUtf8(p + i, size_t(s->bytes) - i, &cp);
    if (cp >= 0x10000) {
      if (unit == idx) return UniChar(0xD800 + ((cp - 0x10000) >> 10));
      if (unit + 1 == idx) return UniChar(0xDC00 + ((cp - 0x10000) & 0x3FF));
      unit += 2;
    } else {
      if (unit == idx) return UniChar(cp);
      unit += 1;
    }
    i += len;
  }
}

Boolean CFStringGetCString(CFStringRef str, char* buffer, CFIndex bufferSize,
                           CFStringEncoding enc) {
  String* s = AsString(str, "CFStringGetCString");
  // Returns false without writing when there is no room even for a terminator.
  if (!buffer || bufferSize <= 0) return false;
  std::string out;
  switch (enc) {
    case kCFStringEncodingUTF8:
      out.assign(s->utf8, size_t(s->bytes));
      break;
    case kCFStringEncodingASCII:
    case kCFStringEncodingMacRoman:
    case kCFStringEncodingNonLossyASCII:
      // The ascii flag set at creation lets these encodings copy the bytes unchanged. Any
      // non-ASCII character makes the conversion fail.
      if (!s->ascii) return false;
      out.assign(s->utf8, size_t(s->bytes));
      break;
    case kCFStringEncodingISOLatin1: {
      const unsigned char* p = reinterpret_cast<const unsigned char*>(s->utf8);
      size_t i = 0;
      while (i < size_t(s->bytes)) {
        UInt32 cp;
        size_t len = DecodeUtf8(p + i, size_t(s->bytes) - i, &cp);
        // Code points up to 0xFF fit in one Latin-1 byte. Anything higher fails the whole
        // conversion and leaves buffer unwritten.
        if (cp > 0xFF) return false;
        out += char(cp);
        i += len;
      }
      break;
    }
    default:
      return false;
  }
  // The buffer must hold the converted bytes plus a terminator; "é" in UTF-8 needs a bufferSize of
  // 3. When it is too small, nothing is written.
  if (CFIndex(out.size()) + 1 > bufferSize) return false;
  std::memcpy(buffer, out.data(), out.size());
  buffer[out.size()] = 0;
  return true;
}

const char* CFStringGetCStringPtr(CFStringRef str, CFStringEncoding enc) {
  String* s = AsString(str, "CFStringGetCStringPtr");
  // The stored bytes can serve as every listed encoding only when they are all ASCII. Other
  // strings return null, and callers must fall back to CFStringGetCString.
  if (!s->ascii) return nullptr;
  switch (enc) {
    case kCFStringEncodingUTF8:
    case kCFStringEncodingASCII:
    case kCFStringEncodingMacRoman:
    case kCFStringEncodingISOLatin1:
      return s->utf8;
    default:
      return nullptr;
  }
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding enc) {
  // A UTF-16 unit needs at most three UTF-8 bytes (a surrogate pair takes four bytes for two
  // units), and one byte in the single-byte encodings. No room for a terminator is included.
  return enc == kCFStringEncodingUTF8 ? length * 3 : length;
}

// Compares UTF-8 bytes as unsigned values, which orders by code point. kCFCompareCaseInsensitive
// folds only A–Z. When one string is a prefix of the other, the shorter sorts first: "ab" < "abc".
CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFStringCompareFlags options) {
  String* s = AsString(a, "CFStringCompare");
  String* t = AsString(b, "CFStringCompare");
  size_t n = size_t(s->bytes < t->bytes ? s->bytes : t->bytes);
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s->utf8[i]);
    unsigned char d = static_cast<unsigned char>(t->utf8[i]);
    if (options & kCFCompareCaseInsensitive) {
      if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
      if (d >= 'A' && d <= 'Z') d = d - 'A' + 'a';
    }
    if (c != d) return c < d ? kCFCompareLessThan : kCFCompareGreaterThan;
  }
  if (s->bytes == t->bytes) return kCFCompareEqualTo;
  return s->bytes < t->bytes ? kCFCompareLessThan : kCFCompareGreaterThan;
}

Boolean CFStringHasPrefix(CFStringRef str, CFStringRef prefix) {
  String* s = AsString(str, "CFStringHasPrefix");
  String* p = AsString(prefix, "CFStringHasPrefix");
  // The length test runs first, so memcmp never reads past str. An empty prefix always matches.
  return p->bytes <= s->bytes && std::memcmp(s->utf8, p->utf8, size_t(p->bytes)) == 0;
}

Boolean CFStringHasSuffix(CFStringRef str, CFStringRef suffix) {
  String* s = AsString(str, "CFStringHasSuffix");
  String* p = AsString(suffix, "CFStringHasSuffix");
  // Compares the last p->bytes bytes of str, and an empty suffix always matches. Since both
  // strings are valid UTF-8, a byte match can only begin at a code point boundary.
  return p->bytes <= s->bytes &&
         std::memcmp(s->utf8 + s->bytes - p->bytes, p->utf8, size_t(p->bytes)) == 0;
}

CFStringRef __CFStringMakeConstantString(const char* cStr) {
  // Interned per binary, like the platform's constant strings; never freed.
  static std::mutex lock;
  // The table is heap-allocated and never destroyed, so interned strings stay valid even during
  // static destruction. The mutex serializes lookup and insertion across threads.
  static auto* table = new std::unordered_map<std::string, String*>();
  std::lock_guard<std::mutex> guard(lock);
  auto it = table->find(cStr);
  // The same text always returns the same pointer, so these constants may be compared by identity.
  if (it != table->end()) return CFStringRef(it->second);
  String* s;
  {
    UncountedScope uncounted;  // constants are not live objects
    s = NewString(cStr, std::strlen(cStr));
  }
  if (!s) Fatal("CFSTR", "text is not valid UTF-8");
  // Marked immortal after creation, so CFRetain and CFRelease leave its count alone and it is
  // never finalized.
  s->base.immortal = kImmortal;
  (*table)[cStr] = s;
  return CFStringRef(s);
}

// ---- Number and Boolean -------------------------------------------------------------------------

namespace {

// Byte width and integer-or-float class of a CFNumberType. It is used both to read caller input
// and to choose the conversion on output.
struct NumberShape {
  int size;
  bool isFloat;
};

// Collapses the many CFNumberType aliases into six shapes, with long and the index types taken as
// 8 bytes. Unknown types return false, so creation and extraction reject them.
bool Shape(CFNumberType t, NumberShape* out) {
  switch (t) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType:
      *out = {1, false};
      return true;
    case kCFNumberSInt16Type:
    case kCFNumberShortType:
      *out = {2, false};
      return true;
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
      *out = {4, false};
      return true;
    case kCFNumberSInt64Type:
    case kCFNumberLongType:
    case kCFNumberLongLongType:
    case kCFNumberCFIndexType:
    case kCFNumberNSIntegerType:
      *out = {8, false};
      return true;
    case kCFNumberFloat32Type:
    case kCFNumberFloatType:
      *out = {4, true};
      return true;
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
    case kCFNumberCGFloatType:
      *out = {8, true};
      return true;
    default:
      return false;
  }
}

Number* AsNumber(CFTypeRef cf, const char* fn) {
  return reinterpret_cast<Number*>(Check(cf, kTypeNumber, fn));
}

// Numbers own nothing beyond the header block, so the shared teardown is the whole finalizer.
void FinalizePlain(Object* o) { FreeObject(o); }

// Statically built headers that never pass through Allocate, so gLive never counts them.
Boolean_ gTrue = {{kMagic, 1, kTypeBoolean, {1}, nullptr}, 1};
Boolean_ gFalse = {{kMagic, 1, kTypeBoolean, {1}, nullptr}, 0};

}  // namespace

const CFBooleanRef kCFBooleanTrue = reinterpret_cast<CFBooleanRef>(&gTrue);
const CFBooleanRef kCFBooleanFalse = reinterpret_cast<CFBooleanRef>(&gFalse);

Boolean CFBooleanGetValue(CFBooleanRef b) {
  // Any nonzero stored value reads as true.
  return reinterpret_cast<Boolean_*>(Check(b, kTypeBoolean, "CFBooleanGetValue"))->value != 0;
}

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* valuePtr) {
  NumberShape shape;
  // A null input pointer or an unknown type yields null instead of a number.
  if (!valuePtr || !Shape(type, &shape)) return nullptr;
  Number* n = reinterpret_cast<Number*>(Allocate(sizeof(Number), kTypeNumber, FinalizePlain));
  if (!n) return nullptr;
  // Values are normalised into two slots: floats are widened to double in value.f and integers are
  // sign-extended into value.i. kind records only the canonical type, so a number made with
  // kCFNumberIntType reports kCFNumberSInt32Type.
  if (shape.isFloat) {
    if (shape.size == 4) {
      float f;
      std::memcpy(&f, valuePtr, 4);
      n->value.f = f;
      n->kind = kCFNumberFloat32Type;
    } else {
      std::memcpy(&n->value.f, valuePtr, 8);
      n->kind = kCFNumberFloat64Type;
    }
  } else {
    switch (shape.size) {
      case 1: n->value.i = *static_cast<const SInt8*>(valuePtr); n->kind = kCFNumberSInt8Type; break;
      // memcpy reads the caller's value without assuming its alignment.
      case 2: { SInt16 v; std::memcpy(&v, valuePtr, 2); n->value.i = v; n->kind = kCFNumberSInt16Type; break; }
      case 4: { SInt32 v; std::memcpy(&v, valuePtr, 4); n->value.i = v; n->kind = kCFNumberSInt32Type; break; }
      default: std::memcpy(&n->value.i, valuePtr, 8); n->kind = kCFNumberSInt64Type; break;
    }
  }
  return CFNumberRef(n);
}

CFNumberType CFNumberGetType(CFNumberRef number) { return AsNumber(number, "CFNumberGetType")->kind; }

CFIndex CFNumberGetByteSize(CFNumberRef number) {
  NumberShape shape;
  // The stored kind is always one of the canonical types that Shape knows, so shape is always
  // filled in here.
  Shape(AsNumber(number, "CFNumberGetByteSize")->kind, &shape);
  return shape.size;
}

Boolean CFNumberIsFloatType(CFNumberRef number) {
  CFNumberType k = AsNumber(number, "CFNumberIsFloatType")->kind;
  return k == kCFNumberFloat32Type || k == kCFNumberFloat64Type;
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* valuePtr) {
  Number* n = AsNumber(number, "CFNumberGetValue");
  NumberShape shape;
  if (!valuePtr || !Shape(type, &shape)) return false;
  // The result reports whether the conversion lost nothing. The converted value is written even
  // when the result is false.
  bool stored_float = n->kind == kCFNumberFloat32Type || n->kind == kCFNumberFloat64Type;
  if (shape.isFloat) {
    double d = stored_float ? n->value.f : double(n->value.i);
    // An integer requested as a float is exact only if the double converts back to the same
    // integer. Above 2^53 some integers round; for example, 2^53 + 1 returns false.
    bool exact = stored_float || SInt64(d) == n->value.i;
    if (shape.size == 4) {
      float f = float(d);
      std::memcpy(valuePtr, &f, 4);
      // Narrowing to float is exact only if the value survives the round trip, so 0.1 returns
      // false while 0.5 returns true. NaN counts as exact.
      return exact && (double(f) == d || std::isnan(d));
    }
    std::memcpy(valuePtr, &d, 8);
    return exact;
  }
  // The signed range of the requested width; for 1 byte, lo = -128 and hi = 127.
  SInt64 lo = shape.size == 8 ? INT64_MIN : -(SInt64(1) << (shape.size * 8 - 1));
  SInt64 hi = shape.size == 8 ? INT64_MAX : (SInt64(1) << (shape.size * 8 - 1)) - 1;
  SInt64 v;
  bool exact;
  if (stored_float) {
    double d = n->value.f;
    if (std::isnan(d)) {
      v = 0, exact = false;
    } else if (d <= double(lo)) {
      // Floats are clamped to the range. 300.0 requested as SInt8 stores 127 and returns false,
      // while -128.0 stores -128 and returns true. NaN stores 0 and returns false.
      v = lo, exact = d == double(lo);
    } else if (d >= double(hi)) {
      // For 8 bytes, double(hi) rounds up to 2^63, which no SInt64 can hold, so reaching it is
      // never exact.
      v = hi, exact = d == double(hi) && shape.size < 8;
    } else {
      // Inside the range the value is truncated toward zero, so 2.5 stores 2 and returns false.
      v = SInt64(d), exact = double(v) == d;
    }
  } else {
    v = n->value.i;
    // A stored integer is exact only inside the requested range. Outside it, the casts below
    // narrow it, and 300 requested as SInt8 is reported as not exact.
    exact = v >= lo && v <= hi;
  }
  switch (shape.size) {
    case 1: { SInt8 x = SInt8(v); std::memcpy(valuePtr, &x, 1); break; }
    case 2: { SInt16 x = SInt16(v); std::memcpy(valuePtr, &x, 2); break; }
    case 4: { SInt32 x = SInt32(v); std::memcpy(valuePtr, &x, 4); break; }
    default: std::memcpy(valuePtr, &v, 8); break;
  }
  return exact;
}

// Two integers compare exactly as SInt64; if either side is a float, both sides convert to double.
// A NaN is neither equal nor less, so it reports kCFCompareGreaterThan on whichever side it
// appears.
CFComparisonResult CFNumberCompare(CFNumberRef a, CFNumberRef b, void*) {
  Number* x = AsNumber(a, "CFNumberCompare");
  Number* y = AsNumber(b, "CFNumberCompare");
  bool xf = x->kind == kCFNumberFloat32Type || x->kind == kCFNumberFloat64Type;
  bool yf = y->kind == kCFNumberFloat32Type || y->kind == kCFNumberFloat64Type;
  if (!xf && !yf) {
    if (x->value.i == y->value.i) return kCFCompareEqualTo;
    return x->value.i < y->value.i ? kCFCompareLessThan : kCFCompareGreaterThan;
  }
  double u = xf ? x->value.f : double(x->value.i);
  double v = yf ? y->value.f : double(y->value.i);
  if (u == v) return kCFCompareEqualTo;
  return u < v ? kCFCompareLessThan : kCFCompareGreaterThan;
}

// ---- Data ---------------------------------------------------------------------------------------

namespace {

// Frees the byte buffer obtained through Reserve, then does the header teardown.
void FinalizeData(Object* o) {
  std::free(reinterpret_cast<Data*>(o)->bytes);
  FreeObject(o);
}

Data* AsData(CFTypeRef cf, const char* fn) {
  return reinterpret_cast<Data*>(Check(cf, kTypeData, fn));
}

// Doubles the capacity from 16 until it covers length; a request for 40 goes 16, 32, 64. Requests
// that fit never reallocate. On failure the old buffer and capacity are left intact.
bool Reserve(Data* d, CFIndex length) {
  if (length <= d->capacity) return true;
  CFIndex cap = d->capacity ? d->capacity : 16;
  while (cap < length) cap *= 2;
  auto* bytes = static_cast<UInt8*>(std::realloc(d->bytes, size_t(cap)));
  if (!bytes) return false;
  d->bytes = bytes;
  d->capacity = cap;
  return true;
}

}  // namespace

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
  if (length < 0 || (!bytes && length)) return nullptr;
  Data* d = reinterpret_cast<Data*>(Allocate(sizeof(Data), kTypeData, FinalizeData));
  if (!d) return nullptr;
  // At least one byte is reserved so that bytes is non-null even for empty data. On failure,
  // FinalizeData frees the half-built object.
  if (!Reserve(d, length ? length : 1)) {
    FinalizeData(&d->base);
    return nullptr;
  }
  if (length) std::memcpy(d->bytes, bytes, size_t(length));
  d->length = length;
  return CFDataRef(d);
}

// Builds an empty data object through CFDataCreate and sets its mutable_ flag. The capacity hint
// is ignored because Reserve grows the buffer on demand.
CFMutableDataRef CFDataCreateMutable(CFAllocatorRef alloc, CFIndex) {
  auto d = reinterpret_cast<Data*>(const_cast<__CFData*>(CFDataCreate(alloc, nullptr, 0)));
  if (d) d->mutable_ = 1;
  return reinterpret_cast<CFMutableDataRef>(d);
}

CFIndex CFDataGetLength(CFDataRef data) { return AsData(data, "CFDataGetLength")->length; }
// The pointer stays valid only until a mutating call reallocates the buffer.
const UInt8* CFDataGetBytePtr(CFDataRef data) { return AsData(data, "CFDataGetBytePtr")->bytes; }
UInt8* CFDataGetMutableBytePtr(CFMutableDataRef data) {
  return AsData(data, "CFDataGetMutableBytePtr")->bytes;
}

void CFDataGetBytes(CFDataRef data, CFRange range, UInt8* buffer) {
  Data* d = AsData(data, "CFDataGetBytes");
  // The whole range must lie inside the data. An out-of-range request aborts instead of returning
  // partial bytes.
  if (range.location < 0 || range.length < 0 || range.location + range.length > d->length)
    Fatal("CFDataGetBytes", "range out of bounds");
  if (range.length) std::memcpy(buffer, d->bytes + range.location, size_t(range.length));
}

void CFDataAppendBytes(CFMutableDataRef data, const UInt8* bytes, CFIndex length) {
  Data* d = AsData(data, "CFDataAppendBytes");
  if (!d->mutable_) Fatal("CFDataAppendBytes", "data is not mutable");
  // A zero or negative length does nothing, so bytes may be null in that case.
  if (length <= 0) return;
  if (!Reserve(d, d->length + length)) Fatal("CFDataAppendBytes", "out of memory");
  std::memcpy(d->bytes + d->length, bytes, size_t(length));
  d->length += length;
}

void CFDataSetLength(CFMutableDataRef data, CFIndex length) {
  Data* d = AsData(data, "CFDataSetLength");
  if (!d->mutable_ || length < 0) Fatal("CFDataSetLength", "bad call");
  if (!Reserve(d, length)) Fatal("CFDataSetLength", "out of memory");
  // Growing zero-fills the new tail. Shrinking only lowers length and keeps the capacity.
  if (length > d->length) std::memset(d->bytes + d->length, 0, size_t(length - d->length));
  d->length = length;
}

// ---- Array --------------------------------------------------------------------------------------

static const void* RetainType(CFAllocatorRef, const void* v) { return CFRetain(v); }
// Adapters that let the standard callback tables retain, release, compare and hash elements as CF
// objects.
static void ReleaseType(CFAllocatorRef, const void* v) { CFRelease(v); }
static Boolean EqualType(const void* a, const void* b) { return CFEqual(a, b); }
static CFHashCode HashType(const void* v) { return CFHash(v); }

// The fields are version, retain, release, copy-description and equal; no description callback is
// supplied.
const CFArrayCallBacks kCFTypeArrayCallBacks = {0, RetainType, ReleaseType, nullptr, EqualType};
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0, RetainType, ReleaseType,
                                                                 nullptr, EqualType, HashType};
// Same callbacks as the CFType key table, so keys are retained and compared, not copied.
const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks = {
    0, RetainType, ReleaseType, nullptr, EqualType, HashType};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0, RetainType, ReleaseType,
                                                                     nullptr, EqualType};

namespace {

// Releases each element through the array's own release callback, if there is one, before freeing
// the slot buffer.
void FinalizeArray(Object* o) {
  Array* a = reinterpret_cast<Array*>(o);
  for (CFIndex i = 0; i < a->count; ++i)
    if (a->callbacks.release) a->callbacks.release(nullptr, a->values[i]);
  std::free(a->values);
  FreeObject(o);
}

Array* AsArray(CFTypeRef cf, const char* fn) {
  return reinterpret_cast<Array*>(Check(cf, kTypeArray, fn));
}

// With no callbacks, the zeroed fields from Allocate stay null. Elements are then stored as raw
// pointers that are never retained, released or compared by content.
Array* MakeArray(const CFArrayCallBacks* cb) {
  Array* a = reinterpret_cast<Array*>(Allocate(sizeof(Array), kTypeArray, FinalizeArray));
  if (a && cb) a->callbacks = *cb;
  return a;
}

void Append(Array* a, const void* v) {
  if (a->count == a->capacity) {
    // Capacity doubles starting from 8. A failed growth aborts instead of dropping the value.
    CFIndex cap = a->capacity ? a->capacity * 2 : 8;
    auto* values = static_cast<const void**>(std::realloc(a->values, sizeof(void*) * size_t(cap)));
    if (!values) Fatal("CFArrayAppendValue", "out of memory");
    a->values = values;
    a->capacity = cap;
  }
  // The stored pointer is whatever retain returns; for the CFType callbacks that is the same
  // object.
  a->values[a->count++] = a->callbacks.retain ? a->callbacks.retain(nullptr, v) : v;
}

}  // namespace

// Appends each value through the same path as mutable appends, so values are retained as the
// callbacks dictate. values must hold n entries, and the result stays immutable because mutable_
// is left at 0.
CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex n,
                         const CFArrayCallBacks* cb) {
  Array* a = MakeArray(cb);
  if (!a) return nullptr;
  for (CFIndex i = 0; i < n; ++i) Append(a, values[i]);
  return CFArrayRef(a);
}

// The capacity hint is ignored; storage grows on demand in Append.
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex, const CFArrayCallBacks* cb) {
  Array* a = MakeArray(cb);
  if (a) a->mutable_ = 1;
  return reinterpret_cast<CFMutableArrayRef>(a);
}

CFIndex CFArrayGetCount(CFArrayRef array) { return AsArray(array, "CFArrayGetCount")->count; }

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex idx) {
  Array* a = AsArray(array, "CFArrayGetValueAtIndex");
  // Returns the stored pointer without retaining it, so the caller does not own it.
  if (idx < 0 || idx >= a->count) Fatal("CFArrayGetValueAtIndex", "index out of range");
  return a->values[idx];
}

void CFArrayAppendValue(CFMutableArrayRef array, const void* value) {
  Array* a = AsArray(array, "CFArrayAppendValue");
  if (!a->mutable_) Fatal("CFArrayAppendValue", "array is not mutable");
  Append(a, value);
}

void CFArrayRemoveValueAtIndex(CFMutableArrayRef array, CFIndex idx) {
  Array* a = AsArray(array, "CFArrayRemoveValueAtIndex");
  if (!a->mutable_ || idx < 0 || idx >= a->count) Fatal("CFArrayRemoveValueAtIndex", "bad call");
  const void* v = a->values[idx];
  // The slot is closed and the count lowered before release runs. A release callback that
  // re-enters the array therefore already sees it without the value.
  std::memmove(a->values + idx, a->values + idx + 1, sizeof(void*) * size_t(a->count - idx - 1));
  a->count--;
  if (a->callbacks.release) a->callbacks.release(nullptr, v);
}

void CFArrayRemoveAllValues(CFMutableArrayRef array) {
  // Removing from the end means each removal moves no elements; values are released from last to
  // first.
  Array* a = AsArray(array, "CFArrayRemoveAllValues");
  if (!a->mutable_) Fatal("CFArrayRemoveAllValues", "array is not mutable");
  while (a->count) CFArrayRemoveValueAtIndex(array, a->count - 1);
}

// ---- Dictionary ---------------------------------------------------------------------------------

namespace {

// Releases each key and value through its own callback set, then frees both parallel arrays.
void FinalizeDictionary(Object* o) {
  Dictionary* d = reinterpret_cast<Dictionary*>(o);
  for (CFIndex i = 0; i < d->count; ++i) {
    if (d->keyCallbacks.release) d->keyCallbacks.release(nullptr, d->keys[i]);
    if (d->valueCallbacks.release) d->valueCallbacks.release(nullptr, d->values[i]);
  }
  std::free(d->keys);
  std::free(d->values);
  FreeObject(o);
}

Dictionary* AsDictionary(CFTypeRef cf, const char* fn) {
  return reinterpret_cast<Dictionary*>(Check(cf, kTypeDictionary, fn));
}

// Linear search that checks pointer identity first, then the key callback's equal. Returns the
// index of the first match or -1, so each lookup costs O(count).
CFIndex Find(Dictionary* d, const void* key) {
  for (CFIndex i = 0; i < d->count; ++i) {
    if (d->keys[i] == key) return i;
    if (d->keyCallbacks.equal && d->keyCallbacks.equal(d->keys[i], key)) return i;
  }
  return -1;
}

Dictionary* MakeDictionary(const CFDictionaryKeyCallBacks* kcb,
                           const CFDictionaryValueCallBacks* vcb) {
  Dictionary* d = reinterpret_cast<Dictionary*>(
      Allocate(sizeof(Dictionary), kTypeDictionary, FinalizeDictionary));
  if (!d) return nullptr;
  if (kcb) d->keyCallbacks = *kcb;
  if (vcb) d->valueCallbacks = *vcb;
  return d;
}

// replace decides whether an existing key takes the new value, and add decides whether a missing
// key is inserted. SetValue passes both, AddValue only add. Keys and values sit at the same index
// in parallel arrays.
void Put(Dictionary* d, const void* key, const void* value, bool replace, bool add) {
  CFIndex i = Find(d, key);
  if (i >= 0) {
    if (!replace) return;
    const void* old = d->values[i];
    // The new value is retained before the old one is released. Setting a key to its current value
    // therefore never drops that object's count to zero in between.
    d->values[i] = d->valueCallbacks.retain ? d->valueCallbacks.retain(nullptr, value) : value;
    if (d->valueCallbacks.release) d->valueCallbacks.release(nullptr, old);
    return;
  }
  if (!add) return;
  if (d->count == d->capacity) {
    CFIndex cap = d->capacity ? d->capacity * 2 : 8;
    auto* keys = static_cast<const void**>(std::realloc(d->keys, sizeof(void*) * size_t(cap)));
    // Each successful realloc is stored at once, so both arrays stay owned by the dictionary even
    // if the other realloc fails before the abort.
    if (keys) d->keys = keys;
    auto* values = static_cast<const void**>(std::realloc(d->values, sizeof(void*) * size_t(cap)));
    if (values) d->values = values;
    if (!keys || !values) Fatal("CFDictionarySetValue", "out of memory");
    d->capacity = cap;
  }
  // Only a newly inserted key is retained; a replaced entry keeps its original key object.
  d->keys[d->count] = d->keyCallbacks.retain ? d->keyCallbacks.retain(nullptr, key) : key;
  d->values[d->count] = d->valueCallbacks.retain ? d->valueCallbacks.retain(nullptr, value) : value;
  d->count++;
}

Dictionary* Mutable(CFTypeRef cf, const char* fn) {
  Dictionary* d = AsDictionary(cf, fn);
  if (!d->mutable_) Fatal(fn, "dictionary is not mutable");
  return d;
}

}  // namespace

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values,
                                   CFIndex n, const CFDictionaryKeyCallBacks* kcb,
                                   const CFDictionaryValueCallBacks* vcb) {
  Dictionary* d = MakeDictionary(kcb, vcb);
  if (!d) return nullptr;
  // A duplicate key in the input replaces the earlier value. The last occurrence wins, and count
  // can end up smaller than n.
  for (CFIndex i = 0; i < n; ++i) Put(d, keys[i], values[i], true, true);
  return CFDictionaryRef(d);
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex,
                                                 const CFDictionaryKeyCallBacks* kcb,
                                                 const CFDictionaryValueCallBacks* vcb) {
  Dictionary* d = MakeDictionary(kcb, vcb);
  if (d) d->mutable_ = 1;
  return reinterpret_cast<CFMutableDictionaryRef>(d);
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dict) {
  return AsDictionary(dict, "CFDictionaryGetCount")->count;
}

Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef dict, const void* key, const void** value) {
  Dictionary* d = AsDictionary(dict, "CFDictionaryGetValueIfPresent");
  CFIndex i = Find(d, key);
  if (i < 0) return false;
  // The value is returned unretained. value may be null when only presence matters.
  if (value) *value = d->values[i];
  return true;
}

const void* CFDictionaryGetValue(CFDictionaryRef dict, const void* key) {
  // Null is returned both for a missing key and for a key stored with a null value;
  // CFDictionaryGetValueIfPresent tells the two apart.
  const void* v = nullptr;
  CFDictionaryGetValueIfPresent(dict, key, &v);
  return v;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef dict, const void* key) {
  return CFDictionaryGetValueIfPresent(dict, key, nullptr);
}

// Each non-null buffer must hold CFDictionaryGetCount entries. Keys and values come out in
// matching order.
void CFDictionaryGetKeysAndValues(CFDictionaryRef dict, const void** keys, const void** values) {
  Dictionary* d = AsDictionary(dict, "CFDictionaryGetKeysAndValues");
  for (CFIndex i = 0; i < d->count; ++i) {
    if (keys) keys[i] = d->keys[i];
    if (values) values[i] = d->values[i];
  }
}

void CFDictionarySetValue(CFMutableDictionaryRef dict, const void* key, const void* value) {
  Put(Mutable(dict, "CFDictionarySetValue"), key, value, true, true);
}

void CFDictionaryAddValue(CFMutableDictionaryRef dict, const void* key, const void* value) {
  Put(Mutable(dict, "CFDictionaryAddValue"), key, value, false, true);
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef dict, const void* key) {
  Dictionary* d = Mutable(dict, "CFDictionaryRemoveValue");
  CFIndex i = Find(d, key);
  if (i < 0) return;
  const void* k = d->keys[i];
  const void* v = d->values[i];
  // Both parallel arrays close up by the same amount, so keys and values stay paired by index.
  size_t tail = sizeof(void*) * size_t(d->count - i - 1);
  std::memmove(d->keys + i, d->keys + i + 1, tail);
  std::memmove(d->values + i, d->values + i + 1, tail);
  d->count--;
  // Release happens after the entry is gone, so callbacks that re-enter see a consistent
  // dictionary.
  if (d->keyCallbacks.release) d->keyCallbacks.release(nullptr, k);
  if (d->valueCallbacks.release) d->valueCallbacks.release(nullptr, v);
}

void CFDictionaryRemoveAllValues(CFMutableDictionaryRef dict) {
  // Removes the last entry each round by its own key, so the removal shifts nothing.
  Dictionary* d = Mutable(dict, "CFDictionaryRemoveAllValues");
  while (d->count) CFDictionaryRemoveValue(dict, d->keys[d->count - 1]);
}

}  // extern "C"

namespace applecf {

// Mutable dictionary whose keys and values are retained, compared and hashed as CF objects. The
// caller owns the returned reference.
Dictionary* NewTypeDictionary() {
  return reinterpret_cast<Dictionary*>(CFDictionaryCreateMutable(
      nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
}

// Mutable array that retains its elements as CF objects. The caller owns the returned reference.
Array* NewTypeArray() {
  return reinterpret_cast<Array*>(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
}

}  // namespace applecf
