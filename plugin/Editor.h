// The editor step of the plug-in's construction.
#pragma once

class IPlugBase;
class ICairoText;

// Builds the 256 x 256 editor with its controls, binds it to the plug-in and
// returns the loudness readout (owned by the editor). host thread, inside the
// plug-in's construction
ICairoText* ComposeEditor(IPlugBase* plug);
