// The AAX editor object: opens the plug-in's editor in the host's window.
#include "IPlugAAX.h"

#include "IGraphics.h"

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
    if (!gui->OpenWindow(nativeParentWindow)) return AAX_ERROR_INVALID_ARGUMENT;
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
    mPlug->EditorClosed();
    return AAX_SUCCESS;
  }
  // main thread, while attached: the editor's window redraws on its own timer
  AAX_Result TimerWakeup() override { return AAX_SUCCESS; }
  // main thread, while initialised
  AAX_Result ParameterUpdated(const char* parameterId) override
  {
    if (!mPlug || !parameterId) return AAX_ERROR_NULL_OBJECT;
    const int idx = mPlug->ParameterIndex(parameterId);
    IGraphics* gui = mPlug->GetGUI();
    if (idx >= 0 && gui) gui->SetParameterFromPlug(idx, mPlug->GetParam(idx)->GetNormalized());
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
