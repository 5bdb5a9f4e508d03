// The editor step of the plug-in's construction.
#pragma once

class IPlugBase;
class IGraphics;
class ICairoText;

enum
{
  kEditorWidth = 256,
  kEditorHeight = 256,
};

// [host thread] inside the plug-in's construction: builds the 256 x 256
// editor with its controls, binds it to the plug-in and returns the loudness
// readout (owned by the editor).
ICairoText* ComposeEditor(IPlugBase* plug);

// [host thread] inside the plug-in's construction: the platform's editor for
// the plug-in, and the cairo surface host through which the text controls
// draw, stored in the plug-in's framework base. Does not attach the editor.
IGraphics* CreateEditorGraphics(IPlugBase* plug, int width, int height, int refreshRate);

// Windows builds: the deliverable's own module (HINSTANCE), whose resources
// hold the editor's bitmaps and font. Null until the module records it (the
// VST3 module in InitDll, the AAX module in DllMain). Not used by the Audio
// Unit build.
extern void* PluginModuleHandle;
