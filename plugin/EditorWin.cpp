// The Windows builds' editor: resources come from the deliverable's module.
#include "Editor.h"

#include "IGraphicsWin.h"
#include "IPlugBase.h"
#include "YCairo.h"

#include <cstdio>

void* PluginModuleHandle = nullptr;

IGraphics* CreateEditorGraphics(IPlugBase* plug, int width, int height, int refreshRate)
{
  IGraphicsWin* editor = new IGraphicsWin(plug, width, height, refreshRate);
  editor->SetHInstance((HINSTANCE)PluginModuleHandle);
  char source[32];  // every instance's editor in this module shares the artwork
  std::snprintf(source, sizeof source, "module %p", PluginModuleHandle);
  editor->SetBitmapSource(source);
  CairoSurfaceHost* host = new CairoSurfaceHost(plug);
  plug->SetCairoSurfaceHost(host);
  host->SetResourceLocation(PluginModuleHandle);
  return editor;
}
