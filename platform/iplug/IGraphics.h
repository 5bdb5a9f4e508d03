// The framework's editor: a fixed-size drawing surface holding a list of
// controls, which it owns.
#pragma once

#include <cstddef>
#include <vector>

class IPlugBase;
class IControl;

class IGraphics
{
public:
  IGraphics(IPlugBase* plug, int width, int height, int refreshRate);
  virtual ~IGraphics();

  IPlugBase* GetPlug() const { return mPlug; }
  int Width() const { return mWidth; }
  int Height() const { return mHeight; }
  int FPS() const { return mFPS; }

  // Appends a control; the editor owns it from then on.
  int AddControl(IControl* control);
  int NControls() const { return (int)mControls.size(); }
  IControl* GetControl(int idx) const { return (idx >= 0 && idx < NControls()) ? mControls[(size_t)idx] : nullptr; }

  // Pushes a parameter's normalised value into the controls bound to it.
  void SetParameterFromPlug(int paramIdx, double normalizedValue);

protected:
  IPlugBase* mPlug;
  int mWidth, mHeight, mFPS;
  std::vector<IControl*> mControls;
};
