// Basic types of the VST3 binary interface (Windows x86-64 layout).
//
// Everything here crosses module boundaries: keep fixed-width types, never `long` or
// `wchar_t`. The result codes are the COM values Windows hosts use.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define PLUGIN_API __stdcall  // ignored on x86-64, kept for the 32-bit convention
#else
#define PLUGIN_API
#endif

namespace Steinberg {

using int8 = char;
using uint8 = unsigned char;
using uchar = unsigned char;
using int16 = int16_t;
using uint16 = uint16_t;
using int32 = int32_t;
using uint32 = uint32_t;
using int64 = int64_t;
using uint64 = uint64_t;
using TSize = int64;
using TPtrInt = uintptr_t;
using tresult = int32;
using TBool = uint8;  // 0 = false, anything else = true
using char8 = char;
using char16 = char16_t;
using tchar = char16;
using FIDString = const char8*;  // also carries 16 raw id bytes in createInstance
using CStringA = const char8*;
using CStringW = const char16*;
using UCoord = int32;

// A 16-byte interface or class id, in the byte order described in fuid.h.
using TUID = char[16];

// Result codes (COM HRESULT values). kResultOk and kResultTrue are the same number;
// compare results exactly, kResultFalse (1) is a "no", not a success.
enum : tresult {
  kResultOk = 0,
  kResultTrue = 0,
  kResultFalse = 1,
  kNoInterface = static_cast<tresult>(0x80004002u),
  kInvalidArgument = static_cast<tresult>(0x80070057u),
  kNotImplemented = static_cast<tresult>(0x80004001u),
  kInternalError = static_cast<tresult>(0x80004005u),
  kNotInitialized = static_cast<tresult>(0x8000FFFFu),
  kOutOfMemory = static_cast<tresult>(0x8007000Eu),
};

static_assert(sizeof(int32) == 4 && sizeof(int64) == 8 && sizeof(char16) == 2, "fixed sizes");
static_assert(sizeof(TBool) == 1 && sizeof(TUID) == 16, "fixed sizes");

namespace Vst {
using TChar = char16;
using String128 = TChar[128];
using CString = const char8*;
using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
using UnitID = int32;
using ProgramListID = int32;
using KnobMode = int32;
using ParamID = uint32;
using ParamValue = double;
using CtrlNumber = int16;
using TQuarterNotes = double;
using TSamples = int64;
using ColorSpec = uint32;
using Sample32 = float;
using Sample64 = double;
using SampleRate = double;
using SpeakerArrangement = uint64;
using Speaker = uint64;
using NoteExpressionTypeID = uint32;
using NoteExpressionValue = double;
}  // namespace Vst

}  // namespace Steinberg
