// The framework's control base.
#pragma once

class IPlugBase;
class IGraphics;

class IControl
{
public:
  explicit IControl(IPlugBase* plug, int paramIdx = -1) : mPlug(plug), mParamIdx(paramIdx) {}
  virtual ~IControl() = default;

  int ParamIdx() const { return mParamIdx; }
  double GetValue() const { return mValue; }
  virtual void SetValueFromPlug(double value) { mValue = value; }

protected:
  IPlugBase* mPlug;
  int mParamIdx;
  double mValue = 0.0;
};
