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
  ScopedLock lock(mMutex);
  for (int i = 0; i < NParams(); ++i) RefreshParamControl(i);
}

void IPlugBase::RefreshParamControl(int idx)
{
  ScopedLock lock(mMutex);
  PlugParam* p = GetParam(idx);
  if (mGraphics && p) mGraphics->SetParameterFromPlug(idx, p->GetNormalized());
}

void IPlugBase::SetParameterFromGUI(int idx, double normalizedValue)
{
  PlugParam* p = GetParam(idx);
  if (!p) return;
  double applied;
  {
    ScopedLock lock(mMutex);
    p->SetNormalized(normalizedValue);
    applied = p->GetNormalized();
    HandleParamChange(idx, kSourceEditor);
  }
  // The host hears of the change with no lock held: a host may wait for its
  // audio thread in there, and that thread's processing takes the mutex.
  InformHostOfParamChange(idx, applied);
  // The control took its value before any lock, and host sets may have come
  // in since: each pushes its own value under the mutex. Pushing what the
  // parameter holds now, under the mutex, leaves every bound control showing
  // the parameter, whichever change came last.
  RefreshParamControl(idx);
}
