// Messages between separate processor and controller objects.
#pragma once

#include "vst3sdk/ivstattributes.h"

namespace Steinberg {
namespace Vst {

class IMessage : public FUnknown {
 public:
  virtual FIDString PLUGIN_API getMessageID() = 0;  // slot 3
  virtual void PLUGIN_API setMessageID(FIDString id) = 0;  // slot 4
  // Borrowed pointer.
  virtual IAttributeList* PLUGIN_API getAttributes() = 0;  // slot 5

  VST3_INTERFACE_ID(0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613);
};

// Used only by two-object plug-ins; a single component answers kNoInterface for it.
class IConnectionPoint : public FUnknown {
 public:
  virtual tresult PLUGIN_API connect(IConnectionPoint* other) = 0;  // slot 3
  virtual tresult PLUGIN_API disconnect(IConnectionPoint* other) = 0;  // slot 4
  virtual tresult PLUGIN_API notify(IMessage* message) = 0;  // slot 5

  VST3_INTERFACE_ID(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
};

}  // namespace Vst
}  // namespace Steinberg
