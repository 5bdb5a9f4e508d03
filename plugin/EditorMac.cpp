// The Audio Unit build's editor: resources come from the component bundle.
#include "Editor.h"

#include "IGraphicsMac.h"
#include "IPlugBase.h"
#include "PlugIdentity.h"
#include "YCairo.h"

IGraphics* CreateEditorGraphics(IPlugBase* plug, int width, int height, int refreshRate)
{
  IGraphicsMac* editor = new IGraphicsMac(plug, width, height, refreshRate);
  editor->SetBundleID(PLUG_BUNDLE_ID);
  editor->SetBitmapSource(PLUG_BUNDLE_ID);  // every instance's editor shares the artwork
  CairoSurfaceHost* host = new CairoSurfaceHost(plug);
  plug->SetCairoSurfaceHost(host);
  host->SetResourceLocation(PLUG_BUNDLE_ID);
  return editor;
}
