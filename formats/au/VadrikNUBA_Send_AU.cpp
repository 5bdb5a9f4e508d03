// The Audio Unit component of VadrikNUBA_Send: its three exports, the block
// that the factory hands the platform, and the one creation function in which
// both ways into the component end.
#include "VadrikNUBA_Send_AU.h"

#include "IPlugAU.h"
#include "Mutex.h"
#include "PlugIdentity.h"
#include "VadrikNUBA_Send.h"

#include <cstddef>
#include <cstdlib>
#include <new>

#define VADRIK_AU_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// One per component instance opened through the factory: eight pointer-sized
// words, then the plug-in object. The platform knows the block by its first
// four words (its plug-in interface) and passes it back as self.
struct ComponentInstanceBlock
{
  AudioComponentPlugInInterface mPlugInInterface;  // Open, Close, Lookup, reserved
  void* (*mConstruct)(void* memory, AudioComponentInstance ci);
  void (*mDestruct)(void* memory);
  void* mReserved[2];
  unsigned char mPlug[sizeof(VadrikNUBA_Send)];  // constructed by Open, destroyed by Close
};

static_assert(offsetof(ComponentInstanceBlock, mPlugInInterface) == 0, "the interface starts the block");
static_assert(offsetof(ComponentInstanceBlock, mConstruct) == 4 * sizeof(void*), "construct is the fifth word");
static_assert(offsetof(ComponentInstanceBlock, mDestruct) == 5 * sizeof(void*), "destruct is the sixth word");
static_assert(offsetof(ComponentInstanceBlock, mPlug) == kAUBlockHeaderWords * sizeof(void*),
              "the plug-in follows the eight words");
// malloc's alignment carries over to the plug-in, 64 bytes into the block.
static_assert(alignof(VadrikNUBA_Send) <= alignof(std::max_align_t), "the heap aligns the plug-in");
static_assert((kAUBlockHeaderWords * sizeof(void*)) % alignof(std::max_align_t) == 0, "header keeps alignment");

// [host thread] inside Open: constructs the plug-in in the block's plug-in area
void* ConstructInstance(void* memory, AudioComponentInstance ci)
{
  (void)ci;
  return CreateAUPlugin(memory);
}

// [host thread] inside Close: destroys the plug-in in place; frees nothing
void DestructInstance(void* memory)
{
  static_cast<VadrikNUBA_Send*>(memory)->~VadrikNUBA_Send();
}

// [host thread] right after the factory: constructs the plug-in in the block
OSStatus ComponentOpen(void* self, AudioComponentInstance ci)
{
  auto* block = static_cast<ComponentInstanceBlock*>(self);
  IPlugAU* plug = nullptr;
  try
  {
    plug = static_cast<IPlugAU*>(static_cast<VadrikNUBA_Send*>(block->mConstruct(block->mPlug, ci)));
  }
  catch (...)
  {
    // The platform drops an instance whose Open failed without calling
    // Close, so the block goes here; no exception may reach its C code.
    std::free(block);
    return kAudio_MemFullError;
  }
  plug->SetComponentInstance(ci);
  plug->IdentifyHost();
  plug->DropUnusedPresets();
  return noErr;
}

// [host thread] when the host disposes of the instance (not rendering)
OSStatus ComponentClose(void* self)
{
  // A view the host still holds lets go of the editor before any part of the
  // plug-in goes.
  IPlugAU::FromBlock(self)->DisposeAfterEditorViews(
    [](void* self) {
      auto* block = static_cast<ComponentInstanceBlock*>(self);
      block->mDestruct(block->mPlug);
      std::free(block);
    },
    self);
  return noErr;
}

// [host thread] any host thread: the method that serves a selector, or null
AudioComponentMethod ComponentLookup(SInt16 selector)
{
  static const AudioComponentMethod kMethods[18] = {
    reinterpret_cast<AudioComponentMethod>(IPlugAU::MethodInitialize),                          // 1
    reinterpret_cast<AudioComponentMethod>(IPlugAU::MethodUninitialize),                        // 2
    reinterpret_cast<AudioComponentMethod>(IPlugAU::MethodGetPropertyInfo),                     // 3
    reinterpret_cast<AudioComponentMethod>(IPlugAU::MethodGetProperty),                         // 4
    reinterpret_cast<AudioComponentMethod>(IPlugAU::MethodSetProperty),                         // 5
    reinterpret_cast<AudioComponentMethod>(IPlugAU::MethodGetParameter),                        // 6
    reinterpret_cast<AudioComponentMethod>(IPlugAU::MethodSetParameter),                        // 7
    nullptr,                                                                                     // 8
    reinterpret_cast<AudioComponentMethod>(IPlugAU::MethodReset),                               // 9
    reinterpret_cast<AudioComponentMethod>(IPlugAU::MethodAddPropertyListener),                 // 10
    reinterpret_cast<AudioComponentMethod>(IPlugAU::MethodRemovePropertyListener),              // 11
    nullptr,                                                                                     // 12
    nullptr,                                                                                     // 13
    reinterpret_cast<AudioComponentMethod>(IPlugAU::MethodRender),                              // 14
    reinterpret_cast<AudioComponentMethod>(IPlugAU::MethodAddRenderNotify),                     // 15
    reinterpret_cast<AudioComponentMethod>(IPlugAU::MethodRemoveRenderNotify),                  // 16
    reinterpret_cast<AudioComponentMethod>(IPlugAU::MethodScheduleParameters),                  // 17
    reinterpret_cast<AudioComponentMethod>(IPlugAU::MethodRemovePropertyListenerWithUserData),  // 18
  };
  const UInt32 index = (UInt32)((SInt32)selector - 1);
  return index <= 17 ? kMethods[index] : nullptr;
}

}  // namespace

// [host thread] inside the component's open (either way into the component)
IPlugAU* CreateAUPlugin(void* memory)
{
  // One lock for the whole process, made on first use and kept until exit:
  // instances are constructed one after another, whichever thread opens
  // them, and so claim their slots of the shared block one at a time. The
  // plug-in's constructor takes its own mutex inside this one, never the
  // other way round. The scoped lock lets go on every way out.
  static RecursiveMutex creationMutex;
  ScopedLock lock(creationMutex);
  HostInstanceInfo info(PLUG_BUNDLE_ID, PLUG_VIEW_CLASS);
  if (memory) return new (memory) VadrikNUBA_Send(info);
  return new VadrikNUBA_Send(info);
}

// [host thread] [audio thread] Component Manager calls on the Audio Unit (open, close, version, the Audio Unit selectors)
VADRIK_AU_EXPORT ComponentResult VadrikNUBA_Send_Entry(ComponentParameters* params, Handle storage)
{
  return IPlugAUEntry(params, storage);
}

// [main thread] Component Manager calls on the Carbon view (open, create, close)
VADRIK_AU_EXPORT ComponentResult VadrikNUBA_Send_ViewEntry(ComponentParameters* params, Handle storage)
{
  return IPlugAUCarbonViewEntry(params, storage);
}

// [host thread] when it makes a new instance: a block whose plug-in Open constructs; null without memory
VADRIK_AU_EXPORT AudioComponentPlugInInterface* VadrikNUBA_Send_Factory(const AudioComponentDescription* desc)
{
  (void)desc;
  auto* block = static_cast<ComponentInstanceBlock*>(std::malloc(sizeof(ComponentInstanceBlock)));
  if (!block) return nullptr;
  block->mPlugInInterface.Open = ComponentOpen;
  block->mPlugInInterface.Close = ComponentClose;
  block->mPlugInInterface.Lookup = ComponentLookup;
  block->mPlugInInterface.reserved = nullptr;
  block->mConstruct = ConstructInstance;
  block->mDestruct = DestructInstance;
  block->mReserved[0] = nullptr;
  block->mReserved[1] = nullptr;
  return &block->mPlugInInterface;
}
