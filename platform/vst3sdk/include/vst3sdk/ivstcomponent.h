// The processing component interface and its bus records.
#pragma once

#include "vst3sdk/ibstream.h"
#include "vst3sdk/ipluginbase.h"

namespace Steinberg {
namespace Vst {

enum MediaTypes : int32 { kAudio = 0, kEvent = 1, kNumMediaTypes = 2 };
enum BusDirections : int32 { kInput = 0, kOutput = 1 };
enum BusTypes : int32 { kMain = 0, kAux = 1 };
enum IoModes : int32 { kSimple = 0, kAdvanced = 1, kOfflineProcessing = 2 };

struct BusInfo {
  enum BusFlags : uint32 { kDefaultActive = 1 << 0, kIsControlVoltage = 1 << 1 };

  MediaType mediaType;
  BusDirection direction;
  int32 channelCount;
  String128 name;
  BusType busType;
  uint32 flags;
};

struct RoutingInfo {
  MediaType mediaType;
  int32 busIndex;
  int32 channel;  // -1 = all
};

// Plug-in side. Every call comes on the UI thread.
class IComponent : public IPluginBase {
 public:
  // Created, before initialize. Writes 16 bytes.
  virtual tresult PLUGIN_API getControllerClassId(TUID classId) = 0;  // slot 5
  // Created, before initialize.
  virtual tresult PLUGIN_API setIoMode(IoMode mode) = 0;  // slot 6
  // Initialized.
  virtual int32 PLUGIN_API getBusCount(MediaType type, BusDirection dir) = 0;  // slot 7
  virtual tresult PLUGIN_API getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) = 0;  // 8
  virtual tresult PLUGIN_API getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) = 0;  // slot 9
  virtual tresult PLUGIN_API activateBus(MediaType type, BusDirection dir, int32 index, TBool state) = 0;  // 10
  // After setupProcessing.
  virtual tresult PLUGIN_API setActive(TBool state) = 0;  // slot 11
  // Initialized. Component (processor) state; distinct slots from the controller's state calls.
  virtual tresult PLUGIN_API setState(IBStream* state) = 0;  // slot 12
  virtual tresult PLUGIN_API getState(IBStream* state) = 0;  // slot 13

  VST3_INTERFACE_ID(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
};

static_assert(sizeof(BusInfo) == 276 && alignof(BusInfo) == 4, "BusInfo layout");
static_assert(offsetof(BusInfo, channelCount) == 8 && offsetof(BusInfo, name) == 12 &&
                  offsetof(BusInfo, busType) == 268 && offsetof(BusInfo, flags) == 272,
              "BusInfo offsets");
static_assert(sizeof(RoutingInfo) == 12 && offsetof(RoutingInfo, channel) == 8, "RoutingInfo layout");

}  // namespace Vst
}  // namespace Steinberg
