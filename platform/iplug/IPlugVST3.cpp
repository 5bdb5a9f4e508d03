#include "IPlugVST3.h"

#include "IGraphics.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

const int kDefaultCapacity = 1024;  // frames, when a host activates without setup
const int kReadPiece = 128;         // bytes per read of a state stream
const int kMaxStateBytes = 1 << 24; // a stream that never ends is not a state

SpeakerArrangement ArrangementFor(int channels)
{
  return channels == 1 ? SpeakerArr::kMono : channels == 2 ? SpeakerArr::kStereo : SpeakerArr::kEmpty;
}

bool SameText(FIDString a, const char* b) { return a && std::strcmp(a, b) == 0; }

// Where the framework's parameter chunk (a 32-bit count, then one 64-bit
// value per parameter, as UnserializeParams reads it from position 0) ends,
// without applying anything; -1 when it ends before the count or a value.
int ParamsChunkEnd(const StateChunk& chunk, int nParams)
{
  int32 stored = 0;
  const int pos = chunk.Get(&stored, 0);
  if (pos < 0) return -1;
  const int count = stored < nParams ? stored : nParams;
  if (count <= 0) return pos;
  const int64 end = pos + (int64)count * (int64)sizeof(double);
  return end <= chunk.Size() ? (int)end : -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// The editor's view: the framework's editor in a child window of the host's.

class IPlugVST3View final : public IPlugView
{
public:
  explicit IPlugVST3View(IPlugVST3* plug) : mPlug(plug) { mPlug->addRef(); }

  // any thread
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
  {
    if (!obj) return kInvalidArgument;
    if (queryFace<IPlugView>(this, iid, obj) || queryFaceVia<FUnknown, IPlugView>(this, iid, obj)) return kResultOk;
    return noInterface(obj);
  }
  uint32 PLUGIN_API addRef() override { return mRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32 PLUGIN_API release() override
  {
    const uint32 left = mRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  // UI thread, any state
  tresult PLUGIN_API isPlatformTypeSupported(FIDString type) override
  {
    return SameText(type, kPlatformTypeHWND) ? kResultTrue : kResultFalse;
  }
  // UI thread, not attached: opens the editor's window inside parent (an HWND)
  tresult PLUGIN_API attached(void* parent, FIDString type) override
  {
    IGraphics* gui = mPlug->GetGUI();
    if (!parent || !gui || !SameText(type, kPlatformTypeHWND)) return kResultFalse;
    // The one editor shows in one frame: a view attached while another
    // holds it is refused rather than taking the editor from that frame.
    if (mAttached || mPlug->mEditorView) return kResultFalse;
    if (!gui->OpenWindow(parent)) return kResultFalse;
    mAttached = true;
    mPlug->mEditorView = this;
    mPlug->EditorOpened();
    return kResultOk;
  }
  // UI thread, attached: closes the window before the host destroys its parent
  tresult PLUGIN_API removed() override
  {
    if (!mAttached) return kResultFalse;
    mAttached = false;
    mPlug->mEditorView = nullptr;
    if (IGraphics* gui = mPlug->GetGUI()) gui->CloseWindow();
    mPlug->EditorClosed();
    return kResultOk;
  }
  // UI thread, attached: the editor has no wheel or key handling
  tresult PLUGIN_API onWheel(float) override { return kResultFalse; }
  tresult PLUGIN_API onKeyDown(char16, int16, int16) override { return kResultFalse; }
  tresult PLUGIN_API onKeyUp(char16, int16, int16) override { return kResultFalse; }
  // UI thread, any state: the editor's fixed size
  tresult PLUGIN_API getSize(ViewRect* size) override
  {
    if (!size) return kInvalidArgument;
    *size = FixedRect();
    return kResultOk;
  }
  // UI thread, attached: the size cannot change, the host's frame may be larger
  tresult PLUGIN_API onSize(ViewRect* newSize) override { return newSize ? kResultOk : kInvalidArgument; }
  tresult PLUGIN_API onFocus(TBool) override { return kResultOk; }
  // UI thread, any state; the frame is the host's and outlives the view
  tresult PLUGIN_API setFrame(IPlugFrame* frame) override
  {
    mFrame = frame;
    return kResultOk;
  }
  tresult PLUGIN_API canResize() override { return kResultFalse; }
  tresult PLUGIN_API checkSizeConstraint(ViewRect* rect) override
  {
    if (!rect) return kInvalidArgument;
    *rect = FixedRect();
    return kResultOk;
  }

private:
  // UI thread, when the host releases the view
  ~IPlugVST3View()
  {
    if (mAttached) removed();
    mPlug->release();
  }

  ViewRect FixedRect() const
  {
    IGraphics* gui = mPlug->GetGUI();
    ViewRect r = {0, 0, gui ? gui->Width() : 0, gui ? gui->Height() : 0};
    return r;
  }

  std::atomic<uint32> mRefCount{1};
  IPlugVST3* mPlug;
  IPlugFrame* mFrame = nullptr;
  bool mAttached = false;
};

// ---------------------------------------------------------------------------

IPlugVST3::IPlugVST3(HostInstanceInfo instanceInfo, int nParams, const char* channelIOStr, int nPresets,
                     const char* effectName, const char* productName, const char* mfrName, int vendorVersion,
                     int uniqueID, int mfrID, int latency, bool plugDoesMidi, bool plugDoesChunks, bool plugIsInst,
                     int plugScChans)
  : IPlugBase(instanceInfo, nParams, channelIOStr, nPresets, effectName, productName, mfrName, vendorVersion,
              uniqueID, mfrID, latency, plugDoesMidi, plugDoesChunks, plugIsInst, plugScChans),
    mEditing((size_t)(nParams > 0 ? nParams : 0), 0),
    mArrangement(ArrangementFor(NInChannels() < NOutChannels() ? NInChannels() : NOutChannels()))
{
}

IPlugVST3::~IPlugVST3()
{
  if (mComponentHandler) mComponentHandler->release();
  if (mHostContext) mHostContext->release();
}

// --- FUnknown ---------------------------------------------------------------

tresult PLUGIN_API IPlugVST3::queryInterface(const TUID iid, void** obj)
{
  if (!obj) return kInvalidArgument;
  if (queryFace<IComponent>(this, iid, obj) || queryFace<IAudioProcessor>(this, iid, obj) ||
      queryFace<IProcessContextRequirements>(this, iid, obj) || queryFace<IEditController>(this, iid, obj) ||
      queryFace<IEditController2>(this, iid, obj) || queryFace<IUnitInfo>(this, iid, obj) ||
      queryFace<IMidiMapping>(this, iid, obj) || queryFaceVia<FUnknown, IComponent>(this, iid, obj) ||
      queryFaceVia<IPluginBase, IComponent>(this, iid, obj))
    return kResultOk;
  return noInterface(obj);
}

uint32 PLUGIN_API IPlugVST3::addRef() { return mRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32 PLUGIN_API IPlugVST3::release()
{
  const uint32 left = mRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

// --- IPluginBase --------------------------------------------------------------

tresult PLUGIN_API IPlugVST3::initialize(FUnknown* context)
{
  if (mInitialized) return kResultFalse;
  mInitialized = true;
  if (!context) return kResultOk;  // no host object: still usable
  context->addRef();
  mHostContext = context;
  IPtr<IHostApplication> app = queryInterfaceOf<IHostApplication>(context);
  String128 name = {};
  if (app && app->getName(name) == kResultOk)
  {
    char utf8[sizeof(String128) * 2];
    utf16ToUtf8(utf8, sizeof utf8, name, 128);
    ScopedLock lock(Mutex());
    SetHostName(utf8);
  }
  return kResultOk;
}

tresult PLUGIN_API IPlugVST3::terminate()
{
  if (mComponentHandler) mComponentHandler->release();
  mComponentHandler = nullptr;
  FUnknown* context = mHostContext;
  mHostContext = nullptr;
  if (context) context->release();
  mInitialized = false;
  return kResultOk;
}

// --- IComponent -----------------------------------------------------------------

// A single component has no separate controller class.
tresult PLUGIN_API IPlugVST3::getControllerClassId(TUID) { return kNotImplemented; }

tresult PLUGIN_API IPlugVST3::setIoMode(IoMode) { return kNotImplemented; }

int32 PLUGIN_API IPlugVST3::getBusCount(MediaType type, BusDirection dir)
{
  if (type != kAudio) return 0;
  if (dir == kInput) return NInChannels() > 0 ? 1 : 0;
  if (dir == kOutput) return NOutChannels() > 0 ? 1 : 0;
  return 0;
}

tresult PLUGIN_API IPlugVST3::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus)
{
  if (index < 0 || index >= getBusCount(type, dir)) return kInvalidArgument;
  std::memset(&bus, 0, sizeof bus);
  bus.mediaType = kAudio;
  bus.direction = dir;
  bus.channelCount = SpeakerArr::getChannelCount(mArrangement);
  utf8ToUtf16(bus.name, dir == kInput ? "Input" : "Output");
  bus.busType = kMain;
  bus.flags = BusInfo::kDefaultActive;
  return kResultTrue;
}

tresult PLUGIN_API IPlugVST3::getRoutingInfo(RoutingInfo&, RoutingInfo&) { return kNotImplemented; }

tresult PLUGIN_API IPlugVST3::activateBus(MediaType type, BusDirection dir, int32 index, TBool state)
{
  (void)state;  // both buses are always processed: an inactive one simply gets no buffers
  if (index < 0 || index >= getBusCount(type, dir)) return kInvalidArgument;
  return kResultTrue;
}

tresult PLUGIN_API IPlugVST3::setActive(TBool state)
{
  ScopedLock lock(Mutex());
  if (state && mCapacity == 0 && !MakeBuffers(GetBlockSize() > 0 ? GetBlockSize() : kDefaultCapacity))
    return kOutOfMemory;
  mActive = state != 0;
  return kResultOk;
}

tresult PLUGIN_API IPlugVST3::setState(IBStream* state) { return ReadVST3State(state); }

tresult PLUGIN_API IPlugVST3::getState(IBStream* state) { return WriteVST3State(state); }

// --- IAudioProcessor --------------------------------------------------------------

tresult PLUGIN_API IPlugVST3::setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                                 int32 numOuts)
{
  if (numIns < 0 || numOuts < 0 || (numIns && !inputs) || (numOuts && !outputs)) return kInvalidArgument;
  if (mActive) return kResultFalse;
  // Taken as proposed: one main bus each way, mono to mono or stereo to stereo.
  if (numIns == getBusCount(kAudio, kInput) && numOuts == getBusCount(kAudio, kOutput) && numIns == 1 &&
      numOuts == 1 && inputs[0] == outputs[0] && SupportsArrangement(inputs[0]))
  {
    mArrangement = inputs[0];
    return kResultTrue;
  }
  // Refused: the supported arrangement nearest to the proposal's main output
  // (or, without one, its main input) comes into force, whatever was in force
  // before, so the same proposal always ends in the same arrangement.
  const SpeakerArrangement* proposed = numOuts ? &outputs[0] : numIns ? &inputs[0] : nullptr;
  mArrangement = NearestArrangement(proposed ? SpeakerArr::getChannelCount(*proposed) : -1);
  return kResultFalse;
}

bool IPlugVST3::SupportsArrangement(SpeakerArrangement arr) const
{
  if (arr != SpeakerArr::kMono && arr != SpeakerArr::kStereo) return false;
  const int n = SpeakerArr::getChannelCount(arr);
  return LegalIO(n, n);
}

SpeakerArrangement IPlugVST3::NearestArrangement(int channels) const
{
  // The widest supported arrangement when nothing was proposed; otherwise
  // the one whose channel count is closest, the wider one on a tie.
  SpeakerArrangement best = SpeakerArr::kEmpty;
  int bestDistance = 0;
  for (SpeakerArrangement arr : {SpeakerArr::kStereo, SpeakerArr::kMono})
  {
    if (!SupportsArrangement(arr)) continue;
    const int n = SpeakerArr::getChannelCount(arr);
    const int distance = channels < 0 ? 0 : (n > channels ? n - channels : channels - n);
    if (best == SpeakerArr::kEmpty || distance < bestDistance)
    {
      best = arr;
      bestDistance = distance;
    }
  }
  return best == SpeakerArr::kEmpty ? mArrangement : best;
}

tresult PLUGIN_API IPlugVST3::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr)
{
  if (index < 0 || index >= getBusCount(kAudio, dir)) return kInvalidArgument;
  arr = mArrangement;
  return kResultTrue;
}

tresult PLUGIN_API IPlugVST3::canProcessSampleSize(int32 symbolicSampleSize)
{
  return symbolicSampleSize == kSample32 || symbolicSampleSize == kSample64 ? kResultTrue : kResultFalse;
}

uint32 PLUGIN_API IPlugVST3::getLatencySamples() { return (uint32)(GetLatency() > 0 ? GetLatency() : 0); }

tresult PLUGIN_API IPlugVST3::setupProcessing(ProcessSetup& setup)
{
  if (canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue) return kResultFalse;
  if (setup.maxSamplesPerBlock <= 0 || !(setup.sampleRate > 0.0) || std::isinf(setup.sampleRate))
    return kInvalidArgument;
  {
    // Under the mutex: a host that sets up while still processing never
    // finds the buffers half made.
    ScopedLock lock(Mutex());
    if (!MakeBuffers(setup.maxSamplesPerBlock)) return kOutOfMemory;
    SetSampleRate(setup.sampleRate);
    SetBlockSize(setup.maxSamplesPerBlock);
  }
  ResetProcessing();
  return kResultOk;
}

tresult PLUGIN_API IPlugVST3::setProcessing(TBool) { return kResultOk; }

uint32 PLUGIN_API IPlugVST3::getTailSamples() { return kNoTail; }

// The position comes with every context; ReadTransport also hands on the
// tempo and the playing state, so those are asked for too.
uint32 PLUGIN_API IPlugVST3::getProcessContextRequirements()
{
  return IProcessContextRequirements::kNeedTempo | IProcessContextRequirements::kNeedTransportState;
}

bool IPlugVST3::MakeBuffers(int maxFrames)
{
  if (maxFrames == mCapacity) return true;
  try
  {
    for (int c = 0; c < 2; ++c)
    {
      mWorkIn[c].assign((size_t)maxFrames, 0.0);
      mWorkOut[c].assign((size_t)maxFrames, 0.0);
    }
    mSilence.assign((size_t)maxFrames, 0.0);
  }
  catch (const std::bad_alloc&)
  {
    for (int c = 0; c < 2; ++c)
    {
      std::vector<double>().swap(mWorkIn[c]);
      std::vector<double>().swap(mWorkOut[c]);
    }
    std::vector<double>().swap(mSilence);
    mCapacity = 0;
    return false;
  }
  mCapacity = maxFrames;
  return true;
}

tresult PLUGIN_API IPlugVST3::process(ProcessData& data)
{
  ScopedLock lock(Mutex());  // the whole block: no reset, state call or change overlaps it

  ApplyParameterChanges(data.inputParameterChanges);

  if (const ProcessContext* context = data.processContext)
  {
    mHaveContext = true;
    mContextPosition = (double)context->projectTimeSamples;
    if (context->state & ProcessContext::kTempoValid) mContextTempo = context->tempo;
    mContextPlaying = (context->state & ProcessContext::kPlaying) != 0;
  }

  if (data.numSamples > 0) ProcessAudio(data);
  return kResultOk;
}

void IPlugVST3::ApplyParameterChanges(IParameterChanges* changes)
{
  if (!changes) return;
  const int32 queues = changes->getParameterCount();
  for (int32 q = 0; q < queues; ++q)
  {
    IParamValueQueue* queue = changes->getParameterData(q);
    if (!queue) continue;
    const int32 points = queue->getPointCount();
    if (points <= 0) continue;
    // The block's value is the last point's: no sample-accurate changes.
    int32 offset = 0;
    ParamValue value = 0.0;
    if (queue->getPoint(points - 1, offset, value) != kResultOk || std::isnan(value)) continue;
    value = value < 0.0 ? 0.0 : (value > 1.0 ? 1.0 : value);
    const ParamID id = queue->getParameterId();
    if (id == kBypassParamId)
    {
      mBypass.store(value > 0.5, std::memory_order_relaxed);
    }
    else if (IsPluginParam(id))
    {
      PlugParam* param = GetParam((int)id);
      param->Set(param->FromNormalized(value));
      HandleParamChange((int)id, kSourceHost);
    }
  }
}

void IPlugVST3::ProcessAudio(ProcessData& data)
{
  const bool is64 = data.symbolicSampleSize == kSample64;
  AudioBusBuffers* inBus = (data.numInputs > 0 && data.inputs) ? &data.inputs[0] : nullptr;
  AudioBusBuffers* outBus = (data.numOutputs > 0 && data.outputs) ? &data.outputs[0] : nullptr;
  void** inPtrs = inBus ? (is64 ? (void**)inBus->channelBuffers64 : (void**)inBus->channelBuffers32) : nullptr;
  void** outPtrs = outBus ? (is64 ? (void**)outBus->channelBuffers64 : (void**)outBus->channelBuffers32) : nullptr;
  const int nIn = inPtrs ? (inBus->numChannels < 0 ? 0 : inBus->numChannels) : 0;
  const int nOut = outPtrs ? (outBus->numChannels < 0 ? 0 : outBus->numChannels) : 0;
  const int32 nFrames = data.numSamples;
  auto input = [&](int c) -> void* { return c < nIn ? inPtrs[c] : nullptr; };
  auto output = [&](int c) -> void* { return c < nOut ? outPtrs[c] : nullptr; };

  const bool passThrough = IsBypassed() || mCapacity == 0;

  // Each output channel is a copy of its input, or silence where there is
  // none (and beyond the plug-in's two channels when it processes): it is
  // silent exactly when its input is flagged silent or it gets silence.
  if (outBus)
  {
    uint64 flags = 0;
    for (int c = 0; c < nOut && c < 64; ++c)
      if (!input(c) || (!passThrough && c >= 2) || (inBus->silenceFlags & ((uint64)1 << c))) flags |= (uint64)1 << c;
    outBus->silenceFlags = flags;
  }

  // Bypassed, or never set up: the input goes straight to the output, and
  // output channels without an input are silent.
  if (passThrough)
  {
    const size_t sampleBytes = is64 ? sizeof(double) : sizeof(float);
    for (int c = 0; c < nOut; ++c)
    {
      void* out = output(c);
      if (!out) continue;
      const void* in = input(c);
      if (in && in != out)
        std::memmove(out, in, sampleBytes * (size_t)nFrames);
      else if (!in)
        std::memset(out, 0, sampleBytes * (size_t)nFrames);
    }
    return;
  }

  // Blocks longer than the host announced go through in pieces.
  for (int32 done = 0; done < nFrames;)
  {
    const int32 n = (nFrames - done < mCapacity) ? nFrames - done : mCapacity;
    double* ins[2];
    double* outs[2];
    for (int c = 0; c < 2; ++c)
    {
      void* in = input(c);
      void* out = output(c);
      if (!in)
        ins[c] = mSilence.data();
      else if (is64)
        ins[c] = (double*)in + done;
      else
      {
        const float* src = (const float*)in + done;
        double* dst = mWorkIn[c].data();
        for (int32 i = 0; i < n; ++i) dst[i] = src[i];
        ins[c] = dst;
      }
      outs[c] = (out && is64) ? (double*)out + done : mWorkOut[c].data();
    }
    mBlockPosition = mHaveContext ? mContextPosition + done : -1.0;
    ProcessDoubleBlock(ins, outs, n);
    if (!is64)
      for (int c = 0; c < 2; ++c)
        if (float* dst = (float*)output(c))
          for (int32 i = 0; i < n; ++i) dst[done + i] = (float)outs[c][i];
    done += n;
  }
  // Output channels beyond the plug-in's two carry nothing.
  for (int c = 2; c < nOut; ++c)
    if (void* out = output(c)) std::memset(out, 0, (is64 ? sizeof(double) : sizeof(float)) * (size_t)nFrames);
}

void IPlugVST3::ReadTransport(TransportInfo* info)
{
  if (!info || !mHaveContext) return;
  info->samplePos = mBlockPosition;
  info->tempo = mContextTempo;
  info->transportIsRunning = mContextPlaying;
}

// --- state ------------------------------------------------------------------------

tresult IPlugVST3::WriteVST3State(IBStream* stream)
{
  if (!stream) return kInvalidArgument;
  // The state is taken whole under the mutex and written after it is
  // released: a host's stream may take its time, and process waits for the
  // mutex.
  StateChunk chunk(4096);
  {
    ScopedLock lock(Mutex());
    if (!WriteState(&chunk)) return kResultFalse;
    const int32 bypass = IsBypassed() ? 1 : 0;
    const int size = chunk.Size() + (int)sizeof bypass;
    if (chunk.Put(&bypass) != size)
    {
      std::fprintf(stderr, "VST3 state not saved: no memory for %d bytes\n", size);
      return kOutOfMemory;
    }
  }
  // A write the stream refuses or cuts short must not pass for a saved state.
  int32 written = chunk.Size();
  if (stream->write(chunk.Data(), chunk.Size(), &written) != kResultOk || written != chunk.Size()) return kResultFalse;
  return kResultOk;
}

tresult IPlugVST3::ReadVST3State(IBStream* stream)
{
  if (!stream) return kInvalidArgument;

  // Everything is read from the host's stream before the mutex is taken:
  // process waits for the mutex, and a stream may take its time.

  // The state may begin anywhere in the host's stream: positions within it
  // count from where it begins.
  int64 start = 0;
  if (stream->tell(&start) != kResultOk || start < 0) start = 0;

  // The bytes gather in a buffer that doubles as it fills, so a stream that
  // never ends costs linear copying up to the cap.
  std::vector<char> bytes;
  const bool lenientHost = HostNameContains("wavelab");  // reports short reads as failures
  char piece[kReadPiece];
  try
  {
    for (;;)
    {
      int32 got = 0;
      const tresult r = stream->read(piece, kReadPiece, &got);
      if (got <= 0) break;
      if (got > kReadPiece) got = kReadPiece;
      if (r != kResultOk && !lenientHost) break;
      bytes.insert(bytes.end(), piece, piece + got);
      if (bytes.size() >= (size_t)kMaxStateBytes) break;
    }
  }
  catch (const std::bad_alloc&)
  {
    std::fprintf(stderr, "VST3 state refused: no memory for %zu bytes\n", bytes.size());
    return kOutOfMemory;
  }
  StateChunk chunk(4096);
  if (!bytes.empty() && chunk.PutBytes(bytes.data(), (int)bytes.size()) != (int)bytes.size())
  {
    std::fprintf(stderr, "VST3 state refused: no memory for %zu bytes\n", bytes.size());
    return kOutOfMemory;
  }

  // Nothing is applied before the whole state is known to be there: a
  // refused state leaves the parameters and the bypass as they were.
  const int end = ParamsChunkEnd(chunk, NParams());
  if (end < 0)
  {
    std::fprintf(stderr, "VST3 state refused: it ends inside the parameter values\n");
    return kResultFalse;
  }
  // The flag is read where the chunk ends, which also leaves the host's
  // stream right after this state. A stream that cannot go back there would
  // hand over whatever lies where it stands.
  int64 at = start + end;  // a stream that reports no position is taken at its word
  if (stream->seek(start + end, IBStream::kIBSeekSet, &at) != kResultOk || at != start + end)
  {
    std::fprintf(stderr, "VST3 state refused: the stream cannot go back to the bypass flag\n");
    return kResultFalse;
  }
  int32 bypass = 0;
  int32 got = 0;
  if (stream->read(&bypass, (int32)sizeof bypass, &got) != kResultOk)
  {
    std::fprintf(stderr, "VST3 state refused: the bypass flag cannot be read\n");
    return kResultFalse;
  }
  // No flag at all is a state saved without one: bypass off. A part of one
  // is a state cut short.
  if (got != 0 && got != (int32)sizeof bypass)
  {
    std::fprintf(stderr, "VST3 state refused: it ends inside the bypass flag\n");
    return kResultFalse;
  }
  if (got == 0) bypass = 0;

  {
    ScopedLock lock(Mutex());
    RestoreState(&chunk, 0);
    mBypass.store(bypass != 0, std::memory_order_relaxed);
  }
  return kResultOk;
}

// --- IEditController ----------------------------------------------------------------

tresult PLUGIN_API IPlugVST3::setComponentState(IBStream* state) { return ReadVST3State(state); }

tresult PLUGIN_API IPlugVST3::setControllerState(IBStream* state) { return ReadVST3State(state); }

tresult PLUGIN_API IPlugVST3::getControllerState(IBStream* state) { return WriteVST3State(state); }

int32 PLUGIN_API IPlugVST3::getParameterCount() { return NParams() + 1; }

tresult PLUGIN_API IPlugVST3::getParameterInfo(int32 paramIndex, ParameterInfo& info)
{
  if (paramIndex < 0 || paramIndex > NParams()) return kResultFalse;
  std::memset(&info, 0, sizeof info);
  info.unitId = kRootUnitId;
  if (paramIndex == NParams())
  {
    info.id = kBypassParamId;
    utf8ToUtf16(info.title, "Bypass");
    utf8ToUtf16(info.shortTitle, "Bypass");
    info.stepCount = 1;
    info.defaultNormalizedValue = 0.0;
    info.flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass;
    return kResultOk;
  }
  const PlugParam* param = GetParam(paramIndex);
  info.id = (ParamID)paramIndex;
  utf8ToUtf16(info.title, param->GetName());
  utf8ToUtf16(info.shortTitle, param->GetName());
  utf8ToUtf16(info.units, param->GetLabel());
  info.stepCount = param->GetNumSteps();
  info.defaultNormalizedValue = param->ToNormalized(param->GetDefault());
  info.flags = ParameterInfo::kCanAutomate;
  return kResultOk;
}

tresult PLUGIN_API IPlugVST3::getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string)
{
  if (!string) return kInvalidArgument;
  if (id == kBypassParamId)
  {
    utf8ToUtf16(string, 128, valueNormalized > 0.5 ? "on" : "off");
    return kResultOk;
  }
  if (!IsPluginParam(id)) return kResultFalse;
  const PlugParam* param = GetParam((int)id);
  HeapString text;
  param->GetDisplayForHost(param->FromNormalized(valueNormalized), &text);
  utf8ToUtf16(string, 128, text.Get());
  return kResultOk;
}

tresult PLUGIN_API IPlugVST3::getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized)
{
  if (!string) return kInvalidArgument;
  char text[128 * 3 + 1];
  utf16ToUtf8(text, sizeof text, string, 128);
  if (id == kBypassParamId)
  {
    PlugParam onOff;
    onOff.SetupBoolean("Bypass", false);
    double plain = 0.0;
    if (!onOff.ParseDisplay(text, &plain)) return kResultFalse;
    valueNormalized = onOff.ToNormalized(plain);
    return kResultOk;
  }
  if (!IsPluginParam(id)) return kResultFalse;
  const PlugParam* param = GetParam((int)id);
  double plain = 0.0;
  if (!param->ParseDisplay(text, &plain)) return kResultFalse;
  valueNormalized = param->ToNormalized(plain);
  return kResultOk;
}

ParamValue PLUGIN_API IPlugVST3::normalizedParamToPlain(ParamID id, ParamValue valueNormalized)
{
  if (IsPluginParam(id)) return GetParam((int)id)->FromNormalized(valueNormalized);
  return valueNormalized;  // bypass, or unknown: plain and normalised are the same
}

ParamValue PLUGIN_API IPlugVST3::plainParamToNormalized(ParamID id, ParamValue plainValue)
{
  if (IsPluginParam(id)) return GetParam((int)id)->ToNormalized(plainValue);
  return plainValue;
}

ParamValue PLUGIN_API IPlugVST3::getParamNormalized(ParamID id)
{
  if (id == kBypassParamId) return IsBypassed() ? 1.0 : 0.0;
  if (!IsPluginParam(id)) return 0.0;
  ScopedLock lock(Mutex());
  return GetParam((int)id)->GetNormalized();
}

tresult PLUGIN_API IPlugVST3::setParamNormalized(ParamID id, ParamValue value)
{
  if (std::isnan(value)) return kInvalidArgument;
  value = value < 0.0 ? 0.0 : (value > 1.0 ? 1.0 : value);
  if (id == kBypassParamId)
  {
    mBypass.store(value > 0.5, std::memory_order_relaxed);
    return kResultOk;
  }
  if (!IsPluginParam(id)) return kResultFalse;
  // Only the editor follows: telling the host again would echo its own change.
  SetParameterFromHost((int)id, GetParam((int)id)->FromNormalized(value), false);
  return kResultOk;
}

tresult PLUGIN_API IPlugVST3::setComponentHandler(IComponentHandler* handler)
{
  if (handler == mComponentHandler) return kResultTrue;
  if (handler) handler->addRef();
  if (mComponentHandler) mComponentHandler->release();
  mComponentHandler = handler;
  return kResultTrue;
}

IPlugView* PLUGIN_API IPlugVST3::createView(FIDString name)
{
  if (!SameText(name, kViewTypeEditor) || !GetGUI()) return nullptr;
  // One editor per instance: while a view shows it, a second view is
  // refused, so the host knows instead of finding the first frame blank.
  if (mEditorView) return nullptr;
  return new (std::nothrow) IPlugVST3View(this);
}

void IPlugVST3::InformHostOfParamChange(int paramIdx, double normalizedValue)
{
  if (!mComponentHandler || paramIdx < 0 || paramIdx >= NParams()) return;
  // A change outside a gesture is a gesture of its own for the host.
  const bool single = !mEditing[(size_t)paramIdx];
  if (single) mComponentHandler->beginEdit((ParamID)paramIdx);
  mComponentHandler->performEdit((ParamID)paramIdx, normalizedValue);
  if (single) mComponentHandler->endEdit((ParamID)paramIdx);
}

void IPlugVST3::BeginInformHostOfParamChange(int paramIdx)
{
  if (paramIdx < 0 || paramIdx >= NParams()) return;
  mEditing[(size_t)paramIdx] = 1;
  if (mComponentHandler) mComponentHandler->beginEdit((ParamID)paramIdx);
}

void IPlugVST3::EndInformHostOfParamChange(int paramIdx)
{
  if (paramIdx < 0 || paramIdx >= NParams()) return;
  mEditing[(size_t)paramIdx] = 0;
  if (mComponentHandler) mComponentHandler->endEdit((ParamID)paramIdx);
}

// --- IEditController2 -----------------------------------------------------------------

tresult PLUGIN_API IPlugVST3::setKnobMode(KnobMode) { return kResultTrue; }
tresult PLUGIN_API IPlugVST3::openHelp(TBool) { return kResultFalse; }
tresult PLUGIN_API IPlugVST3::openAboutBox(TBool) { return kResultFalse; }

// --- IUnitInfo ----------------------------------------------------------------------

int32 PLUGIN_API IPlugVST3::getUnitCount() { return 1; }

tresult PLUGIN_API IPlugVST3::getUnitInfo(int32 unitIndex, UnitInfo& info)
{
  if (unitIndex != 0) return kResultFalse;
  std::memset(&info, 0, sizeof info);
  info.id = kRootUnitId;
  info.parentUnitId = kNoParentUnitId;
  utf8ToUtf16(info.name, "Root");
  info.programListId = kNoProgramListId;
  return kResultTrue;
}

int32 PLUGIN_API IPlugVST3::getProgramListCount() { return 0; }
tresult PLUGIN_API IPlugVST3::getProgramListInfo(int32, ProgramListInfo&) { return kResultFalse; }
tresult PLUGIN_API IPlugVST3::getProgramName(ProgramListID, int32, String128) { return kResultFalse; }
tresult PLUGIN_API IPlugVST3::getProgramInfo(ProgramListID, int32, CString, String128) { return kResultFalse; }
tresult PLUGIN_API IPlugVST3::hasProgramPitchNames(ProgramListID, int32) { return kResultFalse; }
tresult PLUGIN_API IPlugVST3::getProgramPitchName(ProgramListID, int32, int16, String128) { return kResultFalse; }
UnitID PLUGIN_API IPlugVST3::getSelectedUnit() { return kRootUnitId; }
tresult PLUGIN_API IPlugVST3::selectUnit(UnitID unitId) { return unitId == kRootUnitId ? kResultTrue : kResultFalse; }

tresult PLUGIN_API IPlugVST3::getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32, UnitID& unitId)
{
  if (busIndex < 0 || busIndex >= getBusCount(type, dir)) return kResultFalse;
  unitId = kRootUnitId;
  return kResultTrue;
}

tresult PLUGIN_API IPlugVST3::setUnitProgramData(int32, int32, IBStream*) { return kNotImplemented; }

// --- IMidiMapping ------------------------------------------------------------------------

tresult PLUGIN_API IPlugVST3::getMidiControllerAssignment(int32, int16, CtrlNumber, ParamID&) { return kResultFalse; }
