// Parameter changes the host passes into process (and takes back from it).
// Queue pointers returned here are borrowed: no reference is added, never release them.
#pragma once

#include "vst3sdk/funknown.h"

namespace Steinberg {
namespace Vst {

class IParamValueQueue : public FUnknown {
 public:
  virtual ParamID PLUGIN_API getParameterId() = 0;  // slot 3
  virtual int32 PLUGIN_API getPointCount() = 0;  // slot 4 (may be 0)
  virtual tresult PLUGIN_API getPoint(int32 index, int32& sampleOffset, ParamValue& value) = 0;  // slot 5
  virtual tresult PLUGIN_API addPoint(int32 sampleOffset, ParamValue value, int32& index) = 0;  // slot 6

  VST3_INTERFACE_ID(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
};

class IParameterChanges : public FUnknown {
 public:
  virtual int32 PLUGIN_API getParameterCount() = 0;  // slot 3
  virtual IParamValueQueue* PLUGIN_API getParameterData(int32 index) = 0;  // slot 4
  virtual IParamValueQueue* PLUGIN_API addParameterData(const ParamID& id, int32& index) = 0;  // slot 5

  VST3_INTERFACE_ID(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
};

}  // namespace Vst
}  // namespace Steinberg
