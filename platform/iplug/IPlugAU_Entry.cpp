// The framework's Component Manager dispatchers: the Audio Unit's entry and
// its Carbon view's entry. Kept apart from the wrapper so that code linking
// the wrapper without being a component needs no creation function.
#include "IPlugAU.h"

#include <cstring>
#include <new>

namespace {

// Argument i (0 = first) of a Component Manager call.
template <class T>
T Arg(const ComponentParameters* p, int i)
{
  T value;
  // Copying the bytes instead of casting lets T differ from the slot's type and alignment. Slot 0
  // holds the instance, so argument i lies i+1 longs past the start of params.
  const char* slots = reinterpret_cast<const char*>(p) + offsetof(ComponentParameters, params);
  std::memcpy(&value, slots + sizeof(long) * (size_t)(1 + i), sizeof(T));
  return value;
}

// paramSize counts argument bytes at one long each, and the instance slot is not among them. For
// example, five arguments need 5 * sizeof(long), which is 40 where long is 8 bytes.
bool HasArgs(const ComponentParameters* p, int n) { return p->paramSize >= n * (int)sizeof(long); }

}  // namespace

// ---------------------------------------------------------------------------
// The Component Manager way

extern "C" ComponentResult IPlugAUEntry(ComponentParameters* params, void* pPlug)
{
  if (!params) return kAudio_ParamError;
  IPlugAU* plug = static_cast<IPlugAU*>(pPlug);
  const SInt16 what = params->what;
  // params[0] is the instance the call is for. On open, this is the instance whose storage
  // receives the new plug-in.
  auto ci = reinterpret_cast<ComponentInstance>(params->params[0]);

  switch (what)
  {
    case kComponentOpenSelect:
    {
      IPlugAU* created = nullptr;
      try
      {
        created = CreateAUPlugin(nullptr);
      }
      catch (...)
      {
        return memFullErr;  // nothing may pass back into the platform's C code
      }
      // The host is identified and unfilled presets are dropped before the instance's storage is
      // set. Until the storage is set, every selector past the first switch answers
      // badComponentInstance. DropUnusedPresets also moves the current preset index back to 0 when
      // it points past the remaining entries.
      created->IdentifyHost();
      created->DropUnusedPresets();
      created->SetComponentInstance(ci);
      SetComponentInstanceStorage(ci, reinterpret_cast<Handle>(created));
      return noErr;
    }
    case kComponentCloseSelect:
      // null after a failed open
      if (plug) plug->DisposeAfterEditorViews([](void* p) { delete static_cast<IPlugAU*>(p); }, plug);
      return noErr;
    case kComponentVersionSelect:
      // The packed form is returned, for example 0x10100 rather than 10100.
      return plug ? plug->GetEffectVersion(false) : badComponentInstance;
    case kComponentCanDoSelect:
    {
      // Argument 0 is the selector being asked about, and a call without it asks about 0. Each
      // selector listed has a case in this switch or the one below, so the answer matches what the
      // entry dispatches.
      switch (HasArgs(params, 1) ? Arg<SInt16>(params, 0) : 0)
      {
        case kComponentOpenSelect: case kComponentCloseSelect: case kComponentVersionSelect:
        case kComponentCanDoSelect: case kAudioUnitInitializeSelect: case kAudioUnitUninitializeSelect:
        case kAudioUnitGetPropertyInfoSelect: case kAudioUnitGetPropertySelect: case kAudioUnitSetPropertySelect:
        case kAudioUnitGetParameterSelect: case kAudioUnitSetParameterSelect: case kAudioUnitResetSelect:
        case kAudioUnitAddPropertyListenerSelect: case kAudioUnitRemovePropertyListenerSelect:
        case kAudioUnitRenderSelect: case kAudioUnitAddRenderNotifySelect: case kAudioUnitRemoveRenderNotifySelect:
        case kAudioUnitScheduleParametersSelect: case kAudioUnitRemovePropertyListenerWithUserDataSelect:
          return 1;
        default:
          return 0;
      }
    }
    default:
      break;
  }

  // Open, close, version and can-do are answered above. Every selector from here on needs the
  // plug-in stored at open.
  if (!plug) return badComponentInstance;
  switch (what)
  {
    case kAudioUnitInitializeSelect:
      return plug->DoInitialize();
    case kAudioUnitUninitializeSelect:
      return plug->DoUninitialize();
    case kAudioUnitGetPropertyInfoSelect:
    {
      // A null data pointer makes DoGetProperty report only the size and writability. The host's
      // out pointers are written only on success, and only when they are not null.
      if (!HasArgs(params, 5)) return kAudio_ParamError;
      UInt32 size = 0;
      Boolean writable = false;
      OSStatus status = plug->DoGetProperty(Arg<UInt32>(params, 0), Arg<UInt32>(params, 1), Arg<UInt32>(params, 2),
                                            nullptr, &size, &writable);
      if (status != noErr) return status;
      if (UInt32* outSize = Arg<UInt32*>(params, 3)) *outSize = size;
      if (Boolean* outWritable = Arg<Boolean*>(params, 4)) *outWritable = writable;
      return noErr;
    }
    case kAudioUnitGetPropertySelect:
      if (!HasArgs(params, 5)) return kAudio_ParamError;
      // Null is passed where the info call asks for writability.
      return plug->DoGetProperty(Arg<UInt32>(params, 0), Arg<UInt32>(params, 1), Arg<UInt32>(params, 2),
                                 Arg<void*>(params, 3), Arg<UInt32*>(params, 4), nullptr);
    case kAudioUnitSetPropertySelect:
      if (!HasArgs(params, 5)) return kAudio_ParamError;
      return plug->DoSetProperty(Arg<UInt32>(params, 0), Arg<UInt32>(params, 1), Arg<UInt32>(params, 2),
                                 Arg<const void*>(params, 3), Arg<UInt32>(params, 4));
    case kAudioUnitGetParameterSelect:
      if (!HasArgs(params, 4)) return kAudio_ParamError;
      return plug->DoGetParameter(Arg<UInt32>(params, 0), Arg<UInt32>(params, 1), Arg<UInt32>(params, 2),
                                  Arg<Float32*>(params, 3));
    case kAudioUnitSetParameterSelect:
      if (!HasArgs(params, 5)) return kAudio_ParamError;
      // The fourth argument is read as a Float32 value, where the get selector reads a Float32
      // pointer.
      return plug->DoSetParameter(Arg<UInt32>(params, 0), Arg<UInt32>(params, 1), Arg<UInt32>(params, 2),
                                  Arg<Float32>(params, 3));
    case kAudioUnitResetSelect:
      return plug->DoReset();
    case kAudioUnitAddPropertyListenerSelect:
      if (!HasArgs(params, 3)) return kAudio_ParamError;
      return plug->DoAddPropertyListener(Arg<UInt32>(params, 0), Arg<AudioUnitPropertyListenerProc>(params, 1),
                                         Arg<void*>(params, 2));
    case kAudioUnitRemovePropertyListenerSelect:
      if (!HasArgs(params, 2)) return kAudio_ParamError;
      // Both remove selectors reach one method. The plain one passes null user data with false,
      // and the other passes its third argument with true, which tells the two forms apart.
      return plug->DoRemovePropertyListener(Arg<UInt32>(params, 0), Arg<AudioUnitPropertyListenerProc>(params, 1),
                                            nullptr, false);
    case kAudioUnitRemovePropertyListenerWithUserDataSelect:
      if (!HasArgs(params, 3)) return kAudio_ParamError;
      return plug->DoRemovePropertyListener(Arg<UInt32>(params, 0), Arg<AudioUnitPropertyListenerProc>(params, 1),
                                            Arg<void*>(params, 2), true);
    case kAudioUnitRenderSelect:
      if (!HasArgs(params, 5)) return kAudio_ParamError;
      // The arguments go in AudioUnitRender's order: action flags, timestamp, bus, frame count and
      // buffer list.
      return plug->DoRender(Arg<AudioUnitRenderActionFlags*>(params, 0), Arg<const AudioTimeStamp*>(params, 1),
                            Arg<UInt32>(params, 2), Arg<UInt32>(params, 3), Arg<AudioBufferList*>(params, 4));
    case kAudioUnitAddRenderNotifySelect:
      if (!HasArgs(params, 2)) return kAudio_ParamError;
      return plug->DoAddRenderNotify(Arg<AURenderCallback>(params, 0), Arg<void*>(params, 1));
    case kAudioUnitRemoveRenderNotifySelect:
      if (!HasArgs(params, 2)) return kAudio_ParamError;
      return plug->DoRemoveRenderNotify(Arg<AURenderCallback>(params, 0), Arg<void*>(params, 1));
    case kAudioUnitScheduleParametersSelect:
      if (!HasArgs(params, 2)) return kAudio_ParamError;
      return plug->DoScheduleParameters(Arg<const AudioUnitParameterEvent*>(params, 0), Arg<UInt32>(params, 1));
    default:
      // Any selector without a case here answers badComponentSelector.
      return badComponentSelector;
  }
}

// The Carbon view component: its storage is a small record of the open view,
// which never holds an editor (see the create selector).
namespace {
// The record holds nothing. Its allocation only marks an open view, and close deletes it.
struct CarbonViewRecord
{
};
}  // namespace

extern "C" ComponentResult IPlugAUCarbonViewEntry(ComponentParameters* params, void* pView)
{
  if (!params) return kAudio_ParamError;
  auto* view = static_cast<CarbonViewRecord*>(pView);
  auto ci = reinterpret_cast<ComponentInstance>(params->params[0]);
  switch (params->what)
  {
    case kComponentOpenSelect:
    {
      // With nothrow, a failed allocation returns memFullErr instead of an exception crossing into
      // the platform's C code.
      auto* record = new (std::nothrow) CarbonViewRecord{};
      if (!record) return memFullErr;
      SetComponentInstanceStorage(ci, reinterpret_cast<Handle>(record));
      return noErr;
    }
    case kComponentCloseSelect:
    {
      // Deleting a null pointer does nothing, so a close with no stored record still returns
      // noErr.
      delete view;
      return noErr;
    }
    case kAudioUnitCarbonViewCreateSelect:
      // The editor exists only as a Cocoa view (kAudioUnitProperty_CocoaUI):
      // there is nothing to place in a Carbon window. Answering success
      // would leave the host with an empty window; the refusal makes it take
      // the Cocoa view instead.
      return badComponentSelector;
    default:
      // Every selector other than open, close and create is refused the same way create is.
      return badComponentSelector;
  }
}
