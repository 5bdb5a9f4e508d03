// The editor view a controller creates and the frame the host gives it.
#pragma once

#include "vst3sdk/funknown.h"

namespace Steinberg {

struct ViewRect {
  int32 left;
  int32 top;
  int32 right;
  int32 bottom;
  int32 getWidth() const { return right - left; }
  int32 getHeight() const { return bottom - top; }
};

// Platform type names for isPlatformTypeSupported/attached.
#define kPlatformTypeHWND "HWND"

class IPlugFrame;

// Plug-in side, UI thread.
class IPlugView : public FUnknown {
 public:
  virtual tresult PLUGIN_API isPlatformTypeSupported(FIDString type) = 0;  // slot 3
  virtual tresult PLUGIN_API attached(void* parent, FIDString type) = 0;  // slot 4
  virtual tresult PLUGIN_API removed() = 0;  // slot 5
  virtual tresult PLUGIN_API onWheel(float distance) = 0;  // slot 6
  virtual tresult PLUGIN_API onKeyDown(char16 key, int16 keyCode, int16 modifiers) = 0;  // slot 7
  virtual tresult PLUGIN_API onKeyUp(char16 key, int16 keyCode, int16 modifiers) = 0;  // slot 8
  virtual tresult PLUGIN_API getSize(ViewRect* size) = 0;  // slot 9
  virtual tresult PLUGIN_API onSize(ViewRect* newSize) = 0;  // slot 10
  virtual tresult PLUGIN_API onFocus(TBool state) = 0;  // slot 11
  virtual tresult PLUGIN_API setFrame(IPlugFrame* frame) = 0;  // slot 12
  virtual tresult PLUGIN_API canResize() = 0;  // slot 13
  virtual tresult PLUGIN_API checkSizeConstraint(ViewRect* rect) = 0;  // slot 14

  VST3_INTERFACE_ID(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);
};

// Host side.
class IPlugFrame : public FUnknown {
 public:
  virtual tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* newSize) = 0;  // slot 3

  VST3_INTERFACE_ID(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);
};

class IPlugViewContentScaleSupport : public FUnknown {
 public:
  using ScaleFactor = float;
  virtual tresult PLUGIN_API setContentScaleFactor(ScaleFactor factor) = 0;  // slot 3

  VST3_INTERFACE_ID(0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F);
};

namespace Vst {
class IParameterFinder : public FUnknown {
 public:
  virtual tresult PLUGIN_API findParameter(int32 xPos, int32 yPos, ParamID& resultTag) = 0;  // slot 3

  VST3_INTERFACE_ID(0x0F618302, 0x215D4587, 0xA512073C, 0x77B9D383);
};
}  // namespace Vst

static_assert(sizeof(ViewRect) == 16 && alignof(ViewRect) == 4 && offsetof(ViewRect, bottom) == 12,
              "ViewRect layout");

}  // namespace Steinberg
