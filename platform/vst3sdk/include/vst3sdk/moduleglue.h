// What the module's DllMain records (link the vst3sdk_dllmain object into the module).
#pragma once

#include <windows.h>

// This module's instance handle, set on process attach; null before.
extern HINSTANCE ghInst;
