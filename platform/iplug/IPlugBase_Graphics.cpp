// The parts of IPlugBase that talk to the editor.
#include "IControl.h"
#include "IGraphics.h"
#include "IPlugBase.h"

void IPlugBase::BindGraphics(IGraphics* graphics)
{
  ScopedLock lock(mMutex);
  mGraphics = graphics;
  RefreshParamControls();
}

void IPlugBase::RefreshParamControls()
{
  if (!mGraphics) return;
  for (int i = 0; i < NParams(); ++i) mGraphics->SetParameterFromPlug(i, mParams[(size_t)i]->GetNormalized());
}

void IPlugBase::SetParameterFromGUI(int idx, double normalizedValue)
{
  ScopedLock lock(mMutex);
  PlugParam* p = GetParam(idx);
  if (!p) return;
  p->SetNormalized(normalizedValue);
  InformHostOfParamChange(idx, normalizedValue);
  HandleParamChange(idx, kSourceEditor);
}
