#include "Editor.h"

// The editor is not composed yet: the plug-in runs without one.
ICairoText* ComposeEditor(IPlugBase* plug)
{
  (void)plug;
  return nullptr;
}
