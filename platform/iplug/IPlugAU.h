// The framework's Audio Unit wrapper: the plug-in base of the macOS build.
//
// It serves the Audio Unit calls of a host on both ways into a component:
// - the component-factory way: the component's own code allocates a block of
//   kAUBlockHeaderWords pointer-sized words followed by the plug-in object and
//   hands out the Method* functions below from its lookup table; each receives
//   the block as self;
// - the Component Manager way: IPlugAUEntry creates the plug-in itself and
//   keeps it as the component's instance storage.
//
// Locks: every property get/set, parameter get/set, initialise, uninitialise
// and reset runs under the plug-in mutex. Render takes it only for the
// plug-in's slot write, briefly, inside its block processing; otherwise it
// touches only buffers made beforehand, the input records under a short lock
// of their own, and the property listeners and render notifications through
// lists it calls without a lock. No call to the host (property listeners,
// parameter events, render notifications) is made with the plug-in mutex
// held, so a host callback may wait for the audio thread.
#pragma once

#include "IPlugBase.h"

#include <AudioToolbox/AudioToolbox.h>

#include <atomic>
#include <mutex>
#include <vector>

// The framework's private property through which the view factory finds the
// plug-in object: its address, 8 bytes, global scope, element 0, read-only.
enum : UInt32 { kIPlugAUPluginPointerProperty = 0xFFFFFF9BU };

// Words before the plug-in object in a factory-way component block.
enum { kAUBlockHeaderWords = 8 };

class IPlugAU;

// [host thread] inside the component's open. Provided by the plug-in's Audio
// Unit code: constructs the plug-in in memory
// (or in new memory when memory is null) under the process's creation lock.
IPlugAU* CreateAUPlugin(void* memory);

// [host thread] [audio thread] as each selector allows (render: the audio
// thread). The framework's Component Manager dispatchers; the component
// exports pass their two arguments on unchanged.
extern "C" ComponentResult IPlugAUEntry(ComponentParameters* params, void* pPlug);
// [main thread] while the Audio Unit is open. Opens and closes; its create
// refuses with badComponentSelector, since the editor is a Cocoa view only.
extern "C" ComponentResult IPlugAUCarbonViewEntry(ComponentParameters* params, void* pView);

class IPlugAU : public IPlugBase
{
public:
  IPlugAU(HostInstanceInfo instanceInfo, int nParams, const char* channelIOStr, int nPresets,
          const char* effectName, const char* productName, const char* mfrName, int vendorVersion, int uniqueID,
          int mfrID, int latency, bool plugDoesMidi, bool plugDoesChunks, bool plugIsInst, int plugScChans);
  // [host thread] when the host closes the instance, not rendering
  ~IPlugAU() override;

  const char* GetBundleID() const { return mBundleID.Get(); }
  const char* GetCocoaViewFactoryClassName() const { return mCocoaViewFactoryClassName.Get(); }

  // [host thread] right after construction: the platform's instance handle,
  // used for calls to the host (description lookup, change notifications).
  void SetComponentInstance(AudioComponentInstance ci) { mCI = ci; }
  AudioComponentInstance GetComponentInstance() const { return mCI; }
  // [host thread] when the host disposes of the unit: the editor's views let
  // go of it, so a view the host still holds draws nothing and passes
  // nothing on, then destroy(arg) destroys the plug-in. That is at once, or,
  // when the host disposes of the unit from inside an editor click's call to
  // it on this thread, once that click has returned (it still uses the
  // plug-in after the host's answer).
  void DisposeAfterEditorViews(void (*destroy)(void*), void* arg);
  // [host thread] right after construction: the host's name from the main
  // bundle's identifier (SetHostName; "" when the host has none).
  void IdentifyHost();

  // The plug-in object of a factory-way block.
  static IPlugAU* FromBlock(void* self)
  {
    return reinterpret_cast<IPlugAU*>(static_cast<char*>(self) + kAUBlockHeaderWords * sizeof(void*));
  }

  // --- the Audio Unit methods of a factory-way block (self: the block) ---
  // [host thread] not rendering
  static OSStatus MethodInitialize(void* self);
  static OSStatus MethodUninitialize(void* self);
  // [host thread] any host thread
  static OSStatus MethodGetPropertyInfo(void* self, AudioUnitPropertyID id, AudioUnitScope scope,
                                        AudioUnitElement element, UInt32* outDataSize, Boolean* outWritable);
  static OSStatus MethodGetProperty(void* self, AudioUnitPropertyID id, AudioUnitScope scope,
                                    AudioUnitElement element, void* outData, UInt32* ioDataSize);
  static OSStatus MethodSetProperty(void* self, AudioUnitPropertyID id, AudioUnitScope scope,
                                    AudioUnitElement element, const void* inData, UInt32 inDataSize);
  static OSStatus MethodGetParameter(void* self, AudioUnitParameterID id, AudioUnitScope scope,
                                     AudioUnitElement element, AudioUnitParameterValue* outValue);
  static OSStatus MethodSetParameter(void* self, AudioUnitParameterID id, AudioUnitScope scope,
                                     AudioUnitElement element, AudioUnitParameterValue value, UInt32 offset);
  // [host thread] not rendering
  static OSStatus MethodReset(void* self, AudioUnitScope scope, AudioUnitElement element);
  // [host thread] any host thread
  static OSStatus MethodAddPropertyListener(void* self, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                                            void* userData);
  static OSStatus MethodRemovePropertyListener(void* self, AudioUnitPropertyID id,
                                               AudioUnitPropertyListenerProc proc);
  static OSStatus MethodRemovePropertyListenerWithUserData(void* self, AudioUnitPropertyID id,
                                                           AudioUnitPropertyListenerProc proc, void* userData);
  // [audio thread] while initialised
  static OSStatus MethodRender(void* self, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* timeStamp,
                               UInt32 outputBus, UInt32 nFrames, AudioBufferList* ioData);
  // [host thread] any host thread
  static OSStatus MethodAddRenderNotify(void* self, AURenderCallback proc, void* userData);
  static OSStatus MethodRemoveRenderNotify(void* self, AURenderCallback proc, void* userData);
  // [audio thread] [host thread]
  static OSStatus MethodScheduleParameters(void* self, const AudioUnitParameterEvent* events, UInt32 nEvents);

  // --- the same operations on the plug-in (both ways in end here) ---
  OSStatus DoInitialize();
  OSStatus DoUninitialize();
  // A size question when data is null. writable may be null.
  OSStatus DoGetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                         UInt32* ioSize, Boolean* writable);
  OSStatus DoSetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
                         UInt32 size);
  OSStatus DoGetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                          AudioUnitParameterValue* value);
  OSStatus DoSetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                          AudioUnitParameterValue value);
  OSStatus DoReset();
  OSStatus DoAddPropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* userData);
  OSStatus DoRemovePropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* userData,
                                    bool matchUserData);
  OSStatus DoRender(AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* timeStamp, UInt32 outputBus,
                    UInt32 nFrames, AudioBufferList* ioData);
  OSStatus DoAddRenderNotify(AURenderCallback proc, void* userData);
  OSStatus DoRemoveRenderNotify(AURenderCallback proc, void* userData);
  OSStatus DoScheduleParameters(const AudioUnitParameterEvent* events, UInt32 nEvents);

  // --- the class-info dictionary (state saved in the host's documents) ---
  // [host thread] plug-in mutex held; *out receives a new dictionary the caller owns
  OSStatus ExportClassInfo(CFPropertyListRef* out);
  // [host thread] plug-in mutex held
  OSStatus ImportClassInfo(CFPropertyListRef dict);

  // [host thread] plug-in mutex held: after initialising (true) and after
  // uninitialising (false).
  virtual void OnActivate(bool active) { (void)active; }

  bool IsInitialized() const { return mInitialized.load(std::memory_order_acquire); }
  bool IsBypassed() const { return mBypassed.load(std::memory_order_acquire); }
  UInt32 GetMaxFramesPerSlice() const { return mMaxFrames; }

  // [audio thread] inside ProcessDoubleBlock: the sample position from the
  // host's transport-state callback when it reports one (>= 0).
  void ReadTransport(TransportInfo* info) override;

  // [editor thread] without the plug-in mutex: the editor told the host
  // about a change: parameter events to the host's listeners.
  void InformHostOfParamChange(int paramIdx, double normalizedValue) override;
  void BeginInformHostOfParamChange(int paramIdx) override;
  void EndInformHostOfParamChange(int paramIdx) override;

private:
  enum { kMaxChannels = 2 };
  enum { kDefaultMaxFrames = 1156 };

  // A list of the host's callbacks that host threads change and any thread,
  // the audio thread included, calls without a lock, a wait or an
  // allocation. Each change publishes a new copy through an atomic pointer;
  // a copy, and an entry removed from it, that a caller may still hold is
  // freed by a later change (or the destructor), on a host thread, once no
  // caller is inside. Lists grow as far as memory allows.
  //
  // Once Remove has returned, the removed entries are never called again:
  // callers skip an entry once it is marked removed, and Remove waits for
  // the calls of it already under way on other threads, also when an earlier
  // removal took the entry out and still waits itself. It does not wait for
  // calls under way on its own thread (a callback that removes itself), nor
  // for calls whose threads wait in a removal of the same entry themselves.
  template <class T>
  class CallbackList
  {
    struct Entry;

  public:
    CallbackList();  // host thread
    CallbackList(const CallbackList&) = delete;
    CallbackList& operator=(const CallbackList&) = delete;
    ~CallbackList();  // no caller left

    // host threads. False when memory ran out (nothing changed).
    bool Add(const T& item);
    // host threads: removes every entry for which match(item) holds and
    // returns once none of them can be called any more. False when memory
    // ran out (nothing changed).
    template <class Match>
    bool Remove(Match match);

    // any thread: the list as it is now, held until the caller goes away.
    class Caller
    {
    public:
      explicit Caller(const CallbackList& list);
      ~Caller();
      Caller(const Caller&) = delete;
      Caller& operator=(const Caller&) = delete;
      // call(item) for each entry held that is not removed by then.
      template <class Call>
      void ForEach(Call call) const;

    private:
      const CallbackList& mList;
      const std::vector<Entry*>* mItems;
    };

  private:
    struct Entry
    {
      T item;
      std::atomic<int> calls{0};   // calls under way (and callers about to skip it)
      std::atomic<int> parked{0};  // of those, calls whose thread waits in its removal
      std::atomic<bool> removed{false};
    };
    static void WaitForCalls(Entry* entry);
    void FreeRetired();  // mWriteLock held

    std::mutex mWriteLock;  // serialises changes; callers never take it
    std::atomic<std::vector<Entry*>*> mCurrent{nullptr};
    mutable std::atomic<int> mCallers{0};
    std::vector<std::vector<Entry*>*> mRetired;  // replaced copies not yet freed
    std::vector<Entry*> mRetiredEntries;         // removed entries not yet freed
  };

  struct PropertyListener
  {
    AudioUnitPropertyID id;
    AudioUnitPropertyListenerProc proc;
    void* userData;
  };
  struct RenderNotify
  {
    AURenderCallback proc;
    void* userData;
  };
  // What the render thread reads; set on host threads under mRenderLock.
  struct RenderSetup
  {
    AURenderCallbackStruct inputCallback{nullptr, nullptr};
    AudioUnitConnection connection{nullptr, 0, 0};
    HostCallbackInfo hostCallbacks{};
  };

  // What a property set changed, told to the host's listeners once the
  // plug-in mutex is released: parameter value events for every parameter
  // (when allParams), then the properties in the order they were added.
  struct HostNotices
  {
    enum { kMax = 4 };
    bool allParams = false;
    int count = 0;
    struct
    {
      AudioUnitPropertyID id;
      AudioUnitScope scope;
      AudioUnitElement element;
    } properties[kMax];
    void Property(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element);
  };
  // plug-in mutex held: DoSetProperty's work
  OSStatus ApplyProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
                         UInt32 size, HostNotices* tell);
  // plug-in mutex not held: calls the host's listeners
  void Tell(const HostNotices& notices);
  OSStatus GetIdentityProperty(AudioUnitPropertyID id, void* data, UInt32* ioSize, Boolean* writable, bool* handled);
  OSStatus SetStreamFormat(AudioUnitScope scope, AudioUnitElement element, const AudioStreamBasicDescription& f,
                           HostNotices* tell);
  OSStatus SetMaxFrames(UInt32 frames);
  void AllocateBuffers();  // host thread, not rendering
  // any thread, the audio thread included, plug-in mutex not held: calls the
  // property's listeners
  void NotifyPropertyChange(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element);
  // audio thread: keeps a failed render's status and tells the listeners
  // when the kept status changes
  void SetRenderError(OSStatus status);
  // plug-in mutex not held: a parameter event to the host's listeners
  void NotifyParamChange(int paramIdx, AudioUnitEventType type);
  OSStatus PullInput(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, UInt32 nFrames,
                     const RenderSetup& setup, AudioBufferList* in);
  bool HasEditorForHost() const;
  void EnsureFactoryPresets();  // plug-in mutex held

  HeapString mBundleID{"", 64};
  HeapString mCocoaViewFactoryClassName{"", 64};
  AudioComponentInstance mCI = nullptr;

  std::atomic<bool> mInitialized{false};
  std::atomic<bool> mBypassed{false};
  UInt32 mInPlace = 1;
  std::atomic<OSStatus> mLastRenderError{0};  // set by render, read and cleared by hosts
  int mInChannels, mOutChannels;  // of the stream formats
  UInt32 mMaxFrames = kDefaultMaxFrames;

  // Render buffers, made on host threads while not initialised.
  std::vector<float> mInFloat;    // kMaxChannels * mMaxFrames: where the input is pulled to
  std::vector<float> mOutFloat;   // kMaxChannels * mMaxFrames: output when the host gives no buffers
  std::vector<double> mInDouble;  // kMaxChannels * mMaxFrames
  std::vector<double> mOutDouble; // kMaxChannels * mMaxFrames
  std::vector<double> mSilence;   // mMaxFrames zeros: an input the host does not connect
  std::vector<double> mDiscard;   // mMaxFrames: an output the host does not take
  double* mInPtrs[kMaxChannels] = {};
  double* mOutPtrs[kMaxChannels] = {};

  std::mutex mRenderLock;  // guards mRenderSetup; held only to copy it
  RenderSetup mRenderSetup;
  HostCallbackInfo mBlockHostCallbacks{};  // audio thread: this slice's copy

  CallbackList<PropertyListener> mListeners;
  CallbackList<RenderNotify> mRenderNotify;

  // Factory presets as the host sees them; names made once.
  std::vector<AUPreset> mFactoryPresets;
  CFStringRef mUserPresetName = nullptr;  // a preset the host named, not ours
};
