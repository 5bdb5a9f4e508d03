/*
 * Wraps the plug-in base as an Audio Unit. The static Method* entry points recover the instance
 * with FromBlock and forward to the Do* methods. Property reads and writes run under the plug-in
 * mutex. A write collects its change notices in a HostNotices, and those are told to listeners
 * only after the mutex is released. The render setup (connection, input callback, host callbacks)
 * sits behind a separate render lock, which DoRender holds only long enough to copy it. Property
 * listeners and render notifications live in CallbackLists: callers walk a published copy without
 * a lock, while a removal waits until the calls already under way have finished. DoRender pulls
 * input, converts float to double, runs ProcessDoubleBlock and converts the result back.
 */
#include "IPlugAU.h"

#include "IGraphics.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include <pthread.h>

namespace {

// Copies a fixed-size answer; a size question (data null) gets only the size.
template <class T>
OSStatus Answer(void* data, UInt32* ioSize, const T& value)
{
  // A null data pointer is a size query, so only *ioSize is written and the call succeeds.
  if (data)
  {
    // A buffer that is too small is refused before anything is copied. For example, a 4-byte
    // buffer asked to hold a Float64 returns kAudioUnitErr_InvalidPropertyValue.
    if (*ioSize < sizeof(T)) return kAudioUnitErr_InvalidPropertyValue;
    std::memcpy(data, &value, sizeof(T));
  }
  *ioSize = sizeof(T);
  return noErr;
}

// Copies a fixed-size value out of host data. It fails on null data or on a size shorter than T,
// and any bytes past sizeof(T) are ignored. Callers map a false result to
// kAudioUnitErr_InvalidPropertyValue.
template <class T>
bool Read(const void* data, UInt32 size, T* out)
{
  if (!data || size < sizeof(T)) return false;
  std::memcpy(out, data, sizeof(T));
  return true;
}

// A null pointer becomes an empty string. The caller owns the returned reference, which is null if
// the text is not valid UTF-8.
CFStringRef NewString(const char* text)
{
  return CFStringCreateWithCString(nullptr, text ? text : "", kCFStringEncodingUTF8);
}

// True for the input and output scopes only. The global scope and every other scope give false.
bool IsIOScope(AudioUnitScope scope) { return scope == kAudioUnitScope_Input || scope == kAudioUnitScope_Output; }

}  // namespace

// ---------------------------------------------------------------------------
// Lists of the host's callbacks, called without a lock

namespace {

// The entries this thread is calling now, innermost first: a removal made
// from inside a callback does not wait for the calls of its own thread. The
// frames live on the callers' stacks; the thread's pointer to them is the
// thread's value of a key made on a host thread before any list exists.
// Reading and setting the value of an existing key allocates nothing, so
// the audio thread may call through it; a compiler's thread_local would not
// do on macOS, where a thread's block of them is allocated at its first use.
struct CallFrame
{
  // Identifies the running list entry by address only, so that WaitForCalls can count this
  // thread's own calls into it.
  const void* entry;
  // The frame of the enclosing callback call on the same thread, or null at the outermost call.
  const CallFrame* outer;
};

struct CallingKey
{
  pthread_key_t key;
  // False when key creation failed. CallingNow then always answers null and SetCallingNow does
  // nothing.
  bool made;
};

const CallingKey& Calling()
{
  // A function-local static, so the key is created once, with C++ guaranteeing a single
  // initialisation even when threads race to it.
  static const CallingKey calling = [] {
    CallingKey k{};
    // No destructor is registered, because the values point at stack frames that the key must
    // never free.
    k.made = pthread_key_create(&k.key, nullptr) == 0;
    if (!k.made)
      std::fprintf(stderr, "Audio Unit: no thread key is left; a host callback that removes itself may hang\n");
    return k;
  }();
  return calling;
}

// Returns the innermost frame this thread is inside, or null outside any callback.
const CallFrame* CallingNow()
{
  const CallingKey& k = Calling();
  return k.made ? static_cast<const CallFrame*>(pthread_getspecific(k.key)) : nullptr;
}

// Without a key the frames are never recorded. A removal made from inside its own callback then
// counts no own calls and can wait on itself.
void SetCallingNow(const CallFrame* frame)
{
  const CallingKey& k = Calling();
  if (k.made) pthread_setspecific(k.key, frame);
}

}  // namespace

// A seam for tests: a program that defines (and exports) it hears when a
// removal begins to wait for a call under way on another thread. A host
// defines none.
extern "C" __attribute__((weak, visibility("default"))) void IPlugAURemovalWaits();

template <class T>
IPlugAU::CallbackList<T>::CallbackList()
{
  // Forces the key into existence during construction, so the audio thread only ever reads or sets
  // an existing key.
  Calling();  // made here, on a host thread, before any call
}

template <class T>
IPlugAU::CallbackList<T>::~CallbackList()
{
  // Frees the published copy with its entries, every retired copy and every removed entry. No
  // Caller of this list may still exist at this point.
  if (std::vector<Entry*>* current = mCurrent.load())
  {
    for (Entry* e : *current) delete e;
    delete current;
  }
  for (std::vector<Entry*>* old : mRetired) delete old;
  for (Entry* e : mRetiredEntries) delete e;
}

template <class T>
bool IPlugAU::CallbackList<T>::Add(const T& item)
{
  // Writers serialise on mWriteLock, while callers never take it.
  std::lock_guard<std::mutex> g(mWriteLock);
  Entry* entry = nullptr;
  std::vector<Entry*>* next = nullptr;
  try
  {
    // Reserved first, so that the push_back after the pointer swap cannot throw once the new copy
    // is published.
    mRetired.reserve(mRetired.size() + 1);  // so that retiring cannot fail below
    entry = new Entry{item};
    const std::vector<Entry*>* current = mCurrent.load();
    // Copy-on-write: the new copy holds the old entry pointers plus the new one. A Caller still
    // walking the old copy sees a list that never changes under it.
    next = current ? new std::vector<Entry*>(*current) : new std::vector<Entry*>();
    next->push_back(entry);
  }
  catch (const std::bad_alloc&)
  {
    // On failure nothing has been published, so the list stays as it was.
    delete entry;
    delete next;
    return false;
  }
  // The exchange publishes the new copy in one step. The old copy is retired instead of deleted,
  // since a Caller may still be iterating it.
  if (std::vector<Entry*>* old = mCurrent.exchange(next)) mRetired.push_back(old);
  // Frees retired memory only if no Caller is counted at this moment. Otherwise the memory waits
  // for a later Add or Remove.
  FreeRetired();
  return true;
}

// Returns false only when an allocation fails. A removal that matches nothing still succeeds.
template <class T>
template <class Match>
bool IPlugAU::CallbackList<T>::Remove(Match match)
{
  std::vector<Entry*> removed, waitFor;
  {
    // Counted as a caller: nothing retired is freed, the removed entries
    // included, until the wait below is over.
    Caller hold(*this);
    {
      // Serialises this removal with Add and with other removals. Callers are not held up.
      std::lock_guard<std::mutex> g(mWriteLock);
      std::vector<Entry*>* next = nullptr;
      try
      {
        const std::vector<Entry*>* current = mCurrent.load();
        // current is null until the first Add, and then nothing can match.
        if (current)
          for (Entry* e : *current)
            if (match(e->item)) removed.push_back(e);
        // Entries an earlier removal took out may still be called on other
        // threads: this removal, too, returns only once those calls are done.
        for (Entry* e : mRetiredEntries)
          if (match(e->item)) waitFor.push_back(e);
        // Reserved so that the push_back into waitFor below cannot throw after entries have been
        // marked removed.
        waitFor.reserve(waitFor.size() + removed.size());
        // When nothing in the current list matches, no new copy is built, but matching entries
        // retired earlier are still waited for.
        if (!removed.empty())
        {
          mRetired.reserve(mRetired.size() + 1);
          mRetiredEntries.reserve(mRetiredEntries.size() + removed.size());
          next = new std::vector<Entry*>();
          // current is non-null here because removed is non-empty. The reservation is the number
          // of entries that survive.
          next->reserve(current->size() - removed.size());
          for (Entry* e : *current)
            if (!match(e->item)) next->push_back(e);
        }
      }
      catch (const std::bad_alloc&)
      {
        // The failure happens before any entry is marked or any copy is published, so the list is
        // unchanged.
        delete next;
        return false;
      }
      for (Entry* e : removed)
      {
        // Marks the entry removed, so that ForEach skips it for any call that has not yet read the
        // mark.
        e->removed.store(true);  // callers that have not begun skip it from now on
        mRetiredEntries.push_back(e);
        waitFor.push_back(e);
      }
      // next stays null when nothing matched, and then the published copy is kept.
      if (next)
        if (std::vector<Entry*>* old = mCurrent.exchange(next)) mRetired.push_back(old);
    }
    // Without the write lock: a callback under way may change the list.
    for (Entry* e : waitFor) WaitForCalls(e);
  }
  // The Caller hold is released by now, so mCallers may reach zero and FreeRetired can reclaim the
  // removed entries.
  std::lock_guard<std::mutex> g(mWriteLock);
  FreeRetired();
  return true;
}

template <class T>
void IPlugAU::CallbackList<T>::WaitForCalls(Entry* entry)
{
  // Counts how many of this thread's own frames are inside this entry. A listener that removes
  // itself from within its own call gives own = 1, and the loop then waits only for the calls on
  // other threads.
  int own = 0;
  for (const CallFrame* f = CallingNow(); f; f = f->outer)
    if (f->entry == entry) ++own;
  // Calls parked here are not waited for by other removals of the entry, so
  // two callbacks that remove themselves on two threads do not wait for
  // each other.
  entry->parked.fetch_add(own);
  // A host thread waits, for as long as the host's callback takes to
  // return; callers never wait for it.
  for (unsigned round = 0; entry->calls.load() > entry->parked.load(); ++round)
  {
    // The test hook is told once, and only when there is actually something to wait for.
    if (round == 0 && IPlugAURemovalWaits) IPlugAURemovalWaits();
    // The first 64 rounds only yield, which suits short callbacks. After that each round sleeps
    // 100 microseconds.
    if (round < 64)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  // Removes this thread's parked count again, so later removals see the entry's own calls as
  // ordinary calls.
  entry->parked.fetch_sub(own);
}

template <class T>
void IPlugAU::CallbackList<T>::FreeRetired()
{
  // A caller counts itself in before it loads the pointer, so once no caller
  // is counted every later one sees the current copy: the replaced copies
  // and the removed entries are no one's any more. Otherwise they wait for a
  // later change.
  if (mCallers.load() != 0) return;
  // Both retired copies and removed entries are freed together, because a Caller may hold an old
  // copy that still points at removed entries.
  for (std::vector<Entry*>* old : mRetired) delete old;
  mRetired.clear();
  for (Entry* e : mRetiredEntries) delete e;
  mRetiredEntries.clear();
}

template <class T>
IPlugAU::CallbackList<T>::Caller::Caller(const CallbackList& list) : mList(list)
{
  // The count is raised before the pointer is loaded. Both are sequentially consistent atomics,
  // and FreeRetired relies on that order.
  mList.mCallers.fetch_add(1);
  mItems = mList.mCurrent.load();
}

template <class T>
IPlugAU::CallbackList<T>::Caller::~Caller()
{
  // Nothing is freed here. The memory this Caller kept alive is reclaimed by the next Add or
  // Remove.
  mList.mCallers.fetch_sub(1);
}

template <class T>
template <class Call>
void IPlugAU::CallbackList<T>::Caller::ForEach(Call call) const
{
  // A list that has never had an entry has no copy to walk.
  if (!mItems) return;
  for (Entry* e : *mItems)
  {
    // Counted before the removed mark is read: a removal either sees this
    // call and waits for it, or has marked the entry before it is read here.
    e->calls.fetch_add(1);
    // An entry removed after this Caller loaded its copy is skipped from now on, but it is still
    // counted so a removal waits for the check.
    if (!e->removed.load())
    {
      // Pushes this entry onto the thread's call stack before running the callback, so a removal
      // from inside the callback can find it.
      const CallFrame frame{e, CallingNow()};
      SetCallingNow(&frame);
      call(e->item);
      // Restores the enclosing frame, so nested ForEach calls unwind in order.
      SetCallingNow(frame.outer);
    }
    // Once the count drops, a removal waiting on this entry may go on.
    e->calls.fetch_sub(1);
  }
}

IPlugAU::IPlugAU(HostInstanceInfo instanceInfo, int nParams, const char* channelIOStr, int nPresets,
                 const char* effectName, const char* productName, const char* mfrName, int vendorVersion,
                 int uniqueID, int mfrID, int latency, bool plugDoesMidi, bool plugDoesChunks, bool plugIsInst,
                 int plugScChans)
  : IPlugBase(instanceInfo, nParams, channelIOStr, nPresets, effectName, productName, mfrName, vendorVersion,
              uniqueID, mfrID, latency, plugDoesMidi, plugDoesChunks, plugIsInst, plugScChans),
    mBundleID(instanceInfo.bundleID.Get(), 64), mCocoaViewFactoryClassName(instanceInfo.cocoaViewFactoryClassName.Get(), 64)
{
  // Start with the widest layout the plug-in offers (stereo for "1-1 2-2").
  mInChannels = NInChannels() > kMaxChannels ? kMaxChannels : NInChannels();
  // The channel counts are clamped to kMaxChannels, so that the fixed-size buffer arrays and the
  // input buffer list in DoRender always fit.
  mOutChannels = NOutChannels() > kMaxChannels ? kMaxChannels : NOutChannels();
  // The buffers are allocated before any host call, sized for the default mMaxFrames.
  AllocateBuffers();
}

IPlugAU::~IPlugAU()
{
  // Releases the factory preset names created by EnsureFactoryPresets, and the host preset name
  // this plug-in retained.
  for (AUPreset& p : mFactoryPresets)
    if (p.presetName) CFRelease(p.presetName);
  if (mUserPresetName) CFRelease(mUserPresetName);
}

void IPlugAU::AllocateBuffers()
{
  // Each of the four sample buffers holds kMaxChannels planes of mMaxFrames samples, and channel c
  // starts at c * mMaxFrames. With 512 frames, channel 2 starts at index 1024.
  const size_t n = mMaxFrames;
  mInFloat.assign(kMaxChannels * n, 0.0f);
  mOutFloat.assign(kMaxChannels * n, 0.0f);
  mInDouble.assign(kMaxChannels * n, 0.0);
  mOutDouble.assign(kMaxChannels * n, 0.0);
  // mSilence feeds inputs the host does not supply, and mDiscard takes outputs beyond
  // mOutChannels.
  mSilence.assign(n, 0.0);
  mDiscard.assign(n, 0.0);
}

void IPlugAU::IdentifyHost()
{
  CFBundleRef main = CFBundleGetMainBundle();
  CFStringRef id = main ? CFBundleGetIdentifier(main) : nullptr;
  char text[256] = "";
  // The buffer is cleared if conversion fails, so an unnamed host is known by an empty string.
  if (id && !CFStringGetCString(id, text, sizeof text, kCFStringEncodingUTF8)) text[0] = '\0';
  // A few hosts by their identifiers; any other host is known by its
  // identifier itself.
  static const struct { const char* id; const char* name; } kHosts[] = {
    {"com.apple.logic10", "logic"},          {"com.apple.logic.pro", "logic"},
    {"com.apple.garageband10", "garageband"}, {"com.apple.audio.aulab", "aulab"},
    {"com.ableton.live", "live"},            {"com.avid.protools", "protools"},
    {"com.steinberg.cubase", "cubase"},       {"com.cockos.reaper", "reaper"},
    {"com.presonus.studioone", "studio one"}, {"com.bitwig.BitwigStudio", "bitwig"},
  };
  const char* name = text;
  for (const auto& h : kHosts)
    if (!std::strncmp(text, h.id, std::strlen(h.id))) name = h.name;
  SetHostName(name);
}

// The Cocoa views exist only in a component built with Cocoa; elsewhere
// there are none to close.
__attribute__((weak)) void CloseEditorViews(IGraphics* editor, void (*then)(void*), void* thenArg);

void IPlugAU::DisposeAfterEditorViews(void (*destroy)(void*), void* arg)
{
  IGraphics* gui = GetGUI();
  // When there is an editor and the weak CloseEditorViews is linked in, destroy is handed to it
  // instead of being called here.
  if (gui && CloseEditorViews)
    CloseEditorViews(gui, destroy, arg);
  else
    destroy(arg);
}

// The host is offered an editor only when the plug-in has created a GUI.
bool IPlugAU::HasEditorForHost() const { return GetGUI() != nullptr; }

void IPlugAU::EnsureFactoryPresets()
{
  // The list is rebuilt only when the preset count differs. While the count matches, the names
  // created earlier are kept.
  if (mFactoryPresets.size() == (size_t)NPresets()) return;
  for (AUPreset& p : mFactoryPresets) CFRelease(p.presetName);
  mFactoryPresets.clear();
  // Preset numbers are the indices 0 to NPresets()-1. Each name is a new string that the list
  // owns.
  for (int i = 0; i < NPresets(); ++i) mFactoryPresets.push_back({i, NewString(GetPresetName(i))});
}

// ---------------------------------------------------------------------------
// Initialise, reset

OSStatus IPlugAU::DoInitialize()
{
  ScopedLock lock(Mutex());
  // A second initialise does nothing and succeeds.
  if (IsInitialized()) return noErr;
  // The current channel counts must form a layout the plug-in offers, or initialisation is
  // refused.
  if (!LegalIO(mInChannels, mOutChannels)) return badComponentSelector;
  // Published with release ordering, because DoRender tests IsInitialized on the audio thread
  // without the mutex.
  mInitialized.store(true, std::memory_order_release);
  NotifyAllParams(kSourceAUInit);
  // Parameters are pushed before activation, so the plug-in starts from the current values.
  OnActivate(true);
  return noErr;
}

OSStatus IPlugAU::DoUninitialize()
{
  ScopedLock lock(Mutex());
  // Rendering is refused from this store on, before the plug-in hears that it is deactivated.
  mInitialized.store(false, std::memory_order_release);
  OnActivate(false);
  return noErr;
}

OSStatus IPlugAU::DoReset()
{
  ScopedLock lock(Mutex());
  // Clears processing state only. Format, parameters and buffers stay as they are.
  ResetProcessing();
  return noErr;
}

// ---------------------------------------------------------------------------
// Properties

OSStatus IPlugAU::GetIdentityProperty(AudioUnitPropertyID id, void* data, UInt32* ioSize, Boolean* writable,
                                      bool* handled)
{
  *handled = true;
  switch (id)
  {
    case kAudioUnitProperty_ClassInfo:
    {
      // Writable, because ApplyProperty accepts a dictionary to import.
      if (writable) *writable = true;
      if (data)
      {
        // The size is checked before exporting, so no dictionary is created and then left
        // unreturned.
        if (*ioSize < sizeof(CFPropertyListRef)) return kAudioUnitErr_InvalidPropertyValue;
        OSStatus status = ExportClassInfo(static_cast<CFPropertyListRef*>(data));
        if (status != noErr) return status;
      }
      *ioSize = sizeof(CFPropertyListRef);
      return noErr;
    }
    case kAudioUnitProperty_CocoaUI:
    {
      SInt32 version = 0;
      // The Cocoa view is offered only with an editor and on a system whose Gestalt version is at
      // least 0x1050.
      if (!HasEditorForHost() || Gestalt(gestaltSystemVersion, &version) != noErr || version < 0x1050)
        return kAudioUnitErr_InvalidProperty;
      if (writable) *writable = false;
      if (data)
      {
        if (*ioSize < sizeof(AudioUnitCocoaViewInfo)) return kAudioUnitErr_InvalidPropertyValue;
        CFStringRef bundleID = NewString(GetBundleID());
        CFBundleRef bundle = bundleID ? CFBundleGetBundleWithIdentifier(bundleID) : nullptr;
        if (bundleID) CFRelease(bundleID);
        // When the bundle is not found by its identifier, the view cannot be located and the
        // property is reported as absent.
        if (!bundle) return kAudioUnitErr_InvalidProperty;  // not loaded from its bundle
        AudioUnitCocoaViewInfo info;
        // The host receives a copied bundle URL and a newly created class-name string, and takes
        // both references.
        info.mCocoaAUViewBundleLocation = CFBundleCopyBundleURL(bundle);
        info.mCocoaAUViewClass[0] = NewString(GetCocoaViewFactoryClassName());
        std::memcpy(data, &info, sizeof info);
      }
      *ioSize = sizeof(AudioUnitCocoaViewInfo);
      return noErr;
    }
    case kAudioUnitProperty_GetUIComponentList:
    {
      if (!HasEditorForHost()) return kAudioUnitErr_InvalidProperty;
      if (writable) *writable = false;
      // Describes a view component by the plug-in's unique and manufacturer IDs, with zero flags.
      ComponentDescription cd = {kAudioUnitCarbonViewComponentType, (OSType)GetUniqueID(), (OSType)GetMfrID(), 0, 0};
      return Answer(data, ioSize, cd);
    }
    case kIPlugAUPluginPointerProperty:
    {
      if (writable) *writable = false;
      // Hands out this instance's address, so that code in the same process can reach the IPlugAU
      // object.
      IPlugAU* self = this;
      return Answer(data, ioSize, self);
    }
    default:
      *handled = false;
      return kAudioUnitErr_InvalidProperty;
  }
}

OSStatus IPlugAU::DoGetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                                UInt32* ioSize, Boolean* writable)
{
  // Every path writes *ioSize, so a null ioSize is refused up front.
  if (!ioSize) return kAudio_ParamError;
  ScopedLock lock(Mutex());
  bool handled = false;
  // Identity properties are answered first. Only when handled stays false does the switch below
  // run.
  OSStatus status = GetIdentityProperty(id, data, ioSize, writable, &handled);
  if (handled) return status;

  // Read-only by default. Each case that ApplyProperty accepts sets writable back to true.
  if (writable) *writable = false;
  const bool global = scope == kAudioUnitScope_Global;
  switch (id)
  {
    case kAudioUnitProperty_MakeConnection:
    {
      if (scope != kAudioUnitScope_Input || element != 0) return kAudioUnitErr_InvalidScope;
      if (writable) *writable = true;
      // The render lock is needed because ApplyProperty writes these fields and DoRender copies
      // them from another thread.
      std::lock_guard<std::mutex> g(mRenderLock);
      return Answer(data, ioSize, mRenderSetup.connection);
    }
    case kAudioUnitProperty_SampleRate:
    {
      // The rate may be asked in the global, input or output scope. The element is checked only
      // for the input and output scopes.
      if (!global && !IsIOScope(scope)) return kAudioUnitErr_InvalidScope;
      if (!global && element != 0) return kAudioUnitErr_InvalidElement;
      if (writable) *writable = true;
      Float64 rate = GetSampleRate();
      return Answer(data, ioSize, rate);
    }
    case kAudioUnitProperty_ParameterList:
    {
      // Parameter IDs are simply the indices. Three parameters give IDs 0, 1 and 2 in 12 bytes,
      // while any non-global scope lists none.
      const UInt32 n = global ? (UInt32)NParams() : 0;
      if (data)
      {
        if (*ioSize < n * sizeof(AudioUnitParameterID)) return kAudioUnitErr_InvalidPropertyValue;
        auto* ids = static_cast<AudioUnitParameterID*>(data);
        for (UInt32 i = 0; i < n; ++i) ids[i] = i;
      }
      *ioSize = n * (UInt32)sizeof(AudioUnitParameterID);
      return noErr;
    }
    case kAudioUnitProperty_ParameterInfo:
    {
      if (!global) return kAudioUnitErr_InvalidScope;
      PlugParam* p = GetParam((int)element);
      // IDs above the int range are refused, since the (int) cast above would turn them negative.
      if (!p || element > 0x7FFFFFFFu) return kAudioUnitErr_InvalidParameter;
      // A size query is answered without building the info or creating a string.
      if (!data)
      {
        *ioSize = sizeof(AudioUnitParameterInfo);
        return noErr;
      }
      if (*ioSize < sizeof(AudioUnitParameterInfo)) return kAudioUnitErr_InvalidPropertyValue;
      AudioUnitParameterInfo info;
      std::memset(&info, 0, sizeof info);
      // The name is truncated to the fixed C field. The full name travels in cfNameString.
      std::snprintf(info.name, sizeof info.name, "%s", p->GetName());
      info.cfNameString = NewString(p->GetName());
      // The CFNameRelease flag hands ownership of cfNameString to the host.
      info.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable |
                   kAudioUnitParameterFlag_HasCFNameString | kAudioUnitParameterFlag_CFNameRelease;
      // Only boolean parameters get a distinct unit and value strings. Every other type is
      // reported as generic.
      if (p->GetType() == PlugParam::kTypeBool)
      {
        info.unit = kAudioUnitParameterUnit_Boolean;
        info.flags |= kAudioUnitParameterFlag_ValuesHaveStrings;
      }
      else
      {
        info.unit = kAudioUnitParameterUnit_Generic;
      }
      info.minValue = (Float32)p->GetMin();
      info.maxValue = (Float32)p->GetMax();
      info.defaultValue = (Float32)p->GetDefault();
      std::memcpy(data, &info, sizeof info);
      *ioSize = sizeof info;
      return noErr;
    }
    case kAudioUnitProperty_StreamFormat:
    {
      if (!IsIOScope(scope)) return kAudioUnitErr_InvalidScope;
      if (element != 0) return kAudioUnitErr_InvalidElement;
      if (writable) *writable = true;
      // Reports the current channel count of the scope asked. The format is always 32-bit native
      // float, non-interleaved, with one buffer per channel.
      const UInt32 channels = (UInt32)(scope == kAudioUnitScope_Input ? mInChannels : mOutChannels);
      AudioStreamBasicDescription f = {};
      f.mSampleRate = GetSampleRate();
      f.mFormatID = kAudioFormatLinearPCM;
      f.mFormatFlags = kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved;
      f.mBytesPerPacket = sizeof(Float32);
      f.mFramesPerPacket = 1;
      f.mBytesPerFrame = sizeof(Float32);
      f.mChannelsPerFrame = channels;
      f.mBitsPerChannel = 32;
      return Answer(data, ioSize, f);
    }
    case kAudioUnitProperty_ElementCount:
    {
      if (!global && !IsIOScope(scope)) return kAudioUnitErr_InvalidScope;
      // Every scope accepted here reports one element.
      UInt32 count = 1;  // the global element, one input bus, one output bus
      return Answer(data, ioSize, count);
    }
    case kAudioUnitProperty_Latency:
    {
      if (!global) return kAudioUnitErr_InvalidScope;
      // Latency in samples is divided by the rate, so 256 samples at 48000 Hz give about 0.00533
      // s. A zero rate gives 0.
      Float64 seconds = GetSampleRate() > 0.0 ? GetLatency() / GetSampleRate() : 0.0;
      return Answer(data, ioSize, seconds);
    }
    case kAudioUnitProperty_TailTime:
    {
      if (!global) return kAudioUnitErr_InvalidScope;
      Float64 seconds = 0.0;
      return Answer(data, ioSize, seconds);
    }
    case kAudioUnitProperty_SupportedNumChannels:
    {
      if (!global) return kAudioUnitErr_InvalidScope;
      // One AUChannelInfo per offered layout. For example "1-1 2-2" gives two entries of two
      // SInt16 each, 8 bytes in all.
      const UInt32 n = (UInt32)NChannelIO();
      if (data)
      {
        if (*ioSize < n * sizeof(AUChannelInfo)) return kAudioUnitErr_InvalidPropertyValue;
        for (UInt32 i = 0; i < n; ++i)
        {
          int in = 0, out = 0;
          GetChannelIO((int)i, &in, &out);
          AUChannelInfo ci = {(SInt16)in, (SInt16)out};
          std::memcpy(static_cast<char*>(data) + i * sizeof ci, &ci, sizeof ci);
        }
      }
      *ioSize = n * (UInt32)sizeof(AUChannelInfo);
      return noErr;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice:
    {
      if (!global) return kAudioUnitErr_InvalidScope;
      if (element != 0) return kAudioUnitErr_InvalidElement;
      if (writable) *writable = true;
      // The slice limit that AllocateBuffers sized the buffers for, and that DoRender enforces.
      return Answer(data, ioSize, mMaxFrames);
    }
    case kAudioUnitProperty_ParameterValueStrings:
    {
      if (!global) return kAudioUnitErr_InvalidScope;
      PlugParam* p = GetParam((int)element);
      if (!p || element > 0x7FFFFFFFu) return kAudioUnitErr_InvalidParameter;
      // Value strings exist only for boolean parameters: the display of the minimum is the off
      // text and the maximum is the on text.
      if (p->GetType() != PlugParam::kTypeBool) return kAudioUnitErr_InvalidProperty;
      if (data)
      {
        if (*ioSize < sizeof(CFArrayRef)) return kAudioUnitErr_InvalidPropertyValue;
        HeapString off, on;
        p->GetDisplayForHost(p->GetMin(), &off);
        p->GetDisplayForHost(p->GetMax(), &on);
        const void* texts[2] = {NewString(off.Get()), NewString(on.Get())};
        // The array retains both strings through kCFTypeArrayCallBacks, so the local references
        // are released at once. The host owns the array.
        CFArrayRef array = CFArrayCreate(nullptr, texts, 2, &kCFTypeArrayCallBacks);
        CFRelease(texts[0]);
        CFRelease(texts[1]);
        std::memcpy(data, &array, sizeof array);
      }
      *ioSize = sizeof(CFArrayRef);
      return noErr;
    }
    case kAudioUnitProperty_BypassEffect:
    {
      if (!global) return kAudioUnitErr_InvalidScope;
      if (writable) *writable = true;
      UInt32 on = IsBypassed() ? 1 : 0;
      return Answer(data, ioSize, on);
    }
    case kAudioUnitProperty_LastRenderError:
    {
      if (!global) return kAudioUnitErr_InvalidScope;
      // Reading clears it.
      OSStatus err = data ? mLastRenderError.exchange(noErr) : mLastRenderError.load();
      return Answer(data, ioSize, err);
    }
    case kAudioUnitProperty_SetRenderCallback:
    {
      if (scope != kAudioUnitScope_Input || element != 0) return kAudioUnitErr_InvalidScope;
      if (writable) *writable = true;
      std::lock_guard<std::mutex> g(mRenderLock);
      return Answer(data, ioSize, mRenderSetup.inputCallback);
    }
    case kAudioUnitProperty_FactoryPresets:
    {
      if (!global) return kAudioUnitErr_InvalidScope;
      if (data)
      {
        if (*ioSize < sizeof(CFArrayRef)) return kAudioUnitErr_InvalidPropertyValue;
        EnsureFactoryPresets();
        // The array refers to presets this plug-in keeps; it owns none.
        std::vector<const void*> items;
        for (AUPreset& p : mFactoryPresets) items.push_back(&p);
        // With null callbacks the array holds raw pointers into mFactoryPresets. These stay valid
        // only while that vector is not rebuilt.
        CFArrayRef array = CFArrayCreate(nullptr, items.data(), (CFIndex)items.size(), nullptr);
        std::memcpy(data, &array, sizeof array);
      }
      *ioSize = sizeof(CFArrayRef);
      return noErr;
    }
    case kAudioUnitProperty_HostCallbacks:
    {
      if (!global) return kAudioUnitErr_InvalidScope;
      if (writable) *writable = true;
      std::lock_guard<std::mutex> g(mRenderLock);
      return Answer(data, ioSize, mRenderSetup.hostCallbacks);
    }
    case kAudioUnitProperty_CurrentPreset:
    case kAudioUnitProperty_PresentPreset:
    {
      if (!global) return kAudioUnitErr_InvalidScope;
      if (writable) *writable = true;
      // Defaults to number -1 with no name.
      AUPreset preset = {-1, nullptr};
      if (data)
      {
        if (*ioSize < sizeof preset) return kAudioUnitErr_InvalidPropertyValue;  // before any reference is taken
        EnsureFactoryPresets();
        const int idx = GetCurrentPresetIdx();
        // A name set by the host wins over the factory index. An index outside the factory list
        // answers an empty constant name.
        if (mUserPresetName)
          preset.presetName = mUserPresetName;
        else if (idx >= 0 && idx < (int)mFactoryPresets.size())
          preset = mFactoryPresets[(size_t)idx];
        else
          preset.presetName = CFSTR("");
        // The newer property hands out a reference the caller releases; the
        // older one a name that stays with the plug-in.
        if (id == kAudioUnitProperty_PresentPreset) CFRetain(preset.presetName);
      }
      // Answer writes only the size when data is null, so the preset is not copied on a size
      // query.
      return Answer(data, ioSize, preset);
    }
    case kAudioUnitProperty_InPlaceProcessing:
    {
      if (!global) return kAudioUnitErr_InvalidScope;
      if (writable) *writable = true;
      // Answers mInPlace, which ApplyProperty stores as 0 or 1.
      return Answer(data, ioSize, mInPlace);
    }
    case kAudioUnitProperty_ParameterStringFromValue:
    {
      if (!global) return kAudioUnitErr_InvalidScope;
      if (!data)
      {
        *ioSize = sizeof(AudioUnitParameterStringFromValue);
        return noErr;
      }
      AudioUnitParameterStringFromValue q;
      // The host's record is read in full. Its inValue pointer may be null, and then the
      // parameter's current value is displayed.
      if (!Read(data, *ioSize, &q)) return kAudioUnitErr_InvalidPropertyValue;
      PlugParam* p = GetParam((int)q.inParamID);
      if (!p || q.inParamID > 0x7FFFFFFFu) return kAudioUnitErr_InvalidParameter;
      HeapString text;
      p->GetDisplayForHost(q.inValue ? (double)*q.inValue : p->Value(), &text);
      // The caller receives the created string in outString and owns it.
      q.outString = NewString(text.Get());
      std::memcpy(data, &q, sizeof q);
      *ioSize = sizeof q;
      return noErr;
    }
    case kAudioUnitProperty_ParameterValueFromString:
    {
      if (!global) return kAudioUnitErr_InvalidScope;
      if (!data)
      {
        *ioSize = sizeof(AudioUnitParameterValueFromString);
        return noErr;
      }
      AudioUnitParameterValueFromString q;
      // A missing input string is refused before any parameter lookup.
      if (!Read(data, *ioSize, &q) || !q.inString) return kAudioUnitErr_InvalidPropertyValue;
      PlugParam* p = GetParam((int)q.inParamID);
      if (!p || q.inParamID > 0x7FFFFFFFu) return kAudioUnitErr_InvalidParameter;
      char text[128];
      double plain = 0.0;
      // Text longer than 127 UTF-8 bytes fails the conversion and is refused, as is text the
      // parameter cannot parse.
      if (!CFStringGetCString(q.inString, text, sizeof text, kCFStringEncodingUTF8) || !p->ParseDisplay(text, &plain))
        return kAudioUnitErr_InvalidPropertyValue;
      // The parsed plain value is narrowed to Float32 for the host.
      q.outValue = (Float32)plain;
      std::memcpy(data, &q, sizeof q);
      *ioSize = sizeof q;
      return noErr;
    }
    default:
      return kAudioUnitErr_InvalidProperty;
  }
}

OSStatus IPlugAU::SetStreamFormat(AudioUnitScope scope, AudioUnitElement element, const AudioStreamBasicDescription& f,
                                  HostNotices* tell)
{
  // Stream formats exist only on the input and output scopes, element 0.
  if (!IsIOScope(scope)) return kAudioUnitErr_InvalidScope;
  if (element != 0) return kAudioUnitErr_InvalidElement;
  const UInt32 needed = kAudioFormatFlagIsFloat | kAudioFormatFlagIsNonInterleaved;
  // Accepted formats are linear PCM, float, non-interleaved, not big-endian, 32 bits in 4 bytes
  // per frame, 1 to kMaxChannels channels, and a positive finite rate. Anything else is refused
  // before any state changes.
  if (f.mFormatID != kAudioFormatLinearPCM || (f.mFormatFlags & needed) != needed ||
      (f.mFormatFlags & kAudioFormatFlagIsBigEndian) || f.mBitsPerChannel != 32 ||
      f.mBytesPerFrame != sizeof(Float32) || f.mChannelsPerFrame < 1 || f.mChannelsPerFrame > kMaxChannels ||
      !(f.mSampleRate > 0.0) || !std::isfinite(f.mSampleRate))
    return kAudioUnitErr_FormatNotSupported;
  const int n = (int)f.mChannelsPerFrame;
  // Only this scope's channel count is checked against the layouts, with -1 passed for the other
  // side.
  if (scope == kAudioUnitScope_Input ? !LegalIO(n, -1) : !LegalIO(-1, n)) return kAudioUnitErr_FormatNotSupported;
  int& channels = scope == kAudioUnitScope_Input ? mInChannels : mOutChannels;
  const bool rateChanges = f.mSampleRate != GetSampleRate();
  // Buffers and layout stay as they are while the host may be rendering; the
  // render thread reads the channel counts without a lock, so a format the
  // unit already has writes nothing.
  if (IsInitialized() && (channels != n || rateChanges)) return kAudioUnitErr_Initialized;
  // The count is written only when it changes, because the render thread reads it without a lock.
  if (channels != n) channels = n;
  if (rateChanges) SetSampleRate(f.mSampleRate);
  // Any accepted format, even an unchanged one, resets processing.
  ResetProcessing();
  // The rate is the unit's: the other scope's format changed with it.
  if (rateChanges)
  {
    const AudioUnitScope other = scope == kAudioUnitScope_Input ? kAudioUnitScope_Output : kAudioUnitScope_Input;
    // The other scope's format is told here. The format of this scope and its rate are told by
    // ApplyProperty.
    tell->Property(kAudioUnitProperty_StreamFormat, other, 0);
    tell->Property(kAudioUnitProperty_SampleRate, other, 0);
  }
  return noErr;
}

OSStatus IPlugAU::SetMaxFrames(UInt32 frames)
{
  // Zero frames and anything above 1 << 20 (1048576) frames are refused.
  if (frames == 0 || frames > (1u << 20)) return kAudioUnitErr_InvalidPropertyValue;
  if (frames != mMaxFrames)
  {
    // Buffers are resized only while uninitialised, because DoRender indexes them by mMaxFrames.
    // Resending the current count is still accepted.
    if (IsInitialized()) return kAudioUnitErr_Initialized;
    mMaxFrames = frames;
    AllocateBuffers();
  }
  // The block size is set and processing reset on every accepted call, even when the count is
  // unchanged.
  SetBlockSize((int)frames);
  ResetProcessing();
  return noErr;
}

void IPlugAU::HostNotices::Property(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element)
{
  // Notices beyond kMax are dropped without error.
  if (count < kMax) properties[count++] = {id, scope, element};
}

void IPlugAU::Tell(const HostNotices& notices)
{
  // One value-change event goes out per parameter when the whole state changed.
  if (notices.allParams)
    for (int i = 0; i < NParams(); ++i) NotifyParamChange(i, kAudioUnitEvent_ParameterValueChange);
  for (int i = 0; i < notices.count; ++i)
    NotifyPropertyChange(notices.properties[i].id, notices.properties[i].scope, notices.properties[i].element);
}

OSStatus IPlugAU::DoSetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                const void* data, UInt32 size)
{
  HostNotices tell;
  OSStatus status;
  {
    ScopedLock lock(Mutex());
    // ApplyProperty runs under the mutex and only records notices into tell.
    status = ApplyProperty(id, scope, element, data, size, &tell);
  }
  // The host hears of the change only now: a listener may wait for the audio
  // thread, which takes the plug-in mutex for its slot write.
  Tell(tell);
  // A failed write returns its status after Tell has run with whatever notices were recorded.
  return status;
}

OSStatus IPlugAU::ApplyProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                const void* data, UInt32 size, HostNotices* tell)
{
  const bool global = scope == kAudioUnitScope_Global;
  OSStatus status = noErr;
  switch (id)
  {
    case kAudioUnitProperty_ClassInfo:
    {
      CFPropertyListRef dict = nullptr;
      // A null dictionary is refused before it is imported.
      if (!Read(data, size, &dict) || !dict) return kAudioUnitErr_InvalidPropertyValue;
      status = ImportClassInfo(dict);
      if (status != noErr) return status;
      // After an import the state no longer matches a host preset name, so that name is dropped.
      if (mUserPresetName)
      {
        CFRelease(mUserPresetName);
        mUserPresetName = nullptr;
      }
      tell->allParams = true;
      tell->Property(kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0);
      tell->Property(kAudioUnitProperty_CurrentPreset, kAudioUnitScope_Global, 0);
      break;
    }
    case kAudioUnitProperty_MakeConnection:
    {
      if (scope != kAudioUnitScope_Input || element != 0) return kAudioUnitErr_InvalidScope;
      AudioUnitConnection c;
      if (!Read(data, size, &c)) return kAudioUnitErr_InvalidPropertyValue;
      std::lock_guard<std::mutex> g(mRenderLock);
      mRenderSetup.connection = c;
      // The connection and the input callback exclude each other. Setting a source unit clears the
      // callback, while a null source leaves it as it was.
      if (c.sourceAudioUnit) mRenderSetup.inputCallback = {nullptr, nullptr};
      break;
    }
    case kAudioUnitProperty_SetRenderCallback:
    {
      if (scope != kAudioUnitScope_Input || element != 0) return kAudioUnitErr_InvalidScope;
      AURenderCallbackStruct cb;
      if (!Read(data, size, &cb)) return kAudioUnitErr_InvalidPropertyValue;
      std::lock_guard<std::mutex> g(mRenderLock);
      mRenderSetup.inputCallback = cb;
      // A non-null callback clears the connection, so PullInput uses one source only.
      if (cb.inputProc) mRenderSetup.connection = {nullptr, 0, 0};
      break;
    }
    case kAudioUnitProperty_SampleRate:
    {
      Float64 rate = 0.0;
      if (!global && !IsIOScope(scope)) return kAudioUnitErr_InvalidScope;
      if (!Read(data, size, &rate) || !(rate > 0.0) || !std::isfinite(rate)) return kAudioUnitErr_InvalidPropertyValue;
      // While initialised, only the rate the unit already has is accepted.
      if (IsInitialized() && rate != GetSampleRate()) return kAudioUnitErr_Initialized;
      SetSampleRate(rate);
      ResetProcessing();
      // Both stream formats carry the rate, so listeners of each are told.
      tell->Property(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0);
      tell->Property(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0);
      break;
    }
    case kAudioUnitProperty_StreamFormat:
    {
      AudioStreamBasicDescription f;
      if (!Read(data, size, &f)) return kAudioUnitErr_InvalidPropertyValue;
      status = SetStreamFormat(scope, element, f, tell);
      if (status != noErr) return status;
      // The new format carries a rate, so the rate notice is added after the format itself.
      tell->Property(kAudioUnitProperty_SampleRate, scope, element);
      break;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice:
    {
      UInt32 frames = 0;
      if (!global) return kAudioUnitErr_InvalidScope;
      if (element != 0) return kAudioUnitErr_InvalidElement;
      if (!Read(data, size, &frames)) return kAudioUnitErr_InvalidPropertyValue;
      status = SetMaxFrames(frames);
      if (status != noErr) return status;
      break;
    }
    case kAudioUnitProperty_BypassEffect:
    {
      UInt32 on = 0;
      if (!global) return kAudioUnitErr_InvalidScope;
      if (!Read(data, size, &on)) return kAudioUnitErr_InvalidPropertyValue;
      // Stored with release ordering, because DoRender reads it through IsBypassed without the
      // mutex.
      mBypassed.store(on != 0, std::memory_order_release);
      // Reset so that processing resumes from a clean state after a bypass change.
      ResetProcessing();
      break;
    }
    case kAudioUnitProperty_HostCallbacks:
    {
      if (!global) return kAudioUnitErr_InvalidScope;
      if (!data) return kAudioUnitErr_InvalidPropertyValue;
      // Older hosts pass a shorter record; the callbacks they lack stay null.
      HostCallbackInfo info = {};
      // Copies at most the size of the record. For example, a host passing only the first fields
      // leaves the rest zeroed, which means null.
      std::memcpy(&info, data, size < sizeof info ? size : sizeof info);
      std::lock_guard<std::mutex> g(mRenderLock);
      mRenderSetup.hostCallbacks = info;
      break;
    }
    case kAudioUnitProperty_CurrentPreset:
    case kAudioUnitProperty_PresentPreset:
    {
      AUPreset preset;
      if (!global) return kAudioUnitErr_InvalidScope;
      if (!Read(data, size, &preset)) return kAudioUnitErr_InvalidPropertyValue;
      if (preset.presetNumber >= 0)
      {
        // A non-negative number restores that factory preset. An unknown number is refused and the
        // state is left as it was.
        if (!RestorePreset(preset.presetNumber)) return kAudioUnitErr_InvalidPropertyValue;
        if (mUserPresetName) CFRelease(mUserPresetName);
        mUserPresetName = nullptr;
        tell->allParams = true;
      }
      else
      {
        // A preset of the host's own: only its name is ours to keep.
        if (!preset.presetName) return kAudioUnitErr_InvalidPropertyValue;
        // The new name is retained before the old one is released, so the same name object passed
        // twice stays alive.
        CFRetain(preset.presetName);
        if (mUserPresetName) CFRelease(mUserPresetName);
        mUserPresetName = preset.presetName;
      }
      // The sibling preset property is told here. The property actually set is told by the shared
      // notice at the end.
      tell->Property(id == kAudioUnitProperty_PresentPreset ? kAudioUnitProperty_CurrentPreset
                                                            : kAudioUnitProperty_PresentPreset,
                     kAudioUnitScope_Global, 0);
      break;
    }
    case kAudioUnitProperty_InPlaceProcessing:
    {
      UInt32 on = 0;
      if (!global) return kAudioUnitErr_InvalidScope;
      if (!Read(data, size, &on)) return kAudioUnitErr_InvalidPropertyValue;
      // Any non-zero value is stored as 1.
      mInPlace = on ? 1 : 0;
      break;
    }
    default:
    {
      // Known properties that a host may read but not write.
      UInt32 probe = 0;
      Boolean w = false;
      // A size query tells properties that can be read but are not written here, which are
      // answered as not writable, apart from ones unknown altogether.
      if (DoGetProperty(id, scope, element, nullptr, &probe, &w) == noErr) return kAudioUnitErr_PropertyNotWritable;
      return kAudioUnitErr_InvalidProperty;
    }
  }
  // Every successful write tells the listeners of the property itself, after the notices each case
  // added.
  tell->Property(id, scope, element);
  return noErr;
}

// ---------------------------------------------------------------------------
// Parameters

OSStatus IPlugAU::DoGetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                 AudioUnitParameterValue* value)
{
  if (!value) return kAudio_ParamError;
  if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
  if (element != 0) return kAudioUnitErr_InvalidElement;  // the global scope has one element
  ScopedLock lock(Mutex());
  // IDs above the int range are refused instead of being cast negative.
  PlugParam* p = id > 0x7FFFFFFFu ? nullptr : GetParam((int)id);
  if (!p) return kAudioUnitErr_InvalidParameter;
  *value = (AudioUnitParameterValue)p->Value();
  return noErr;
}

OSStatus IPlugAU::DoSetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                 AudioUnitParameterValue value)
{
  if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
  if (element != 0) return kAudioUnitErr_InvalidElement;
  PlugParam* p = id > 0x7FFFFFFFu ? nullptr : GetParam((int)id);
  if (!p) return kAudioUnitErr_InvalidParameter;
  // Audio Unit parameters travel in plain units. A NaN is refused, as every
  // format refuses it.
  if (!SetParameterFromHost((int)id, (double)value, true)) return kAudio_ParamError;
  return noErr;
}

OSStatus IPlugAU::DoScheduleParameters(const AudioUnitParameterEvent* events, UInt32 nEvents)
{
  // A null event array is allowed only with a count of zero.
  if (!events && nEvents) return kAudio_ParamError;
  // Values apply at once: the plug-in has nothing to ramp within a slice.
  // An event of a type not known here carries its value nowhere we know. A
  // refused event (a NaN, say) drops only itself: the events after it still
  // apply, and the first refusal is the answer.
  OSStatus result = noErr;
  for (UInt32 i = 0; i < nEvents; ++i)
  {
    const AudioUnitParameterEvent& e = events[i];
    AudioUnitParameterValue v;
    // A ramp applies its end value at once. For example, a ramp from 0.2 to 0.8 sets 0.8.
    if (e.eventType == kParameterEvent_Immediate)
      v = e.eventValues.immediate.value;
    else if (e.eventType == kParameterEvent_Ramped)
      v = e.eventValues.ramp.endValue;
    else
      continue;
    const OSStatus status = DoSetParameter(e.parameter, e.scope, e.element, v);
    // Keeps the first failure. For example, events that are fine, then a NaN, then a bad ID answer
    // with the NaN's error.
    if (result == noErr) result = status;
  }
  return result;
}

void IPlugAU::NotifyParamChange(int paramIdx, AudioUnitEventType type)
{
  // Without a component instance there is nothing to name in the event, so no notice is sent.
  if (!mCI) return;
  AudioUnitEvent event;
  std::memset(&event, 0, sizeof event);
  event.mEventType = type;
  event.mArgument.mParameter.mAudioUnit = mCI;
  event.mArgument.mParameter.mParameterID = (AudioUnitParameterID)paramIdx;
  event.mArgument.mParameter.mScope = kAudioUnitScope_Global;
  event.mArgument.mParameter.mElement = 0;
  // Sent through AUEventListenerNotify with no sender or object given.
  AUEventListenerNotify(nullptr, nullptr, &event);
}

void IPlugAU::InformHostOfParamChange(int paramIdx, double normalizedValue)
{
  (void)normalizedValue;  // listeners read the value back through GetParameter
  NotifyParamChange(paramIdx, kAudioUnitEvent_ParameterValueChange);
}

void IPlugAU::BeginInformHostOfParamChange(int paramIdx)
{
  NotifyParamChange(paramIdx, kAudioUnitEvent_BeginParameterChangeGesture);
}

void IPlugAU::EndInformHostOfParamChange(int paramIdx)
{
  NotifyParamChange(paramIdx, kAudioUnitEvent_EndParameterChangeGesture);
}

// ---------------------------------------------------------------------------
// Listeners and render notifications

OSStatus IPlugAU::DoAddPropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* userData)
{
  if (!proc) return kAudio_ParamError;
  // An allocation failure in Add is reported as kAudio_MemFullError.
  return mListeners.Add({id, proc, userData}) ? (OSStatus)noErr : (OSStatus)kAudio_MemFullError;
}

OSStatus IPlugAU::DoRemovePropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* userData,
                                           bool matchUserData)
{
  const bool removed = mListeners.Remove([&](const PropertyListener& l) {
    // With matchUserData false, every registration of this proc for this property is removed
    // whatever its userData.
    return l.id == id && l.proc == proc && (!matchUserData || l.userData == userData);
  });
  // Remove fails only on allocation, so removing a listener that was never added succeeds.
  return removed ? (OSStatus)noErr : (OSStatus)kAudio_MemFullError;
}

void IPlugAU::NotifyPropertyChange(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element)
{
  // The list is held as it was when the call began, so a listener may add or
  // remove listeners.
  CallbackList<PropertyListener>::Caller listeners(mListeners);
  listeners.ForEach([&](const PropertyListener& l) {
    // Every listener gets every change, filtered here by property ID only.
    if (l.id == id) l.proc(l.userData, mCI, id, scope, element);
  });
}

OSStatus IPlugAU::DoAddRenderNotify(AURenderCallback proc, void* userData)
{
  if (!proc) return kAudio_ParamError;
  return mRenderNotify.Add({proc, userData}) ? (OSStatus)noErr : (OSStatus)kAudio_MemFullError;
}

OSStatus IPlugAU::DoRemoveRenderNotify(AURenderCallback proc, void* userData)
{
  const bool removed = mRenderNotify.Remove(
    [&](const RenderNotify& n) { return n.proc == proc && n.userData == userData; });
  return removed ? (OSStatus)noErr : (OSStatus)kAudio_MemFullError;
}

void IPlugAU::SetRenderError(OSStatus status)
{
  // Told once per change of the kept status: a host reading it clears it,
  // so the next failure is told again, and a failing stream does not flood
  // the listeners from the audio thread.
  if (mLastRenderError.exchange(status) != status)
    NotifyPropertyChange(kAudioUnitProperty_LastRenderError, kAudioUnitScope_Global, 0);
}

// ---------------------------------------------------------------------------
// Render

void IPlugAU::ReadTransport(TransportInfo* info)
{
  // Uses the callbacks copied for this slice, so no lock is taken on the audio thread.
  const HostCallbackInfo& hc = mBlockHostCallbacks;
  Boolean playing = false, changed = false, recording = false, cycling = false;
  Float64 pos = -1.0, cycleStart = 0.0, cycleEnd = 0.0;
  // Starts as a failure, so that without either transport proc the transport fields are left as
  // they were.
  OSStatus status = -1;
  if (hc.transportStateProc)
    status = hc.transportStateProc(hc.hostUserData, &playing, &changed, &pos, &cycling, &cycleStart, &cycleEnd);
  else if (hc.transportStateProc2)
    status = hc.transportStateProc2(hc.hostUserData, &playing, &recording, &changed, &pos, &cycling, &cycleStart,
                                    &cycleEnd);
  if (status == noErr)
  {
    // A negative position leaves the previous samplePos.
    if (pos >= 0.0) info->samplePos = pos;
    info->transportIsRunning = playing != 0;
    info->transportLoopEnabled = cycling != 0;
    if (cycling)
    {
      info->cycleStart = cycleStart;
      info->cycleEnd = cycleEnd;
    }
  }
  Float64 beat = 0.0, tempo = 0.0;
  if (hc.beatAndTempoProc && hc.beatAndTempoProc(hc.hostUserData, &beat, &tempo) == noErr)
  {
    // A non-positive tempo keeps the previous tempo, while the beat position is always taken.
    if (tempo > 0.0) info->tempo = tempo;
    info->ppqPos = beat;
  }
  UInt32 toNextBeat = 0, denominator = 0;
  Float32 numerator = 0.0f;
  Float64 downBeat = 0.0;
  if (hc.musicalTimeLocationProc &&
      hc.musicalTimeLocationProc(hc.hostUserData, &toNextBeat, &numerator, &denominator, &downBeat) == noErr)
  {
    // The time signature is taken only within 1 to 999, so a host's zero or garbage values are
    // ignored.
    if (numerator >= 1.0f && numerator < 1000.0f) info->numerator = (int32_t)numerator;
    if (denominator >= 1 && denominator < 1000) info->denominator = (int32_t)denominator;
    info->lastBar = downBeat;
  }
}

OSStatus IPlugAU::PullInput(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, UInt32 nFrames,
                            const RenderSetup& setup, AudioBufferList* in)
{
  // Points one buffer per input channel into the matching mInFloat plane, so the source may fill
  // them in place.
  in->mNumberBuffers = (UInt32)mInChannels;
  AudioBuffer* b = &in->mBuffers[0];
  for (int c = 0; c < mInChannels; ++c)
  {
    b[c].mNumberChannels = 1;
    b[c].mDataByteSize = nFrames * (UInt32)sizeof(Float32);
    b[c].mData = &mInFloat[(size_t)c * mMaxFrames];
  }
  // The pull gets fresh flags. The host's render flags are not passed upstream.
  AudioUnitRenderActionFlags pullFlags = 0;
  (void)flags;
  OSStatus status;
  // A render callback takes precedence over a connection, and the input is always pulled from bus
  // 0.
  if (setup.inputCallback.inputProc)
    status = setup.inputCallback.inputProc(setup.inputCallback.inputProcRefCon, &pullFlags, ts, 0, nFrames, in);
  else if (setup.connection.sourceAudioUnit)
    status = AudioUnitRender(setup.connection.sourceAudioUnit, &pullFlags, ts, setup.connection.sourceOutputNumber,
                             nFrames, in);
  else
    return kAudioUnitErr_NoConnection;
  if (status != noErr) return status;
  // The source may hand over buffers of its own; they must hold the slice.
  if (in->mNumberBuffers != (UInt32)mInChannels) return kAudio_ParamError;
  // Every returned buffer must be non-null and hold at least nFrames floats, since the code after
  // reads nFrames from each.
  for (int c = 0; c < mInChannels; ++c)
    if (!b[c].mData || b[c].mDataByteSize < nFrames * sizeof(Float32)) return kAudio_ParamError;
  return noErr;
}

OSStatus IPlugAU::DoRender(AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* timeStamp,
                           UInt32 outputBus, UInt32 nFrames, AudioBufferList* ioData)
{
  // Rendering before initialisation, or on any bus but 0, is refused.
  if (!IsInitialized()) return kAudioUnitErr_Uninitialized;
  if (outputBus != 0) return kAudioUnitErr_InvalidElement;
  if (nFrames > mMaxFrames)
  {
    // Too many frames is both returned and kept as the last render error for listeners.
    SetRenderError(kAudioUnitErr_TooManyFramesToProcess);
    return kAudioUnitErr_TooManyFramesToProcess;
  }
  // The host must supply exactly one output buffer per current output channel.
  if (!ioData || !timeStamp || ioData->mNumberBuffers != (UInt32)mOutChannels) return kAudio_ParamError;
  AudioBuffer* out = &ioData->mBuffers[0];
  // A null mData is allowed and is filled with a plugin buffer below, but a non-null one must hold
  // the slice.
  for (int c = 0; c < mOutChannels; ++c)
    if (out[c].mData && out[c].mDataByteSize < nFrames * sizeof(Float32)) return kAudio_ParamError;

  RenderSetup setup;
  {
    std::lock_guard<std::mutex> g(mRenderLock);  // only ever held to copy
    // Copying lets the host change the setup without blocking this render for longer than the
    // copy.
    setup = mRenderSetup;
  }
  mBlockHostCallbacks = setup.hostCallbacks;
  AudioUnitRenderActionFlags noFlags = 0;
  // A null flags pointer is replaced, so that the notifications below can always read it.
  if (!ioActionFlags) ioActionFlags = &noFlags;

  // The same notifications before and after the slice.
  CallbackList<RenderNotify>::Caller notify(mRenderNotify);
  // Pre-render notices get the host's flags plus PreRender, in a local copy, so no callback can
  // change the host's flags.
  notify.ForEach([&](const RenderNotify& n) {
    AudioUnitRenderActionFlags f = *ioActionFlags | kAudioUnitRenderAction_PreRender;
    n.proc(n.userData, &f, timeStamp, outputBus, nFrames, ioData);
  });

  struct
  {
    AudioBufferList list;
    AudioBuffer more[kMaxChannels - 1];
  } input;
  OSStatus status = PullInput(ioActionFlags, timeStamp, nFrames, setup, &input.list);
  if (status == noErr)
  {
    const AudioBuffer* in = &input.list.mBuffers[0];
    for (int c = 0; c < mOutChannels; ++c)
    {
      // An output the host left without memory gets this plug-in's float plane for that channel.
      if (!out[c].mData) out[c].mData = &mOutFloat[(size_t)c * mMaxFrames];
      out[c].mDataByteSize = nFrames * (UInt32)sizeof(Float32);
    }
    if (IsBypassed())
    {
      // The layouts are "n-n", so each output has its input.
      for (int c = 0; c < mOutChannels && c < mInChannels; ++c)
        if (out[c].mData != in[c].mData) std::memmove(out[c].mData, in[c].mData, nFrames * sizeof(Float32));
    }
    else
    {
      // All kMaxChannels pointer slots are set on every slice. Channels the host lacks read
      // mSilence or write into mDiscard.
      for (int c = 0; c < kMaxChannels; ++c)
      {
        double* d = &mInDouble[(size_t)c * mMaxFrames];
        if (c < mInChannels)
        {
          const float* s = static_cast<const float*>(in[c].mData);
          for (UInt32 i = 0; i < nFrames; ++i) d[i] = s[i];
          mInPtrs[c] = d;
        }
        else
        {
          mInPtrs[c] = mSilence.data();
        }
        mOutPtrs[c] = c < mOutChannels ? &mOutDouble[(size_t)c * mMaxFrames] : mDiscard.data();
      }
      // Runs the plug-in on double planes of nFrames samples.
      ProcessDoubleBlock(mInPtrs, mOutPtrs, (int)nFrames);
      for (int c = 0; c < mOutChannels; ++c)
      {
        float* d = static_cast<float*>(out[c].mData);
        const double* s = mOutPtrs[c];
        // Narrows the double results back into the host's float buffers.
        for (UInt32 i = 0; i < nFrames; ++i) d[i] = (float)s[i];
      }
    }
  }

  notify.ForEach([&](const RenderNotify& n) {
    AudioUnitRenderActionFlags f = *ioActionFlags | kAudioUnitRenderAction_PostRender;
    // A failed pull still sends post-render notices, flagged PostRenderError. The output is then
    // left unprocessed.
    if (status != noErr) f |= kAudioUnitRenderAction_PostRenderError;
    n.proc(n.userData, &f, timeStamp, outputBus, nFrames, ioData);
  });
  // Only failures are kept. A successful slice does not clear an earlier error.
  if (status != noErr) SetRenderError(status);
  return status;
}

// ---------------------------------------------------------------------------
// The methods of a factory-way block

OSStatus IPlugAU::MethodInitialize(void* self) { return FromBlock(self)->DoInitialize(); }
OSStatus IPlugAU::MethodUninitialize(void* self) { return FromBlock(self)->DoUninitialize(); }

OSStatus IPlugAU::MethodGetPropertyInfo(void* self, AudioUnitPropertyID id, AudioUnitScope scope,
                                        AudioUnitElement element, UInt32* outDataSize, Boolean* outWritable)
{
  UInt32 size = 0;
  Boolean writable = false;
  // Property info is a size query into locals, so null output pointers in the caller are allowed.
  OSStatus status = FromBlock(self)->DoGetProperty(id, scope, element, nullptr, &size, &writable);
  if (status != noErr) return status;
  if (outDataSize) *outDataSize = size;
  if (outWritable) *outWritable = writable;
  return noErr;
}

OSStatus IPlugAU::MethodGetProperty(void* self, AudioUnitPropertyID id, AudioUnitScope scope,
                                    AudioUnitElement element, void* outData, UInt32* ioDataSize)
{
  // A null writable pointer: plain reads do not report writability.
  return FromBlock(self)->DoGetProperty(id, scope, element, outData, ioDataSize, nullptr);
}

OSStatus IPlugAU::MethodSetProperty(void* self, AudioUnitPropertyID id, AudioUnitScope scope,
                                    AudioUnitElement element, const void* inData, UInt32 inDataSize)
{
  return FromBlock(self)->DoSetProperty(id, scope, element, inData, inDataSize);
}

OSStatus IPlugAU::MethodGetParameter(void* self, AudioUnitParameterID id, AudioUnitScope scope,
                                     AudioUnitElement element, AudioUnitParameterValue* outValue)
{
  return FromBlock(self)->DoGetParameter(id, scope, element, outValue);
}

OSStatus IPlugAU::MethodSetParameter(void* self, AudioUnitParameterID id, AudioUnitScope scope,
                                     AudioUnitElement element, AudioUnitParameterValue value, UInt32 offset)
{
  (void)offset;
  // The sample offset is ignored and the value applies at once.
  return FromBlock(self)->DoSetParameter(id, scope, element, value);
}

OSStatus IPlugAU::MethodReset(void* self, AudioUnitScope scope, AudioUnitElement element)
{
  (void)scope;
  (void)element;
  // Scope and element are ignored, and the whole unit is reset.
  return FromBlock(self)->DoReset();
}

OSStatus IPlugAU::MethodAddPropertyListener(void* self, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                                            void* userData)
{
  return FromBlock(self)->DoAddPropertyListener(id, proc, userData);
}

OSStatus IPlugAU::MethodRemovePropertyListener(void* self, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc)
{
  // Without user data, every registration of this proc for the property is removed.
  return FromBlock(self)->DoRemovePropertyListener(id, proc, nullptr, false);
}

OSStatus IPlugAU::MethodRemovePropertyListenerWithUserData(void* self, AudioUnitPropertyID id,
                                                           AudioUnitPropertyListenerProc proc, void* userData)
{
  return FromBlock(self)->DoRemovePropertyListener(id, proc, userData, true);
}

OSStatus IPlugAU::MethodRender(void* self, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* timeStamp,
                               UInt32 outputBus, UInt32 nFrames, AudioBufferList* ioData)
{
  return FromBlock(self)->DoRender(ioActionFlags, timeStamp, outputBus, nFrames, ioData);
}

OSStatus IPlugAU::MethodAddRenderNotify(void* self, AURenderCallback proc, void* userData)
{
  return FromBlock(self)->DoAddRenderNotify(proc, userData);
}

OSStatus IPlugAU::MethodRemoveRenderNotify(void* self, AURenderCallback proc, void* userData)
{
  return FromBlock(self)->DoRemoveRenderNotify(proc, userData);
}

OSStatus IPlugAU::MethodScheduleParameters(void* self, const AudioUnitParameterEvent* events, UInt32 nEvents)
{
  return FromBlock(self)->DoScheduleParameters(events, nEvents);
}

