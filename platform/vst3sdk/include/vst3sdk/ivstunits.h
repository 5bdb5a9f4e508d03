// Units and program lists (optional, queried on the controller).
#pragma once

#include "vst3sdk/ibstream.h"

namespace Steinberg {
namespace Vst {

// Sits below any valid program index, which runs from 0 to programCount-1.
static const int32 kAllProgramInvalid = -1;

// Units form a tree through parentUnitId. Layout: id and parent at 0 and 4, name (128 16-bit
// units, 256 bytes) at 8 to 263, and programListId at 264, for 268 bytes.
struct UnitInfo {
  UnitID id;
  UnitID parentUnitId;  // kNoParentUnitId for the root
  String128 name;
  ProgramListID programListId;  // kNoProgramListId = none
};

// programCount bounds the programIndex arguments of the IUnitInfo program queries: 0 to
// programCount-1.
struct ProgramListInfo {
  ProgramListID id;
  String128 name;
  int32 programCount;
};

// Units and program lists are listed by index, from 0 to their count minus 1. The program queries
// that follow take a ProgramListID rather than a list index.
class IUnitInfo : public FUnknown {
 public:
  virtual int32 PLUGIN_API getUnitCount() = 0;  // slot 3
  virtual tresult PLUGIN_API getUnitInfo(int32 unitIndex, UnitInfo& info) = 0;  // slot 4
  virtual int32 PLUGIN_API getProgramListCount() = 0;  // slot 5
  virtual tresult PLUGIN_API getProgramListInfo(int32 listIndex, ProgramListInfo& info) = 0;  // slot 6
  virtual tresult PLUGIN_API getProgramName(ProgramListID listId, int32 programIndex, String128 name) = 0;  // 7
  virtual tresult PLUGIN_API getProgramInfo(ProgramListID listId, int32 programIndex, CString attributeId,
                                            String128 attributeValue) = 0;  // slot 8
  virtual tresult PLUGIN_API hasProgramPitchNames(ProgramListID listId, int32 programIndex) = 0;  // slot 9
  virtual tresult PLUGIN_API getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch,
                                                 String128 name) = 0;  // slot 10
  virtual UnitID PLUGIN_API getSelectedUnit() = 0;  // slot 11
  virtual tresult PLUGIN_API selectUnit(UnitID unitId) = 0;  // slot 12
  virtual tresult PLUGIN_API getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel,
                                          UnitID& unitId) = 0;  // slot 13
  // The first argument may be either a program list id or a unit id.
  virtual tresult PLUGIN_API setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) = 0;  // 14

  VST3_INTERFACE_ID(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1);
};

// Host side, optional.
class IUnitHandler : public FUnknown {
 public:
  // Called by the plug-in to tell the host about a unit selection or a program list change.
  virtual tresult PLUGIN_API notifyUnitSelection(UnitID unitId) = 0;  // slot 3
  virtual tresult PLUGIN_API notifyProgramListChange(ProgramListID listId, int32 programIndex) = 0;  // slot 4

  VST3_INTERFACE_ID(0x4B5147F8, 0x4654486B, 0x8DAB30BA, 0x163A3C56);
};

// Each String128 field takes 256 bytes, which puts programListId at 8 + 256 = 264 and programCount
// at 4 + 256 = 260.
static_assert(sizeof(UnitInfo) == 268 && alignof(UnitInfo) == 4, "UnitInfo layout");
static_assert(offsetof(UnitInfo, name) == 8 && offsetof(UnitInfo, programListId) == 264, "UnitInfo offsets");
static_assert(sizeof(ProgramListInfo) == 264 && offsetof(ProgramListInfo, name) == 4 &&
                  offsetof(ProgramListInfo, programCount) == 260,
              "ProgramListInfo layout");

}  // namespace Vst
}  // namespace Steinberg
