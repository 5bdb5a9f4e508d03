// FUnknown, interface ids and FUID.
//
// An id is written as four 32-bit words l1 l2 l3 l4. In memory (Windows, COM GUID layout):
//   bytes 0-3   l1, least significant byte first
//   bytes 4-5   high half of l2, least significant byte first
//   bytes 6-7   low half of l2, least significant byte first
//   bytes 8-11  l3, most significant byte first
//   bytes 12-15 l4, most significant byte first
// Ids are compared as 16 raw bytes.
//
// Interface classes: pure virtual methods in the fixed slot order, no data, no virtual
// destructor, no overloaded names. Each carries `static constexpr TUID iid`.
#pragma once

#include <cstring>

#include "vst3sdk/ftypes.h"

#define VST3_ID_BYTE(v, shift) static_cast<char>((static_cast<::Steinberg::uint32>(v) >> (shift)) & 0xFFu)

// Brace initialiser of a TUID from its four words, in the byte order above.
#define VST3_ID_BYTES(l1, l2, l3, l4)                                                           \
  {                                                                                             \
    VST3_ID_BYTE(l1, 0), VST3_ID_BYTE(l1, 8), VST3_ID_BYTE(l1, 16), VST3_ID_BYTE(l1, 24),       \
        VST3_ID_BYTE(l2, 16), VST3_ID_BYTE(l2, 24), VST3_ID_BYTE(l2, 0), VST3_ID_BYTE(l2, 8),   \
        VST3_ID_BYTE(l3, 24), VST3_ID_BYTE(l3, 16), VST3_ID_BYTE(l3, 8), VST3_ID_BYTE(l3, 0),   \
        VST3_ID_BYTE(l4, 24), VST3_ID_BYTE(l4, 16), VST3_ID_BYTE(l4, 8), VST3_ID_BYTE(l4, 0)    \
  }

// Inside an interface class body: its id.
#define VST3_INTERFACE_ID(l1, l2, l3, l4) static constexpr ::Steinberg::TUID iid = VST3_ID_BYTES(l1, l2, l3, l4)

namespace Steinberg {

// True when the 16 bytes at a and b are equal. Either may be null (then false).
inline bool iidEqual(const void* a, const void* b) {
  return a && b && std::memcmp(a, b, sizeof(TUID)) == 0;
}

// A 16-byte id as a value.
class FUID {
 public:
  FUID() = default;

  static FUID fromWords(uint32 l1, uint32 l2, uint32 l3, uint32 l4) {
    FUID id;
    const char b[16] = VST3_ID_BYTES(l1, l2, l3, l4);
    std::memcpy(id.bytes_, b, sizeof b);
    return id;
  }
  static FUID fromTUID(const void* bytes) {
    FUID id;
    if (bytes) std::memcpy(id.bytes_, bytes, sizeof id.bytes_);
    return id;
  }

  // The four words back from the bytes (index 0..3).
  uint32 word(int index) const {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes_);
    switch (index) {
      case 0: return b[0] | (b[1] << 8) | (b[2] << 16) | (uint32(b[3]) << 24);
      case 1: return (uint32(b[5]) << 24) | (b[4] << 16) | (b[7] << 8) | b[6];
      case 2: return (uint32(b[8]) << 24) | (b[9] << 16) | (b[10] << 8) | b[11];
      case 3: return (uint32(b[12]) << 24) | (b[13] << 16) | (b[14] << 8) | b[15];
      default: return 0;
    }
  }

  // 32 upper-case hex digits of the four words plus a terminating zero.
  void toString(char out[33]) const {
    static const char digits[] = "0123456789ABCDEF";
    for (int w = 0; w < 4; ++w) {
      const uint32 v = word(w);
      for (int d = 0; d < 8; ++d) out[w * 8 + d] = digits[(v >> (28 - 4 * d)) & 0xF];
    }
    out[32] = 0;
  }

  void toTUID(void* out) const { std::memcpy(out, bytes_, sizeof bytes_); }
  const char* data() const { return bytes_; }
  bool isValid() const {
    for (char c : bytes_)
      if (c) return true;
    return false;
  }
  bool operator==(const FUID& o) const { return std::memcmp(bytes_, o.bytes_, sizeof bytes_) == 0; }
  bool operator!=(const FUID& o) const { return !(*this == o); }

 private:
  char bytes_[16] = {};
};

// Root of every interface (slots 0-2).
class FUnknown {
 public:
  // On success stores the adjusted interface pointer with one added reference in *obj and
  // returns kResultOk; otherwise sets *obj to null and returns kNoInterface.
  virtual tresult PLUGIN_API queryInterface(const TUID iid, void** obj) = 0;
  // Both return the new count (informational).
  virtual uint32 PLUGIN_API addRef() = 0;
  virtual uint32 PLUGIN_API release() = 0;

  // Adds one reference (addRef under the name the module code uses). Not virtual: no slot.
  uint32 TakeReference() { return addRef(); }

  VST3_INTERFACE_ID(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
};

}  // namespace Steinberg
