// XML property lists: the reader behind CFPropertyListCreateWithData and the bundles' Info.plist.
#include "cf_object.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace applecf;

namespace {

// Arrays and dictionaries nest at most this deep. The reader descends one
// call per level, so a hostile or broken file nesting far deeper would
// otherwise overflow the stack; real property lists nest a handful of levels.
constexpr int kMaxDepth = 512;

// Recursive descent over a byte range: Document reads the root, Value dispatches on the tag name,
// and Dict and List call Value again for each child. The cursor p_ is always compared with end_,
// so the text needs no terminator.
class Reader {
 public:
  Reader(const char* text, size_t size) : p_(text), end_(text + size) {}

  // The document's one top-level value, or NULL.
  CFTypeRef Document() {
    SkipMisc();
    // Without a plist element the document is one bare value, and whatever follows that value is
    // not checked.
    if (!Accept("<plist")) {
      CFTypeRef v = Value();  // a bare value is accepted as well
      SkipMisc();
      return v;
    }
    // Skips the rest of the opening tag, including any attributes; a missing ">" refuses the
    // document.
    if (!SkipPast(">")) return nullptr;
    // p_ now sits just past ">", so p_[-2] is the character before it; a self-closed plist holds
    // no value.
    if (p_[-2] == '/') return nullptr;  // <plist/>
    SkipMisc();
    CFTypeRef v = Value();
    if (!v) return nullptr;
    SkipMisc();
    // The root value must be followed, after whitespace and comments, by exactly "</plist>";
    // otherwise the value already built is released before returning NULL.
    if (!Accept("</plist>")) {
      CFRelease(v);
      return nullptr;
    }
    return v;
  }

  // Whether the document was refused for nesting deeper than kMaxDepth.
  bool TooDeep() const { return tooDeep_; }

 private:
  bool AtEnd() const { return p_ >= end_; }

  // Consumes the token only on an exact, case-sensitive match at the cursor; on a mismatch the
  // cursor does not move.
  bool Accept(const char* token) {
    size_t n = std::strlen(token);
    if (size_t(end_ - p_) < n || std::memcmp(p_, token, n) != 0) return false;
    p_ += n;
    return true;
  }

  // Scans one byte at a time. On failure the cursor is left n-1 bytes before end_, not restored,
  // so the caller's later checks see only the tail.
  bool SkipPast(const char* token) {
    size_t n = std::strlen(token);
    while (size_t(end_ - p_) >= n) {
      if (std::memcmp(p_, token, n) == 0) {
        p_ += n;
        return true;
      }
      ++p_;
    }
    return false;
  }

  void SkipSpace() {
    while (!AtEnd() && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  // Whitespace, the XML declaration, the document type and comments.
  void SkipMisc() {
    // Loops because these constructs can come in any order and repeat, for example a declaration,
    // a DOCTYPE and then a comment.
    for (;;) {
      SkipSpace();
      if (Accept("<?")) {
        SkipPast("?>");
      } else if (Accept("<!--")) {
        SkipPast("-->");
      } else if (Accept("<!DOCTYPE")) {
        SkipPast(">");
      } else {
        return;
      }
    }
  }

  // Reads "<name>" or "<name/>" (attributes ignored); *empty tells which.
  bool OpenTag(std::string* name, bool* empty) {
    SkipMisc();
    // A closing tag or character data is not an opening tag; the cursor then stays where SkipMisc
    // left it.
    if (AtEnd() || *p_ != '<' || p_ + 1 >= end_ || p_[1] == '/') return false;
    ++p_;
    const char* start = p_;
    while (!AtEnd() && *p_ != '>' && *p_ != '/' && *p_ != ' ' && *p_ != '\t' && *p_ != '\n')
      ++p_;
    name->assign(start, size_t(p_ - start));
    // Looks for the first ">" after the name, so attributes are skipped unread. "<string/>" gives
    // name "string" with empty set, and "<dict >" gives "dict" with empty clear.
    const char* close = static_cast<const char*>(std::memchr(p_, '>', size_t(end_ - p_)));
    if (!close) return false;
    *empty = close > p_ && close[-1] == '/';
    p_ = close + 1;
    return true;
  }

  // Only whitespace may come between the name and ">". Dict and List call this first in each loop
  // to detect their own end.
  bool CloseTag(const std::string& name) {
    SkipMisc();
    return Accept("</") && Accept(name.c_str()) && (SkipSpace(), Accept(">"));
  }

  // Character data up to the next tag, with entities decoded.
  bool Text(std::string* out) {
    // Decodes the five named entities and decimal or hex character references. An unknown entity
    // or a "&" with no ";" fails the whole value.
    out->clear();
    while (!AtEnd() && *p_ != '<') {
      if (*p_ != '&') {
        *out += *p_++;
        continue;
      }
      const char* semi = static_cast<const char*>(std::memchr(p_, ';', size_t(end_ - p_)));
      if (!semi) return false;
      std::string entity(p_ + 1, size_t(semi - p_ - 1));
      p_ = semi + 1;
      if (entity == "lt") *out += '<';
      else if (entity == "gt") *out += '>';
      else if (entity == "amp") *out += '&';
      else if (entity == "quot") *out += '"';
      else if (entity == "apos") *out += '\'';
      else if (entity.size() > 1 && entity[0] == '#') {
        unsigned long cp = entity[1] == 'x' ? std::strtoul(entity.c_str() + 2, nullptr, 16)
                                            : std::strtoul(entity.c_str() + 1, nullptr, 10);
        // Zero, which is also what strtoul returns when there are no digits, and values past the
        // Unicode range are refused.
        if (cp == 0 || cp > 0x10FFFF) return false;
        // UTF-8 encoding chosen by range; "&#233;" gives cp 233, below 0x800, so two bytes: 0xC0|3
        // = 0xC3 and 0x80|41 = 0xA9.
        if (cp < 0x80) {
          *out += char(cp);
        } else if (cp < 0x800) {
          *out += char(0xC0 | (cp >> 6));
          *out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
          *out += char(0xE0 | (cp >> 12));
          *out += char(0x80 | ((cp >> 6) & 0x3F));
          *out += char(0x80 | (cp & 0x3F));
        } else {
          *out += char(0xF0 | (cp >> 18));
          *out += char(0x80 | ((cp >> 12) & 0x3F));
          *out += char(0x80 | ((cp >> 6) & 0x3F));
          *out += char(0x80 | (cp & 0x3F));
        }
      } else {
        return false;
      }
    }
    return true;
  }

  // All-whitespace input gives an empty string.
  static std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
  }

  // Adds 6 bits per character and emits a byte whenever 8 are available. "=" and whitespace are
  // skipped, so "TWE=" gives 18 bits, two bytes and 2 dropped bits. Only the low bits of buffer
  // are read, and unsigned wraparound is defined.
  static bool Base64(const std::string& in, std::string* out) {
    unsigned buffer = 0;
    int bits = 0;
    for (char c : in) {
      int v;
      if (c >= 'A' && c <= 'Z') v = c - 'A';
      else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
      else if (c >= '0' && c <= '9') v = c - '0' + 52;
      else if (c == '+') v = 62;
      else if (c == '/') v = 63;
      else if (c == '=' || c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
      else return false;
      buffer = (buffer << 6) | unsigned(v);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        *out += char((buffer >> bits) & 0xFF);
      }
    }
    return true;
  }

  // One optional sign, then decimal digits or "0x" and hex digits, nothing
  // else; the value must fit a signed 64-bit number.
  static bool Integer(const std::string& t, SInt64* out) {
    size_t i = 0;
    const bool negative = i < t.size() && t[i] == '-';
    if (negative || (i < t.size() && t[i] == '+')) ++i;
    unsigned base = 10;
    if (t.compare(i, 2, "0x") == 0) {
      base = 16;
      i += 2;
    }
    // A sign or prefix with no digits, such as "-" or "0x", is refused.
    if (i == t.size()) return false;
    // The magnitude may reach 2^63 only for a negative number.
    const unsigned long long limit = negative ? 0x8000000000000000ULL : 0x7FFFFFFFFFFFFFFFULL;
    unsigned long long magnitude = 0;
    for (; i < t.size(); ++i) {
      const char c = t[i];
      unsigned d;
      if (c >= '0' && c <= '9') d = unsigned(c - '0');
      else if (base == 16 && c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
      else if (base == 16 && c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
      else return false;
      // This is magnitude*base+d > limit written so that it cannot overflow. For
      // "-9223372036854775808" the last digit gives (2^63-8)/10 = 922337203685477580, equal to the
      // magnitude, so it is accepted. Without the sign the limit is 2^63-1, the bound drops to
      // ...579 and the number is refused.
      if (magnitude > (limit - d) / base) return false;
      magnitude = magnitude * base + d;
    }
    // Two's complement by unsigned arithmetic: -2^63 has no positive twin.
    *out = negative ? SInt64(0 - magnitude) : SInt64(magnitude);
    return true;
  }

  CFTypeRef Value() {
    std::string name;
    bool empty;
    if (!OpenTag(&name, &empty)) return nullptr;
    if (name == "true" || name == "false") {
      // "<true/>" needs no close tag, while "<true>" must be closed by "</true>".
      if (!empty && !CloseTag(name)) return nullptr;
      return name == "true" ? kCFBooleanTrue : kCFBooleanFalse;
    }
    if (name == "dict" || name == "array") {
      // Refuses before descending, so at most kMaxDepth containers nest; tooDeep_ lets the caller
      // tell this refusal apart from a malformed file.
      if (depth_ == kMaxDepth) {
        tooDeep_ = true;
        return nullptr;
      }
      // depth_ is restored on both the success and the failure path, since it changes by one
      // around a single call.
      ++depth_;
      CFTypeRef v = name == "dict" ? Dict(empty) : List(empty);
      --depth_;
      return v;
    }
    std::string text;
    // An empty element gives empty text: "<string/>" becomes an empty string and "<integer/>"
    // fails in Integer.
    if (!empty && (!Text(&text) || !CloseTag(name))) return nullptr;
    if (name == "string") {
      return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                     CFIndex(text.size()), kCFStringEncodingUTF8, false);
    }
    if (name == "integer") {
      SInt64 v;
      if (!Integer(Trim(text), &v)) return nullptr;
      return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
    }
    if (name == "real") {
      std::string t = Trim(text);
      char* stop;
      double v = std::strtod(t.c_str(), &stop);
      // strtod must consume the whole trimmed text, so "1.5x" fails. Empty text is checked on its
      // own because strtod on "" also leaves *stop at the terminator.
      if (t.empty() || *stop != 0) return nullptr;
      return CFNumberCreate(nullptr, kCFNumberFloat64Type, &v);
    }
    if (name == "data") {
      std::string bytes;
      if (!Base64(text, &bytes)) return nullptr;
      return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                          CFIndex(bytes.size()));
    }
    return nullptr;  // <date> and unknown elements are not supported
  }

  // Reads key and value pairs until "</dict>". With the kCFType callbacks a repeated key replaces
  // the earlier value. Any failure releases the partial dictionary and yields NULL.
  CFTypeRef Dict(bool empty) {
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    // "<dict/>" yields an empty mutable dictionary.
    if (!dict || empty) return dict;
    for (;;) {
      SkipMisc();
      if (CloseTag("dict")) return dict;
      std::string name, text;
      bool keyEmpty;
      // Anything but a key element where a key is due fails the dictionary; "<key/>" gives an
      // empty-string key.
      if (!OpenTag(&name, &keyEmpty) || name != "key" ||
          (!keyEmpty && (!Text(&text) || !CloseTag("key")))) {
        break;
      }
      CFStringRef key = CFStringCreateWithBytes(
          nullptr, reinterpret_cast<const UInt8*>(text.data()), CFIndex(text.size()),
          kCFStringEncodingUTF8, false);
      CFTypeRef value = key ? Value() : nullptr;
      if (!value) {
        if (key) CFRelease(key);
        break;
      }
      // The dictionary retains key and value through its callbacks, so the local references are
      // released right after.
      CFDictionarySetValue(dict, key, value);
      CFRelease(key);
      CFRelease(value);
    }
    CFRelease(dict);
    return nullptr;
  }

  // Same shape as Dict: values are appended until "</array>", and on any failure the partial array
  // is released.
  CFTypeRef List(bool empty) {
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (!array || empty) return array;
    for (;;) {
      SkipMisc();
      if (CloseTag("array")) return array;
      CFTypeRef value = Value();
      if (!value) break;
      CFArrayAppendValue(array, value);
      CFRelease(value);
    }
    CFRelease(array);
    return nullptr;
  }

  // Cursor into the document; end_ is one past its last byte.
  const char* p_;
  const char* end_;
  int depth_ = 0;  // arrays and dictionaries open around the current position
  bool tooDeep_ = false;
};

}  // namespace

// The allocator and options are ignored. *error is set to NULL even when reading fails. Only the
// depth refusal is reported, on stderr. format is set only when a list is returned.
extern "C" CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef, CFDataRef data,
                                                          CFOptionFlags,
                                                          CFPropertyListFormat* format,
                                                          CFErrorRef* error) {
  if (error) *error = nullptr;
  if (!data) return nullptr;
  Reader reader(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                size_t(CFDataGetLength(data)));
  CFPropertyListRef list = reader.Document();
  if (reader.TooDeep()) {
    std::fprintf(stderr,
                 "CoreFoundation: CFPropertyListCreateWithData: refused: arrays and dictionaries "
                 "nest deeper than %d levels\n",
                 kMaxDepth);
  }
  if (list && format) *format = kCFPropertyListXMLFormat_v1_0;
  return list;
}
