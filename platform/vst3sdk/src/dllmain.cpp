// The module's DLL entry: records the module handle on process attach and accepts every
// notification. It does no other work, as nothing else is allowed under the loader lock.
#include "vst3sdk/moduleglue.h"

HINSTANCE ghInst = nullptr;

// Loader thread, under the loader lock.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) ghInst = instance;
  return TRUE;
}
