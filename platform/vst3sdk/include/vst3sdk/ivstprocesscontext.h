// Transport and timing information passed with each process call.
#pragma once

#include "vst3sdk/ftypes.h"

namespace Steinberg {
namespace Vst {

struct FrameRate {
  // Flag bits in FrameRate::flags that qualify framesPerSecond.
  enum FrameRateFlags : uint32 { kPullDownRate = 1 << 0, kDropRate = 1 << 1 };
  uint32 framesPerSecond;
  uint32 flags;
};

struct Chord {
  // The chord mask uses the low 12 bits. 0xF000 exceeds int16's positive range, so the reserved
  // mask is cast and becomes negative.
  enum Masks : int16 { kChordMask = 0x0FFF, kReservedMask = static_cast<int16>(0xF000) };
  uint8 keyNote;
  uint8 rootNote;
  int16 chordMask;
};

struct ProcessContext {
  // Bits 1 to 3 give the transport state; bits 8 and up say which fields hold data. A field not
  // marked always valid should be read only when its bit is set, for example tempo only if state &
  // kTempoValid.
  enum StatesAndFlags : uint32 {
    kPlaying = 1 << 1,
    kCycleActive = 1 << 2,
    kRecording = 1 << 3,
    kSystemTimeValid = 1 << 8,
    kProjectTimeMusicValid = 1 << 9,
    kTempoValid = 1 << 10,
    kBarPositionValid = 1 << 11,
    kCycleValid = 1 << 12,
    kTimeSigValid = 1 << 13,
    kSmpteValid = 1 << 14,
    kClockValid = 1 << 15,
    kContTimeValid = 1 << 17,
    kChordValid = 1 << 18,
  };

  // state is 4 bytes at offset 0; 4 padding bytes follow so the double sampleRate starts at 8.
  uint32 state;
  double sampleRate;          // always valid
  TSamples projectTimeSamples;  // always valid
  int64 systemTime;           // ns, kSystemTimeValid
  TSamples continousTimeSamples;  // kContTimeValid
  TQuarterNotes projectTimeMusic;
  TQuarterNotes barPositionMusic;
  TQuarterNotes cycleStartMusic;
  TQuarterNotes cycleEndMusic;
  double tempo;
  int32 timeSigNumerator;
  int32 timeSigDenominator;
  // chord (4 bytes) sits at 88 and smpteOffsetSubframes at 92. frameRate takes 96 to 103 and
  // samplesToNextClock starts at 104; 4 trailing bytes pad the size to 112, a multiple of 8.
  Chord chord;
  int32 smpteOffsetSubframes;
  FrameRate frameRate;
  int32 samplesToNextClock;
};

static_assert(sizeof(FrameRate) == 8 && alignof(FrameRate) == 4, "FrameRate layout");
static_assert(sizeof(Chord) == 4 && alignof(Chord) == 2 && offsetof(Chord, chordMask) == 2, "Chord layout");
static_assert(sizeof(ProcessContext) == 112 && alignof(ProcessContext) == 8, "ProcessContext layout");
static_assert(offsetof(ProcessContext, sampleRate) == 8 && offsetof(ProcessContext, projectTimeSamples) == 16 &&
                  offsetof(ProcessContext, systemTime) == 24 && offsetof(ProcessContext, continousTimeSamples) == 32 &&
                  offsetof(ProcessContext, projectTimeMusic) == 40 && offsetof(ProcessContext, barPositionMusic) == 48 &&
                  offsetof(ProcessContext, cycleStartMusic) == 56 && offsetof(ProcessContext, cycleEndMusic) == 64 &&
                  offsetof(ProcessContext, tempo) == 72 && offsetof(ProcessContext, timeSigNumerator) == 80 &&
                  offsetof(ProcessContext, timeSigDenominator) == 84 && offsetof(ProcessContext, chord) == 88 &&
                  offsetof(ProcessContext, smpteOffsetSubframes) == 92 && offsetof(ProcessContext, frameRate) == 96 &&
                  offsetof(ProcessContext, samplesToNextClock) == 104,
              "ProcessContext offsets");

}  // namespace Vst
}  // namespace Steinberg
