// The AAX editor object: opens the plug-in's editor in the host's window.
#include "IPlugAAX.h"

#include "IGraphics.h"

#include <cstdio>
#include <new>

namespace {

class AAX_CEffectGUI_IPLUG final : public AAX_IEffectGUI
{
public:
  ~AAX_CEffectGUI_IPLUG() override { DetachView(); }

  // main thread, once after creation
  AAX_Result Initialize(AAX_IEffectParameters* parameters, AAX_IController* controller) override
  {
    (void)controller;
    mPlug = dynamic_cast<IPlugAAX*>(parameters);
    return mPlug ? AAX_SUCCESS : AAX_ERROR_NULL_OBJECT;
  }
  // main thread, before the host deletes the editor
  AAX_Result Uninitialize() override
  {
    DetachView();
    mPlug = nullptr;
    return AAX_SUCCESS;
  }
  // main thread, while initialised
  AAX_Result GetViewSize(AAX_SViewSize* size) override
  {
    if (!size) return AAX_ERROR_NULL_OBJECT;
    IGraphics* gui = mPlug ? mPlug->GetGUI() : nullptr;
    if (!gui) return AAX_ERROR_NOT_INITIALIZED;
    size->width = gui->Width();
    size->height = gui->Height();
    return AAX_SUCCESS;
  }
  // main thread, while initialised and not attached
  AAX_Result AttachView(void* nativeParentWindow) override
  {
    IGraphics* gui = mPlug ? mPlug->GetGUI() : nullptr;
    if (!gui) return AAX_ERROR_NOT_INITIALIZED;
    if (!nativeParentWindow) return AAX_ERROR_NULL_OBJECT;
    if (mAttached)
    {
      std::fprintf(stderr, "AAX editor refused: this editor object shows the editor already\n");
      return AAX_ERROR_INVALID_ARGUMENT;
    }
    // The one editor shows in one window: a second editor object is refused
    // rather than taking the window from the first, whose DetachView would
    // then close what the second shows.
    if (!mPlug->TakeEditor(this))
    {
      std::fprintf(stderr, "AAX editor refused: another editor of this instance is open\n");
      return AAX_ERROR_INVALID_ARGUMENT;
    }
    if (!gui->OpenWindow(nativeParentWindow))
    {
      mPlug->GiveBackEditor(this);
      return AAX_ERROR_INVALID_ARGUMENT;
    }
    mAttached = true;
    mPlug->EditorOpened();
    return AAX_SUCCESS;
  }
  // main thread, while attached
  AAX_Result DetachView() override
  {
    if (!mAttached || !mPlug) return AAX_SUCCESS;
    mAttached = false;
    if (IGraphics* gui = mPlug->GetGUI()) gui->CloseWindow();
    mPlug->GiveBackEditor(this);
    mPlug->EditorClosed();
    return AAX_SUCCESS;
  }
  // main thread, while attached: the editor's window redraws on its own timer
  AAX_Result TimerWakeup() override { return AAX_SUCCESS; }
  // main thread, while initialised
  AAX_Result ParameterUpdated(const char* parameterId) override
  {
    if (!mPlug || !parameterId) return AAX_ERROR_NULL_OBJECT;
    // Under the plug-in mutex, like every push of a value into the controls.
    const int idx = mPlug->ParameterIndex(parameterId);
    if (idx >= 0) mPlug->RefreshParamControl(idx);
    return AAX_SUCCESS;
  }

private:
  IPlugAAX* mPlug = nullptr;
  bool mAttached = false;
};

}  // namespace

AAX_IObject* NewAAXEffectGUI()
{
  return new (std::nothrow) AAX_CEffectGUI_IPLUG();
}
