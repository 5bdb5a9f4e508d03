// The edit controller, the host's component handler and the optional controller extras.
#pragma once

#include "vst3sdk/ibstream.h"
#include "vst3sdk/ipluginbase.h"

namespace Steinberg {
class IPlugView;

namespace Vst {

struct ParameterInfo {
  enum ParameterFlags : int32 {
    kNoFlags = 0,
    kCanAutomate = 1 << 0,
    kIsReadOnly = 1 << 1,
    kIsWrapAround = 1 << 2,
    kIsList = 1 << 3,
    kIsHidden = 1 << 4,
    kIsProgramChange = 1 << 15,
    kIsBypass = 1 << 16,
  };

  ParamID id;
  String128 title;
  String128 shortTitle;
  String128 units;
  int32 stepCount;  // 0 continuous, 1 toggle, n discrete
  ParamValue defaultNormalizedValue;
  UnitID unitId;
  int32 flags;
};

static const ParamID kNoParamId = 0xFFFFFFFFu;
static const UnitID kRootUnitId = 0;
static const UnitID kNoParentUnitId = -1;
static const ProgramListID kNoProgramListId = -1;

enum RestartFlags : int32 {
  kReloadComponent = 1 << 0,
  kIoChanged = 1 << 1,
  kParamValuesChanged = 1 << 2,
  kLatencyChanged = 1 << 3,
  kParamTitlesChanged = 1 << 4,
  kMidiCCAssignmentChanged = 1 << 5,
  kNoteExpressionChanged = 1 << 6,
  kIoTitlesChanged = 1 << 7,
  kPrefetchableSupportChanged = 1 << 8,
  kRoutingInfoChanged = 1 << 9,
  kKeyswitchChanged = 1 << 10,
  kParamIDMappingChanged = 1 << 11,
};

enum KnobModes : int32 { kCircularMode = 0, kRelativCircularMode = 1, kLinearMode = 2 };

// MIDI controller numbers beyond the 128 CCs.
enum ControllerNumbers : int16 { kAfterTouch = 128, kPitchBend = 129, kCountCtrlNumber = 130 };

// Host side. The plug-in calls these on the UI thread.
class IComponentHandler : public FUnknown {
 public:
  virtual tresult PLUGIN_API beginEdit(ParamID id) = 0;  // slot 3
  virtual tresult PLUGIN_API performEdit(ParamID id, ParamValue valueNormalized) = 0;  // slot 4
  virtual tresult PLUGIN_API endEdit(ParamID id) = 0;  // slot 5
  virtual tresult PLUGIN_API restartComponent(int32 flags) = 0;  // slot 6

  VST3_INTERFACE_ID(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
};

class IComponentHandler2 : public FUnknown {
 public:
  virtual tresult PLUGIN_API setDirty(TBool state) = 0;  // slot 3
  virtual tresult PLUGIN_API requestOpenEditor(FIDString name) = 0;  // slot 4
  virtual tresult PLUGIN_API startGroupEdit() = 0;  // slot 5
  virtual tresult PLUGIN_API finishGroupEdit() = 0;  // slot 6

  VST3_INTERFACE_ID(0xF040B4B3, 0xA36045EC, 0xABCDC045, 0xB4D5A2CC);
};

// Plug-in side, UI thread. Slots 6 and 7 carry the controller-only state; they are named
// setControllerState/getControllerState here so that one object implementing both
// IComponent and IEditController has separate functions for the two state pairs.
class IEditController : public IPluginBase {
 public:
  virtual tresult PLUGIN_API setComponentState(IBStream* state) = 0;  // slot 5
  virtual tresult PLUGIN_API setControllerState(IBStream* state) = 0;  // slot 6
  virtual tresult PLUGIN_API getControllerState(IBStream* state) = 0;  // slot 7
  virtual int32 PLUGIN_API getParameterCount() = 0;  // slot 8
  virtual tresult PLUGIN_API getParameterInfo(int32 paramIndex, ParameterInfo& info) = 0;  // slot 9
  virtual tresult PLUGIN_API getParamStringByValue(ParamID id, ParamValue valueNormalized,
                                                   String128 string) = 0;  // slot 10
  virtual tresult PLUGIN_API getParamValueByString(ParamID id, TChar* string,
                                                   ParamValue& valueNormalized) = 0;  // slot 11
  virtual ParamValue PLUGIN_API normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;  // 12
  virtual ParamValue PLUGIN_API plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;  // 13
  virtual ParamValue PLUGIN_API getParamNormalized(ParamID id) = 0;  // slot 14
  // Never echoed back to the host through the component handler.
  virtual tresult PLUGIN_API setParamNormalized(ParamID id, ParamValue value) = 0;  // slot 15
  // May be called with null at teardown.
  virtual tresult PLUGIN_API setComponentHandler(IComponentHandler* handler) = 0;  // slot 16
  // Returns a new view carrying one reference for the caller, or null.
  virtual IPlugView* PLUGIN_API createView(FIDString name) = 0;  // slot 17

  VST3_INTERFACE_ID(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
};

// View type name for createView.
#define kViewTypeEditor "editor"

class IEditController2 : public FUnknown {
 public:
  virtual tresult PLUGIN_API setKnobMode(KnobMode mode) = 0;  // slot 3
  virtual tresult PLUGIN_API openHelp(TBool onlyCheck) = 0;  // slot 4
  virtual tresult PLUGIN_API openAboutBox(TBool onlyCheck) = 0;  // slot 5

  VST3_INTERFACE_ID(0x7F4EFE59, 0xF3204967, 0xAC27A3AE, 0xAFB63038);
};

class IMidiMapping : public FUnknown {
 public:
  // kResultTrue and *id when mapped, kResultFalse otherwise.
  virtual tresult PLUGIN_API getMidiControllerAssignment(int32 busIndex, int16 channel,
                                                         CtrlNumber midiControllerNumber, ParamID& id) = 0;  // 3

  VST3_INTERFACE_ID(0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5);
};

class IEditControllerHostEditing : public FUnknown {
 public:
  virtual tresult PLUGIN_API beginEditFromHost(ParamID paramID) = 0;  // slot 3
  virtual tresult PLUGIN_API endEditFromHost(ParamID paramID) = 0;  // slot 4

  VST3_INTERFACE_ID(0xC1271208, 0x70594098, 0xB9DD34B3, 0x6BB0195E);
};

static_assert(sizeof(ParameterInfo) == 792 && alignof(ParameterInfo) == 8, "ParameterInfo layout");
static_assert(offsetof(ParameterInfo, title) == 4 && offsetof(ParameterInfo, shortTitle) == 260 &&
                  offsetof(ParameterInfo, units) == 516 && offsetof(ParameterInfo, stepCount) == 772 &&
                  offsetof(ParameterInfo, defaultNormalizedValue) == 776 && offsetof(ParameterInfo, unitId) == 784 &&
                  offsetof(ParameterInfo, flags) == 788,
              "ParameterInfo offsets");

}  // namespace Vst
}  // namespace Steinberg
