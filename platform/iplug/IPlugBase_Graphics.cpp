// The parts of IPlugBase that talk to the editor.
#include "IControl.h"
#include "IGraphics.h"
#include "IPlugBase.h"
#include "YCairo.h"

void IPlugBase::BindGraphics(IGraphics* graphics)
{
  ScopedLock lock(mMutex);
  mGraphics = graphics;
  RefreshParamControls();
  // Texts drawn with cairo land in the same pixels as the editor's bitmaps.
  if (mCairoHost && graphics)
    mCairoHost->CreateSurface(graphics->DrawingBits(), graphics->Width(), graphics->Height(), graphics->Stride());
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
  // The control took its value before this lock: a host set that came in
  // between has since written its own value into the controls. Pushing the
  // applied value back under the same lock leaves every bound control showing
  // the parameter, whichever change came last.
  if (mGraphics) mGraphics->SetParameterFromPlug(idx, p->GetNormalized());
}
