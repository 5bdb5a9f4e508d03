// Basic types of the AAX plug-in interface: results, four-character codes,
// stem formats, the plug-in chunk record and the small enumerations that the
// description interfaces take. Host and module are built with the same
// compiler, so plain C++ types cross the module boundary unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Results. Every interface operation answers with an AAX_Result; zero is
// success, every failure is a distinct negative value.
typedef int32_t AAX_Result;

enum : AAX_Result {
  AAX_SUCCESS = 0,
  AAX_ERROR_INVALID_PARAMETER_ID = -20001,
  AAX_ERROR_INVALID_METER_INDEX = -20003,
  AAX_ERROR_NULL_OBJECT = -20004,
  AAX_ERROR_INVALID_CHUNK_INDEX = -20006,
  AAX_ERROR_INVALID_CHUNK_ID = -20007,
  AAX_ERROR_INCORRECT_CHUNK_SIZE = -20008,
  AAX_ERROR_UNIMPLEMENTED = -20009,
  AAX_ERROR_INVALID_PARAMETER_INDEX = -20010,
  AAX_ERROR_NOT_INITIALIZED = -20011,
  AAX_ERROR_INVALID_FIELD_INDEX = -20025,
  AAX_ERROR_MALFORMED_CHUNK = -20026,
  AAX_ERROR_DUPLICATE_EFFECT_ID = -20035,
  AAX_ERROR_UNKNOWN_EXCEPTION = -20042,
  AAX_ERROR_INVALID_ARGUMENT = -20043,
  AAX_ERROR_MODULE_IN_USE = -20044,
};

// ---------------------------------------------------------------------------
// Scalar types.
typedef uint8_t AAX_CBoolean;        // 0 false, 1 true
typedef uint32_t AAX_CTypeID;        // four-character code, first char most significant
typedef int32_t AAX_CFieldIndex;     // index of a field of the per-instance context block
typedef int32_t AAX_CProcID;         // identifier of a create procedure
typedef uint32_t AAX_CPropertyID;    // identifier of a component property
typedef uint32_t AAX_CPropertyValue; // value of a component property
typedef uint32_t AAX_CSelector;      // host's handle of a registered render procedure

constexpr AAX_CTypeID AAX_FourCC(char a, char b, char c, char d) {
  return (AAX_CTypeID(uint8_t(a)) << 24) | (AAX_CTypeID(uint8_t(b)) << 16) |
         (AAX_CTypeID(uint8_t(c)) << 8) | AAX_CTypeID(uint8_t(d));
}

// From a four-character literal: AAX_FourCC("VdRk") == 0x5664526B.
constexpr AAX_CTypeID AAX_FourCC(const char (&code)[5]) {
  return AAX_FourCC(code[0], code[1], code[2], code[3]);
}

// ---------------------------------------------------------------------------
// Stem formats: layout index in the upper 16 bits, channel count in the lower.
typedef uint32_t AAX_EStemFormat;

constexpr AAX_EStemFormat AAX_MakeStemFormat(int16_t layoutIndex, uint16_t channels) {
  return (AAX_EStemFormat(uint16_t(layoutIndex)) << 16) | channels;
}
constexpr uint16_t AAX_StemFormatChannelCount(AAX_EStemFormat format) {
  return uint16_t(format & 0xFFFFu);
}

enum : AAX_EStemFormat {
  AAX_eStemFormat_Mono = AAX_MakeStemFormat(0, 1),      // 0x00000001
  AAX_eStemFormat_Stereo = AAX_MakeStemFormat(1, 2),    // 0x00010002
  AAX_eStemFormat_3Channel = AAX_MakeStemFormat(2, 3),  // 0x00020003
  AAX_eStemFormat_4Channel = AAX_MakeStemFormat(4, 4),  // 0x00040004
  AAX_eStemFormat_5Channel = AAX_MakeStemFormat(5, 5),  // 0x00050005
  AAX_eStemFormat_6Channel = AAX_MakeStemFormat(6, 6),  // 0x00060006
  AAX_eStemFormat_7Channel = AAX_MakeStemFormat(8, 7),  // 0x00080007
  AAX_eStemFormat_8Channel = AAX_MakeStemFormat(12, 8), // 0x000C0008
  AAX_eStemFormat_None = AAX_MakeStemFormat(-100, 0),   // 0xFF9C0000
};
static_assert(AAX_eStemFormat_None == 0xFF9C0000u, "no-stem layout");

// ---------------------------------------------------------------------------
// Component properties that hosts read. Any other 32-bit identifier may be
// added to a property map as well; the host keeps it as given.
enum : AAX_CPropertyID {
  AAX_eProperty_ManufacturerID = 11,
  AAX_eProperty_ProductID = 12,
  AAX_eProperty_PlugInID_Native = 13,
  AAX_eProperty_PlugInID_AudioSuite = 14,
  AAX_eProperty_InputStemFormat = 51,
  AAX_eProperty_OutputStemFormat = 52,
};

// Kinds of MIDI node a component may declare (AddMIDINode).
enum AAX_EMIDINodeType : int32_t {
  AAX_eMIDINodeType_LocalInput = 0,
  AAX_eMIDINodeType_LocalOutput = 1,
  AAX_eMIDINodeType_Global = 2,
  AAX_eMIDINodeType_Transport = 3,
};

// Identifiers of the create procedures an effect registers.
enum : AAX_CProcID {
  AAX_eProcID_EffectParameters = 0, // makes the AAX_IEffectParameters object
  AAX_eProcID_EffectGUI = 1,        // makes the AAX_IEffectGUI object
};

// ---------------------------------------------------------------------------
// Plug-in chunk record: how the host stores one chunk of a plug-in's state in
// its projects and presets. A 56-byte header followed by the data bytes; the
// record is always allocated with room for the data it carries, so fData is
// only the start of a longer area (use AAX_ChunkData to reach it).
struct AAX_SPlugInChunk {
  int32_t fSize;           // number of data bytes
  int32_t fVersion;        // chunk version, the plug-in's choice
  AAX_CTypeID fManID;      // manufacturer identifier
  AAX_CTypeID fProdID;     // product identifier
  AAX_CTypeID fPlugID;     // plug-in identifier
  AAX_CTypeID fChunkID;    // identifier of this chunk
  char fName[32];          // chunk name, NUL-terminated when shorter
  char fData[1];           // first of fSize data bytes
};

constexpr size_t AAX_kPlugInChunkHeaderSize = 56;

static_assert(offsetof(AAX_SPlugInChunk, fSize) == 0, "chunk record layout");
static_assert(offsetof(AAX_SPlugInChunk, fVersion) == 4, "chunk record layout");
static_assert(offsetof(AAX_SPlugInChunk, fManID) == 8, "chunk record layout");
static_assert(offsetof(AAX_SPlugInChunk, fProdID) == 12, "chunk record layout");
static_assert(offsetof(AAX_SPlugInChunk, fPlugID) == 16, "chunk record layout");
static_assert(offsetof(AAX_SPlugInChunk, fChunkID) == 20, "chunk record layout");
static_assert(offsetof(AAX_SPlugInChunk, fName) == 24, "chunk record layout");
static_assert(offsetof(AAX_SPlugInChunk, fData) == AAX_kPlugInChunkHeaderSize, "chunk record layout");
static_assert(sizeof(int32_t) == 4 && sizeof(AAX_CTypeID) == 4, "chunk record layout");

// Bytes a record with room for dataSize data bytes occupies.
constexpr size_t AAX_PlugInChunkRecordSize(size_t dataSize) {
  return AAX_kPlugInChunkHeaderSize + dataSize;
}

inline char* AAX_ChunkData(AAX_SPlugInChunk* chunk) {
  return reinterpret_cast<char*>(chunk) + AAX_kPlugInChunkHeaderSize;
}
inline const char* AAX_ChunkData(const AAX_SPlugInChunk* chunk) {
  return reinterpret_cast<const char*>(chunk) + AAX_kPlugInChunkHeaderSize;
}

// Editor size in pixels.
struct AAX_SViewSize {
  int32_t width;
  int32_t height;
};
static_assert(sizeof(AAX_SViewSize) == 8, "view size layout");
