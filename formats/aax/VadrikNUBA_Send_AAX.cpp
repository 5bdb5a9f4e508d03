// The AAX module: the effect's description, its create procedures and the
// module entry that records the module's handle for the editor.
#include "AAXDescription.h"

#include "Editor.h"
#include "Mutex.h"
#include "PlugIdentity.h"
#include "VadrikNUBA_Send.h"

#include <windows.h>

#include <new>

AAX_Result DescribeAAXPlugin(AAX_ICollection* collection);
VadrikNUBA_Send* CreateAAXPlugin();
AAX_IObject* NewAAXEffectParameters();

// [host thread] the host's registration thread, inside ACFRegisterPlugin
AAX_Result GetEffectDescriptions(AAX_ICollection* collection)
{
  return DescribeAAXPlugin(collection);
}

// [host thread] the host's registration thread, inside ACFRegisterPlugin
AAX_Result DescribeAAXPlugin(AAX_ICollection* collection)
{
  const AAXEffectValues values = {
    PLUG_NAME "\n",      // effect names
    PLUG_MFR "\n",       // vendor names
    0,                   // no category
    PLUG_CHANNEL_IO,
    PLUG_NAME " Midi",
    PLUG_AAX_ID,
    PLUG_VERSION,
    PLUG_MFR_ID,
    PLUG_UNIQUE_ID,
    NewAAXEffectParameters,
    NewAAXEffectGUI,
  };
  return DescribeAAXEffect(collection, values);
}

// [main thread] whenever the host creates an instance
VadrikNUBA_Send* CreateAAXPlugin()
{
  // The process-wide lock under which instances are constructed, so that two
  // constructions (and their slot claims) never overlap: a critical section,
  // made on first use and deleted with the module's statics.
  static RecursiveMutex creationMutex;
  ScopedLock lock(creationMutex);
  // A constructor that throws frees the memory; the scope leaves the lock.
  return new (std::nothrow) VadrikNUBA_Send(HostInstanceInfo());
}

// [main thread] whenever the host creates an instance (create procedure 0)
AAX_IObject* NewAAXEffectParameters()
{
  try
  {
    VadrikNUBA_Send* plug = CreateAAXPlugin();
    if (!plug) return nullptr;
    return static_cast<AAX_CIPlugParameters*>(plug);
  }
  catch (...)
  {
    // Nothing may unwind into the host: a failed construction is no instance.
    return nullptr;
  }
}

// [loader] on every attach and detach notification (loader lock held)
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
  (void)reason;
  (void)reserved;
  PluginModuleHandle = instance;
  return TRUE;
}
