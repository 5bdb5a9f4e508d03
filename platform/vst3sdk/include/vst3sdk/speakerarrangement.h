// Speaker arrangements: 64-bit sets of speaker bits; channel count = number of set bits.
#pragma once

#include "vst3sdk/ftypes.h"

namespace Steinberg {
namespace Vst {
namespace SpeakerArr {

// Each speaker has one bit, and an arrangement is the OR of its speakers, so its channel count is
// the number of set bits.
static const Speaker kSpeakerL = 1ull << 0;
static const Speaker kSpeakerR = 1ull << 1;
static const Speaker kSpeakerC = 1ull << 2;
static const Speaker kSpeakerLfe = 1ull << 3;
static const Speaker kSpeakerLs = 1ull << 4;
static const Speaker kSpeakerRs = 1ull << 5;
static const Speaker kSpeakerLc = 1ull << 6;
static const Speaker kSpeakerRc = 1ull << 7;
static const Speaker kSpeakerS = 1ull << 8;
static const Speaker kSpeakerSl = 1ull << 9;
static const Speaker kSpeakerSr = 1ull << 10;
// Mono uses bit 19. Bits 11 to 18 are not defined here.
static const Speaker kSpeakerM = 1ull << 19;  // mono uses M, not C

static const SpeakerArrangement kEmpty = 0;
static const SpeakerArrangement kMono = kSpeakerM;
static const SpeakerArrangement kStereo = kSpeakerL | kSpeakerR;
static const SpeakerArrangement kStereoSurround = kSpeakerLs | kSpeakerRs;
static const SpeakerArrangement k30Cine = kSpeakerL | kSpeakerR | kSpeakerC;
static const SpeakerArrangement k40Music = kSpeakerL | kSpeakerR | kSpeakerLs | kSpeakerRs;
static const SpeakerArrangement k50 = kSpeakerL | kSpeakerR | kSpeakerC | kSpeakerLs | kSpeakerRs;
// k50's five bits plus Lfe give six bits, so getChannelCount returns 6.
static const SpeakerArrangement k51 = k50 | kSpeakerLfe;
static const SpeakerArrangement k71Cine = k51 | kSpeakerLc | kSpeakerRc;
static const SpeakerArrangement k71Music = k51 | kSpeakerSl | kSpeakerSr;

// arr &= arr - 1 clears the lowest set bit, so the loop runs once per speaker and at most 64
// times. For kStereo, 0b11 becomes 0b10 and then 0, giving 2; kEmpty gives 0.
inline int32 getChannelCount(SpeakerArrangement arr) {
  int32 n = 0;
  for (; arr; arr &= arr - 1) ++n;
  return n;
}

}  // namespace SpeakerArr
}  // namespace Vst
}  // namespace Steinberg
