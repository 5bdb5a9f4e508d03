#include "IGraphics.h"

#include "IControl.h"

IGraphics::IGraphics(IPlugBase* plug, int width, int height, int refreshRate)
  : mPlug(plug), mWidth(width), mHeight(height), mFPS(refreshRate > 0 ? refreshRate : 30)
{
}

IGraphics::~IGraphics()
{
  for (IControl* c : mControls) delete c;
}

int IGraphics::AddControl(IControl* control)
{
  mControls.push_back(control);
  return NControls() - 1;
}

void IGraphics::SetParameterFromPlug(int paramIdx, double normalizedValue)
{
  for (IControl* c : mControls)
    if (c->ParamIdx() == paramIdx) c->SetValueFromPlug(normalizedValue);
}
