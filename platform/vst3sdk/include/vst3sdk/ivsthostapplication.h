// The host object a plug-in receives in initialize.
#pragma once

#include "vst3sdk/funknown.h"

namespace Steinberg {
namespace Vst {

class IHostApplication : public FUnknown {
 public:
  virtual tresult PLUGIN_API getName(String128 name) = 0;  // slot 3
  // Makes host objects (IMessage, IAttributeList): pass the interface id as cid and iid.
  // The caller owns the result.
  virtual tresult PLUGIN_API createInstance(TUID cid, TUID iid, void** obj) = 0;  // slot 4

  VST3_INTERFACE_ID(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
};

}  // namespace Vst
}  // namespace Steinberg
