/* CoreAudio base types (stand-in layer; x86-64 layout). */
#ifndef APPLE_COREAUDIOTYPES_H
#define APPLE_COREAUDIOTYPES_H

#include <MacTypes.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the stream-format, buffer, timestamp and channel-layout structures and flag sets in
   which CoreAudio-style calls describe and carry audio, along with the status codes they return.
   Several of the codes have the same values as those in MacTypes.h (-4, -50, -108). In C++ builds,
   the static_asserts at the end fix the sizes and field offsets, so a structure filled in by one
   binary reads the same in another. */
enum {
  kAudio_UnimplementedError = -4,
  kAudio_FileNotFoundError = -43,
  kAudio_FilePermissionError = -54,
  kAudio_TooManyFilesOpenError = -42,
  kAudio_BadFilePathError = 0x21707468, /* '!pth' */
  kAudio_ParamError = -50,
  kAudio_MemFullError = -108
};

typedef UInt32 AudioFormatID;
typedef UInt32 AudioFormatFlags;

typedef struct AudioStreamBasicDescription {
  Float64 mSampleRate;
  AudioFormatID mFormatID;
  AudioFormatFlags mFormatFlags;
  UInt32 mBytesPerPacket;
  UInt32 mFramesPerPacket;
  UInt32 mBytesPerFrame;
  UInt32 mChannelsPerFrame;
  UInt32 mBitsPerChannel;
  UInt32 mReserved;
} AudioStreamBasicDescription;

enum { kAudioFormatLinearPCM = 0x6C70636D /* 'lpcm' */ };

enum {
  kAudioFormatFlagIsFloat = (1U << 0),
  kAudioFormatFlagIsBigEndian = (1U << 1),
  kAudioFormatFlagIsSignedInteger = (1U << 2),
  kAudioFormatFlagIsPacked = (1U << 3),
  kAudioFormatFlagIsAlignedHigh = (1U << 4),
  kAudioFormatFlagIsNonInterleaved = (1U << 5),
  kAudioFormatFlagIsNonMixable = (1U << 6),
  /* This is the top bit, apart from the per-feature bits above. It marks a flags word that
     deliberately has no features set. */
  kAudioFormatFlagsAreAllClear = 0x80000000U,
  kLinearPCMFormatFlagIsFloat = kAudioFormatFlagIsFloat,
  kLinearPCMFormatFlagIsBigEndian = kAudioFormatFlagIsBigEndian,
  kLinearPCMFormatFlagIsSignedInteger = kAudioFormatFlagIsSignedInteger,
  kLinearPCMFormatFlagIsPacked = kAudioFormatFlagIsPacked,
  kLinearPCMFormatFlagIsAlignedHigh = kAudioFormatFlagIsAlignedHigh,
  kLinearPCMFormatFlagIsNonInterleaved = kAudioFormatFlagIsNonInterleaved,
  kLinearPCMFormatFlagIsNonMixable = kAudioFormatFlagIsNonMixable,
  /* This is zero because the layout assumes a little-endian machine. That makes NativeFloatPacked
     just IsFloat | IsPacked, which is 1 | 8 = 9. */
  kAudioFormatFlagsNativeEndian = 0, /* little-endian machine */
  kAudioFormatFlagsNativeFloatPacked =
      kAudioFormatFlagIsFloat | kAudioFormatFlagsNativeEndian | kAudioFormatFlagIsPacked
};

typedef struct AudioBuffer {
  UInt32 mNumberChannels;
  UInt32 mDataByteSize;
  void* mData;
} AudioBuffer;

typedef struct AudioBufferList {
  UInt32 mNumberBuffers;
  /* A list is allocated with room for mNumberBuffers entries. With 16-byte entries starting at
     offset 8, two buffers need 8 + 2 * 16 = 40 bytes, whereas sizeof gives only 24 (one entry). */
  AudioBuffer mBuffers[1]; /* really mNumberBuffers of them */
} AudioBufferList;

typedef Float32 AudioSampleType;
typedef Float32 AudioUnitSampleType;

typedef UInt32 SMPTETimeType;
typedef UInt32 SMPTETimeFlags;
typedef struct SMPTETime {
  SInt16 mSubframes;
  SInt16 mSubframeDivisor;
  UInt32 mCounter;
  SMPTETimeType mType;
  SMPTETimeFlags mFlags;
  SInt16 mHours;
  SInt16 mMinutes;
  SInt16 mSeconds;
  SInt16 mFrames;
} SMPTETime;

typedef UInt32 AudioTimeStampFlags;
enum {
  kAudioTimeStampNothingValid = 0,
  kAudioTimeStampSampleTimeValid = (1U << 0),
  kAudioTimeStampHostTimeValid = (1U << 1),
  kAudioTimeStampRateScalarValid = (1U << 2),
  kAudioTimeStampWordClockTimeValid = (1U << 3),
  kAudioTimeStampSMPTETimeValid = (1U << 4),
  /* Readers test mFlags before trusting a field. This combined mask is 1 | 2 = 3, meaning both the
     sample time and the host time are valid. */
  kAudioTimeStampSampleHostTimeValid =
      kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid
};

/* This comes to 64 bytes, with mSMPTETime at offset 32 and mFlags at 56. mFlags says which of the
   time fields hold meaningful values. */
typedef struct AudioTimeStamp {
  Float64 mSampleTime;
  UInt64 mHostTime;
  Float64 mRateScalar;
  UInt64 mWordClockTime;
  SMPTETime mSMPTETime;
  AudioTimeStampFlags mFlags;
  UInt32 mReserved;
} AudioTimeStamp;

typedef UInt32 AudioChannelLayoutTag;
typedef UInt32 AudioChannelLabel;
typedef UInt32 AudioChannelFlags;
typedef UInt32 AudioChannelBitmap;
typedef struct AudioChannelDescription {
  AudioChannelLabel mChannelLabel;
  AudioChannelFlags mChannelFlags;
  Float32 mCoordinates[3];
} AudioChannelDescription;
typedef struct AudioChannelLayout {
  AudioChannelLayoutTag mChannelLayoutTag;
  AudioChannelBitmap mChannelBitmap;
  UInt32 mNumberChannelDescriptions;
  /* This is a trailing array like the one in AudioBufferList: a layout is allocated with
     mNumberChannelDescriptions entries. */
  AudioChannelDescription mChannelDescriptions[1];
} AudioChannelLayout;
/* The tag chooses where the channels are described: in mChannelDescriptions, in mChannelBitmap, or
   by the tag itself. For the named tags, the low 16 bits give the channel count, so Stereo is (101
   << 16) | 2, with 2 channels. */
enum {
  kAudioChannelLayoutTag_UseChannelDescriptions = (0U << 16) | 0,
  kAudioChannelLayoutTag_UseChannelBitmap = (1U << 16) | 0,
  kAudioChannelLayoutTag_Mono = (100U << 16) | 1,
  kAudioChannelLayoutTag_Stereo = (101U << 16) | 2,
  kAudioChannelLayoutTag_Unknown = 0xFFFF0000U
};

#ifdef __cplusplus
}

/* These checks are compiled only as C++, inside the __cplusplus block. They use offsetof from
   stddef.h, which MacTypes.h includes. */
static_assert(sizeof(AudioStreamBasicDescription) == 40, "AudioStreamBasicDescription layout");
/* Two UInt32 fields fill 8 bytes, so the 8-byte pointer lands at offset 8 with no gap, giving 16
   bytes in all. */
static_assert(sizeof(AudioBuffer) == 16 && offsetof(AudioBuffer, mData) == 8, "AudioBuffer layout");
static_assert(sizeof(AudioBufferList) == 24 && offsetof(AudioBufferList, mBuffers) == 8,
              "AudioBufferList layout");
static_assert(sizeof(SMPTETime) == 24, "SMPTETime layout");
static_assert(sizeof(AudioTimeStamp) == 64 && offsetof(AudioTimeStamp, mSMPTETime) == 32 &&
                  offsetof(AudioTimeStamp, mFlags) == 56,
              "AudioTimeStamp layout");
#endif

#endif
