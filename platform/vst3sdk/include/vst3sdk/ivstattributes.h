// Attribute lists (message payloads, optional state-stream attributes).
#pragma once

#include "vst3sdk/funknown.h"

namespace Steinberg {
namespace Vst {

class IAttributeList : public FUnknown {
 public:
  using AttrID = const char*;

  virtual tresult PLUGIN_API setInt(AttrID id, int64 value) = 0;  // slot 3
  virtual tresult PLUGIN_API getInt(AttrID id, int64& value) = 0;  // slot 4
  virtual tresult PLUGIN_API setFloat(AttrID id, double value) = 0;  // slot 5
  virtual tresult PLUGIN_API getFloat(AttrID id, double& value) = 0;  // slot 6
  virtual tresult PLUGIN_API setString(AttrID id, const TChar* string) = 0;  // slot 7
  // sizeInBytes is in bytes, not characters.
  virtual tresult PLUGIN_API getString(AttrID id, TChar* string, uint32 sizeInBytes) = 0;  // slot 8
  virtual tresult PLUGIN_API setBinary(AttrID id, const void* data, uint32 sizeInBytes) = 0;  // slot 9
  virtual tresult PLUGIN_API getBinary(AttrID id, const void*& data, uint32& sizeInBytes) = 0;  // slot 10

  VST3_INTERFACE_ID(0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4);
};

// Optional; query it from the stream given to setState/getState.
class IStreamAttributes : public FUnknown {
 public:
  virtual tresult PLUGIN_API getFileName(String128 name) = 0;  // slot 3
  virtual IAttributeList* PLUGIN_API getAttributes() = 0;  // slot 4

  VST3_INTERFACE_ID(0xD6CE2FFC, 0xEFAF4B8C, 0x9E74F1BB, 0x12DA44B4);
};

}  // namespace Vst
}  // namespace Steinberg
