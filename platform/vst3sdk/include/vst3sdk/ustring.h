// Text helpers for the fixed-size string fields of the VST3 records.
//
// Fixed fields need not be terminated when the text fills them, so readers take the
// field size as a bound. Writers keep at most size-1 units plus a zero and zero the rest,
// which also keeps repeated queries byte-identical. Multi-unit characters (UTF-8
// sequences, UTF-16 surrogate pairs) are never cut in half. Invalid input becomes U+FFFD.
#pragma once

#include <cstddef>

#include "vst3sdk/ftypes.h"

namespace Steinberg {

// Number of units before the first zero, at most maxUnits.
size_t strlen16(const char16* s, size_t maxUnits);
size_t strlen8(const char8* s, size_t maxBytes);

// 8-bit copy into a fixed field of dstSize bytes (see above). Null src gives an empty field.
// Returns the bytes copied (without the zero).
size_t copyString8(char8* dst, size_t dstSize, const char8* src, size_t srcMaxBytes = SIZE_MAX);

// UTF-8 (at most srcMaxBytes, stops at a zero) into a UTF-16 field of dstUnits units.
// Returns the units written (without the zero).
size_t utf8ToUtf16(char16* dst, size_t dstUnits, const char8* src, size_t srcMaxBytes = SIZE_MAX);

// UTF-16 (at most srcMaxUnits, stops at a zero) into a UTF-8 field of dstBytes bytes.
// Returns the bytes written (without the zero).
size_t utf16ToUtf8(char8* dst, size_t dstBytes, const char16* src, size_t srcMaxUnits = SIZE_MAX);

// UTF-16 copy into a fixed field of dstUnits units.
size_t copyString16(char16* dst, size_t dstUnits, const char16* src, size_t srcMaxUnits = SIZE_MAX);

// Array forms: the destination size comes from the array type.
template <size_t N>
size_t copyString8(char8 (&dst)[N], const char8* src) {
  return copyString8(dst, N, src);
}
template <size_t N>
size_t utf8ToUtf16(char16 (&dst)[N], const char8* src) {
  return utf8ToUtf16(dst, N, src);
}
template <size_t N>
size_t copyString16(char16 (&dst)[N], const char16* src) {
  return copyString16(dst, N, src);
}

}  // namespace Steinberg
