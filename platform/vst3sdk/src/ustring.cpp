/*
 * Helpers for bounded, NUL-terminated strings: measuring a length within a limit, copying, and
 * converting between UTF-8 and UTF-16. Each writer fills a fixed destination, keeps one unit free
 * for the terminator, and cuts only at character boundaries. It zero-fills every unit after the
 * text and returns the number of text units written. Malformed UTF-8 and unpaired surrogates
 * become U+FFFD, so the conversions never fail.
 */
#include "vst3sdk/ustring.h"

namespace Steinberg {
namespace {

const char32_t kReplacement = 0xFFFD;

// Decodes one code point at s (at most n bytes, n > 0); sets *len to the bytes used.
char32_t decodeUtf8(const unsigned char* s, size_t n, size_t* len) {
  const unsigned char c = s[0];
  *len = 1;
  if (c < 0x80) return c;
  size_t need;
  char32_t cp;
  char32_t min;
  // Lead bytes C0 and C1 could only start overlong two-byte forms, and F5..FF would start code
  // points above U+10FFFF, so the ranges leave them out and they fall to the replacement.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3, cp = c & 0x07, min = 0x10000;
  } else {
    return kReplacement;
  }
  // The sequence needs need + 1 bytes, so fewer than that before the limit yields one replacement
  // and consumes only the lead byte.
  if (need >= n) return kReplacement;
  for (size_t i = 1; i <= need; ++i) {
    if ((s[i] & 0xC0) != 0x80) return kReplacement;  // resume at the offending byte
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  // The minimum rejects overlong forms. For example, E0 80 80 decodes to 0 and is below 0x800.
  // Surrogate code points are also rejected here.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  *len = need + 1;
  return cp;
}

}  // namespace

size_t strlen16(const char16* s, size_t maxUnits) {
  size_t n = 0;
  if (s)
    while (n < maxUnits && s[n]) ++n;
  return n;
}

size_t strlen8(const char8* s, size_t maxBytes) {
  size_t n = 0;
  if (s)
    while (n < maxBytes && s[n]) ++n;
  return n;
}

size_t copyString8(char8* dst, size_t dstSize, const char8* src, size_t srcMaxBytes) {
  if (!dst || dstSize == 0) return 0;
  size_t n = strlen8(src, srcMaxBytes);
  // The minus one keeps room for the terminator. dstSize is at least 1 here, so it cannot wrap.
  if (n > dstSize - 1) {
    n = dstSize - 1;
    // Back off to the start of a UTF-8 sequence so no character is cut.
    const auto* u = reinterpret_cast<const unsigned char*>(src);
    size_t start = n;
    while (start > 0 && (u[start] & 0xC0) == 0x80) --start;
    n = start;
  }
  for (size_t i = 0; i < n; ++i) dst[i] = src[i];
  for (size_t i = n; i < dstSize; ++i) dst[i] = 0;
  return n;
}

size_t utf8ToUtf16(char16* dst, size_t dstUnits, const char8* src, size_t srcMaxBytes) {
  if (!dst || dstUnits == 0) return 0;
  const size_t srcLen = strlen8(src, srcMaxBytes);
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  size_t in = 0;
  size_t out = 0;
  while (in < srcLen) {
    size_t len;
    const char32_t cp = decodeUtf8(s + in, srcLen - in, &len);
    const size_t units = cp >= 0x10000 ? 2 : 1;
    // A pair is never split: if only one unit of room is left before the terminator, a
    // supplementary character stops the conversion instead.
    if (out + units > dstUnits - 1) break;
    if (units == 2) {
      // For example, U+1F600 gives 0xF600 after the subtraction, which yields the pair D83D DE00.
      dst[out++] = static_cast<char16>(0xD800 + ((cp - 0x10000) >> 10));
      dst[out++] = static_cast<char16>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      dst[out++] = static_cast<char16>(cp);
    }
    in += len;
  }
  for (size_t i = out; i < dstUnits; ++i) dst[i] = 0;
  return out;
}

size_t utf16ToUtf8(char8* dst, size_t dstBytes, const char16* src, size_t srcMaxUnits) {
  if (!dst || dstBytes == 0) return 0;
  const size_t srcLen = strlen16(src, srcMaxUnits);
  size_t in = 0;
  size_t out = 0;
  while (in < srcLen) {
    char32_t cp = src[in++];
    // A high surrogate joins only with an immediately following low surrogate inside the measured
    // length. Anything else falls to the unpaired case below.
    if (cp >= 0xD800 && cp <= 0xDBFF && in < srcLen && src[in] >= 0xDC00 && src[in] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (src[in++] - 0xDC00);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;  // unpaired surrogate
    }
    unsigned char b[4];
    size_t n;
    if (cp < 0x80) {
      b[0] = static_cast<unsigned char>(cp), n = 1;
    } else if (cp < 0x800) {
      b[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
      b[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F)), n = 2;
    } else if (cp < 0x10000) {
      b[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
      b[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      b[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F)), n = 3;
    } else {
      b[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
      b[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
      b[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      b[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F)), n = 4;
    }
    // Every byte of a character is encoded before this check, so a character that does not fit
    // whole is left out entirely.
    if (out + n > dstBytes - 1) break;
    for (size_t i = 0; i < n; ++i) dst[out++] = static_cast<char8>(b[i]);
  }
  for (size_t i = out; i < dstBytes; ++i) dst[i] = 0;
  return out;
}

size_t copyString16(char16* dst, size_t dstUnits, const char16* src, size_t srcMaxUnits) {
  if (!dst || dstUnits == 0) return 0;
  size_t n = strlen16(src, srcMaxUnits);
  if (n > dstUnits - 1) {
    n = dstUnits - 1;
    // If the last kept unit is a high surrogate, its low half was cut off, so it is dropped as
    // well.
    if (n > 0 && src[n - 1] >= 0xD800 && src[n - 1] <= 0xDBFF) --n;  // keep pairs whole
  }
  for (size_t i = 0; i < n; ++i) dst[i] = src[i];
  for (size_t i = n; i < dstUnits; ++i) dst[i] = 0;
  return n;
}

}  // namespace Steinberg
