// The framework's plug-in base: identity, parameters, presets, state chunks,
// the per-instance recursive mutex and the host's sample rate. Each format
// wrapper (IPlugAU, IPlugVST3, IPlugAAX) derives from it, and the plug-in
// derives from the wrapper of its build.
//
// Thread tags. The comment of every entry point that a host, the module
// loader or the framework calls opens with one or more of these tags (several
// mean "any of these"), then says in prose in which state it runs; one
// comment may tag the run of declarations right below it. A check
// (tests/scripts/tags_test.sh) holds the headers and the shells to it.
//   [audio thread]   the host's processing (real-time) thread
//   [main thread]    the host's main (UI) thread
//   [host thread]    a host thread that is not the audio thread, not
//                    necessarily the main thread
//   [editor thread]  the thread that runs the editor's window and drawing
//   [any thread]     any thread, the audio thread included
//   [loader]         the module's loading and unloading (loader lock held)
#pragma once

#include "Containers.h"
#include "IPlugStructs.h"
#include "Mutex.h"

#include <vector>

class IGraphics;
class CairoSurfaceHost;

class IPlugBase
{
public:
  // Identity values in the order the plug-in hands them over. channelIOStr
  // lists "in-out" pairs separated by spaces ("1-1 2-2"). The framework
  // routes no side chain: plugScChans is not kept.
  IPlugBase(HostInstanceInfo instanceInfo, int nParams, const char* channelIOStr, int nPresets,
            const char* effectName, const char* productName, const char* mfrName, int vendorVersion,
            int uniqueID, int mfrID, int latency, bool plugDoesMidi, bool plugDoesChunks, bool plugIsInst,
            int plugScChans);

  // [host thread] after the host has released the instance. The first four
  // virtual operations, in this order, are the ones a plug-in overrides: the
  // destructor, ResetProcessing, HandleParamChange and ProcessDoubleBlock.
  virtual ~IPlugBase();
  // [host thread] [audio thread] (AAX: also the audio thread); the framework
  // may hold the mutex
  virtual void ResetProcessing() {}
  // [any thread] the thread of whoever changed the parameter, after the value
  // is set
  virtual void HandleParamChange(int paramIdx, int source) { (void)paramIdx; (void)source; }
  // [audio thread] once per block; the default passes the audio through
  virtual void ProcessDoubleBlock(double** inputs, double** outputs, int nFrames);

  // [host thread] plug-in mutex held, while the host saves or restores a
  // state (AAX: a chunk); the parameter chunk unless a plug-in overrides these.
  virtual bool WriteState(StateChunk* chunk) { return SerializeParams(chunk); }
  virtual int ReadState(const StateChunk* chunk, int startPos) { return UnserializeParams(chunk, startPos); }

  // [audio thread] the format layer fills in what the host reports
  virtual void ReadTransport(TransportInfo* info) { (void)info; }
  // [editor thread] when the host attaches the editor's window and when it
  // removes it.
  virtual void EditorOpened() {}
  virtual void EditorClosed() {}
  // [host thread] while the plug-in composes its editor: binds it.
  virtual void BindGraphics(IGraphics* graphics);
  // [editor thread] without the plug-in mutex: the format layer tells the
  // host about a change the editor made (the host may wait for its audio
  // thread in there, and may set parameters back).
  virtual void InformHostOfParamChange(int paramIdx, double normalizedValue) { (void)paramIdx; (void)normalizedValue; }
  virtual void BeginInformHostOfParamChange(int paramIdx) { (void)paramIdx; }
  virtual void EndInformHostOfParamChange(int paramIdx) { (void)paramIdx; }

  // --- parameters ---
  int NParams() const { return (int)mParams.size(); }
  PlugParam* GetParam(int idx) { return (idx >= 0 && idx < NParams()) ? mParams[(size_t)idx] : nullptr; }
  // [host thread] plug-in mutex held (after a state or preset is applied):
  // calls HandleParamChange(i, source) for every parameter, in index order.
  void NotifyAllParams(int source);
  // [editor thread] sets a parameter from the editor and calls
  // HandleParamChange(idx, kSourceEditor) under the mutex, tells the host
  // after releasing it, then pushes the parameter's value of that moment
  // back into the controls bound to it under the mutex again.
  void SetParameterFromGUI(int idx, double normalizedValue);
  // [host thread] [audio thread] a value the host sets, in plain units: under
  // the mutex sets it, calls HandleParamChange(idx, kSourceHost) when notify
  // is true, and pushes it into the controls bound to it. A NaN, or an index
  // that names no parameter, is refused (false) and changes nothing.
  bool SetParameterFromHost(int idx, double plainValue, bool notify);
  // [host thread] [editor thread] under the mutex, pushes every parameter's
  // value (or parameter idx's) into the editor's controls bound to it.
  void RefreshParamControls();
  void RefreshParamControl(int idx);

  // --- state ---
  // [host thread] under the mutex, applies a state the host restores:
  // ReadState, then every parameter that holds a NaN afterwards takes its
  // minimum and HandleParamChange(i, kSourceRestore) is called for it again,
  // then the controls show the values. Returns ReadState's answer.
  int RestoreState(const StateChunk* chunk, int startPos);
  // [host thread] plug-in mutex held: the parameters' values as a chunk, and
  // back (the read returns the position after them, or -1 when refused).
  bool SerializeParams(StateChunk* chunk);
  int UnserializeParams(const StateChunk* chunk, int startPos);

  // --- presets ---
  // [host thread] inside the plug-in's construction: fills the first count
  // unfilled preset entries with name (or "Empty") and the current state.
  void CreateDefaultPresets(const char* name, int count);
  // Removes preset entries that were never filled.
  void DropUnusedPresets();
  int NPresets() const { return (int)mPresets.size(); }
  const PresetEntry* GetPreset(int idx) const
  {
    return (idx >= 0 && idx < NPresets()) ? mPresets[(size_t)idx] : nullptr;
  }
  int GetCurrentPresetIdx() const { return mCurrentPresetIdx; }
  const char* GetPresetName(int idx) const;
  // [host thread] plug-in mutex held, when the host picks a preset: applies
  // its state.
  bool RestorePreset(int idx);
  // [host thread] plug-in mutex held: recalls the first preset whose name equals name; false for "" or none.
  bool RecallPresetByName(const char* name);

  // --- identity ---
  const char* GetEffectName() const { return mEffectName.Get(); }
  const char* GetProductName() const { return mProductName.Get(); }
  const char* GetMfrName() const { return mMfrName.Get(); }
  // The packed version (major << 16 | minor << 8 | patch), or with decimal
  // true its decimal form (10100 for 0x10100).
  int GetEffectVersion(bool decimal) const;
  int GetUniqueID() const { return mUniqueID; }
  int GetMfrID() const { return mMfrID; }
  int GetLatency() const { return mLatency; }
  bool DoesMIDI() const { return mDoesMIDI; }
  bool DoesStateChunks() const { return mDoesChunks; }
  bool IsInstrument() const { return mIsInst; }
  const HostInstanceInfo& GetHostInstanceInfo() const { return mInstanceInfo; }

  // --- channels ---
  int NChannelIO() const { return (int)mChannelIO.size(); }
  bool GetChannelIO(int idx, int* nIn, int* nOut) const;
  bool LegalIO(int nIn, int nOut) const;
  int NInChannels() const { return mMaxIn; }
  int NOutChannels() const { return mMaxOut; }

  // --- host ---
  double GetSampleRate() const { return mSampleRate; }
  int GetBlockSize() const { return mBlockSize; }
  // The host's name in lower case ("" when unknown).
  const char* GetHostName() const { return mHostName.Get(); }
  bool HostNameContains(const char* text) const;

  // --- the per-instance recursive mutex ---
  RecursiveMutex& Mutex() { return mMutex; }
  void Lock() { mMutex.Lock(); }
  void Unlock() { mMutex.Unlock(); }

  // --- editor ---
  IGraphics* GetGUI() const { return mGraphics; }
  CairoSurfaceHost* GetCairoSurfaceHost() const { return mCairoHost; }
  void SetCairoSurfaceHost(CairoSurfaceHost* host) { mCairoHost = host; }

protected:
  // Format layers, on the host's thread while not processing.
  void SetSampleRate(double sampleRate) { mSampleRate = sampleRate; }
  void SetBlockSize(int blockSize) { mBlockSize = blockSize; }
  void SetHostName(const char* name);

private:
  HostInstanceInfo mInstanceInfo;
  HeapString mEffectName, mProductName, mMfrName;
  int mVersion, mUniqueID, mMfrID, mLatency;
  bool mDoesMIDI, mDoesChunks, mIsInst;

  std::vector<PlugParam*> mParams;
  std::vector<PresetEntry*> mPresets;
  int mCurrentPresetIdx = 0;
  std::vector<ChannelIO> mChannelIO;
  int mMaxIn = 0, mMaxOut = 0;

  double mSampleRate = 44100.0;
  int mBlockSize = 0;
  HeapString mHostName{"", 64};

  RecursiveMutex mMutex;
  IGraphics* mGraphics = nullptr;
  CairoSurfaceHost* mCairoHost = nullptr;
};
