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
// and reset runs under the plug-in mutex. Render does not take it: it runs on
// the host's audio thread and touches only buffers made beforehand, the
// input records under a short lock of their own, the property listeners and
// render notifications through lists it reads without a lock, and the
// plug-in's block processing.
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

  // A list that host threads change and any thread, the audio thread
  // included, reads without a lock, a wait or an allocation. Each change
  // publishes a new copy through an atomic pointer; a copy that a reader may
  // still hold is freed by a later change (or the destructor), on a host
  // thread, once no reader is inside. Lists grow as far as memory allows.
  template <class T>
  class PublishedList
  {
  public:
    PublishedList() = default;
    PublishedList(const PublishedList&) = delete;
    PublishedList& operator=(const PublishedList&) = delete;
    ~PublishedList();  // no reader left

    // host threads: edit(std::vector<T>&) changes a copy, which then
    // replaces the current list. False when memory ran out (nothing changed).
    template <class Edit>
    bool Change(Edit edit);

    // any thread: the current list, held until the reader goes away.
    class Reader
    {
    public:
      explicit Reader(const PublishedList& list);
      ~Reader();
      Reader(const Reader&) = delete;
      Reader& operator=(const Reader&) = delete;
      size_t size() const { return mItems ? mItems->size() : 0; }
      const T& operator[](size_t i) const { return (*mItems)[i]; }

    private:
      const PublishedList& mList;
      const std::vector<T>* mItems;
    };

  private:
    void FreeRetired();  // mWriteLock held

    std::mutex mWriteLock;  // serialises changes; readers never take it
    std::atomic<std::vector<T>*> mCurrent{nullptr};
    mutable std::atomic<int> mReaders{0};
    std::vector<std::vector<T>*> mRetired;  // replaced copies not yet freed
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

  OSStatus GetIdentityProperty(AudioUnitPropertyID id, void* data, UInt32* ioSize, Boolean* writable, bool* handled);
  OSStatus SetStreamFormat(AudioUnitScope scope, AudioUnitElement element, const AudioStreamBasicDescription& f);
  OSStatus SetMaxFrames(UInt32 frames);
  void AllocateBuffers();  // host thread, not rendering
  // any thread, the audio thread included: calls the property's listeners
  void NotifyPropertyChange(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element);
  // audio thread: keeps a failed render's status and tells the listeners
  // when the kept status changes
  void SetRenderError(OSStatus status);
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

  PublishedList<PropertyListener> mListeners;
  PublishedList<RenderNotify> mRenderNotify;

  // Factory presets as the host sees them; names made once.
  std::vector<AUPreset> mFactoryPresets;
  CFStringRef mUserPresetName = nullptr;  // a preset the host named, not ours
};
