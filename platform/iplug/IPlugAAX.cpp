/*
 * Adapts the framework's plug-in base to an AAX host, which drives it through parameter, chunk and
 * render calls. Initialize reads the sample rate, stem channel counts and largest buffer from the
 * controller and allocates the render buffers; it also builds the host parameter list once: one
 * parameter per plug-in parameter, then a bypass. Host value updates and chunk restores take the
 * plug-in mutex and keep the host parameters and the plug-in's values in step. RenderAudio either
 * passes audio through while bypassed or converts it to double and processes it in pieces no
 * longer than the allocated buffers. During those pieces, ReadTransport answers from the host's
 * transport.
 */
#include "IPlugAAX.h"

#include "IGraphics.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Whether size bytes from p can be read: every page of the range committed
// and readable. Guards against a record whose size field claims more data
// than the host's memory holds.
bool IsReadable(const void* p, size_t size)
{
  // Walks the range one memory region at a time; VirtualQuery describes the whole region
  // containing at, so the next step starts at that region's end. A zero size returns true without
  // a query.
  const char* at = static_cast<const char*>(p);
  const char* end = at + size;
  while (at < end)
  {
    MEMORY_BASIC_INFORMATION info;
    if (!VirtualQuery(at, &info, sizeof info) || info.State != MEM_COMMIT) return false;
    const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                           PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    if (!(info.Protect & readable) || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS))) return false;
    at = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
  }
  return true;
}

}  // namespace

// --- host-side parameters --------------------------------------------------

AAX_CIPlugParameter::AAX_CIPlugParameter(const char* identifier, PlugParam* param)
  : AAX_CParameter(identifier, param->GetName(), param->ToNormalized(param->GetDefault()),
                   param->GetType() == PlugParam::kTypeBool ? 2 : 0),
    mParam(param)
{
}

AAX_Result AAX_CIPlugParameter::GetValueString(double normalizedValue, char* text, int32_t capacity) const
{
  // The text is formatted with snprintf, so a long display text is cut to capacity - 1 characters
  // plus the terminator.
  if (!text) return AAX_ERROR_NULL_OBJECT;
  if (capacity <= 0) return AAX_ERROR_INVALID_ARGUMENT;
  HeapString display("", 32);
  mParam->GetDisplayForHost(mParam->FromNormalized(normalizedValue), &display);
  std::snprintf(text, (size_t)capacity, "%s", display.Get());
  return AAX_SUCCESS;
}

AAX_CIPlugParameters::~AAX_CIPlugParameters() = default;

AAX_Result AAX_CIPlugParameters::Uninitialize()
{
  mController = nullptr;
  return AAX_SUCCESS;
}

AAX_Result AAX_CIPlugParameters::GetNumberOfParameters(int32_t* count)
{
  if (!count) return AAX_ERROR_NULL_OBJECT;
  *count = (int32_t)mHostParams.size();
  return AAX_SUCCESS;
}

AAX_Result AAX_CIPlugParameters::GetParameter(int32_t index, AAX_IParameter** parameter)
{
  if (!parameter) return AAX_ERROR_NULL_OBJECT;
  if (index < 0 || (size_t)index >= mHostParams.size())
  {
    *parameter = nullptr;
    return AAX_ERROR_INVALID_PARAMETER_INDEX;
  }
  *parameter = mHostParams[(size_t)index].get();
  return AAX_SUCCESS;
}

AAX_Result AAX_CIPlugParameters::GetParameterNormalizedValue(const char* parameterId, double* value)
{
  if (!parameterId || !value) return AAX_ERROR_NULL_OBJECT;
  AAX_CParameter* p = FindHostParameter(parameterId);
  if (!p) return AAX_ERROR_INVALID_PARAMETER_ID;
  *value = p->GetNormalizedValue();
  return AAX_SUCCESS;
}

AAX_Result AAX_CIPlugParameters::GetNumberOfChanges(int32_t* changes)
{
  if (!changes) return AAX_ERROR_NULL_OBJECT;
  *changes = mNumChanges.load();
  return AAX_SUCCESS;
}

AAX_CParameter* AAX_CIPlugParameters::FindHostParameter(const char* parameterId) const
{
  if (!parameterId) return nullptr;
  for (const auto& p : mHostParams)
    if (!std::strcmp(p->Identifier(), parameterId)) return p.get();
  return nullptr;
}

// --- the wrapper -----------------------------------------------------------

IPlugAAX::IPlugAAX(HostInstanceInfo instanceInfo, int nParams, const char* channelIOStr, int nPresets,
                   const char* effectName, const char* productName, const char* mfrName, int vendorVersion,
                   int uniqueID, int mfrID, int latency, bool plugDoesMidi, bool plugDoesChunks, bool plugIsInst,
                   int plugScChans)
  : IPlugBase(instanceInfo, nParams, channelIOStr, nPresets, effectName, productName, mfrName, vendorVersion,
              uniqueID, mfrID, latency, plugDoesMidi, plugDoesChunks, plugIsInst, plugScChans)
{
  // AAX hosts keep no instance information of their own here.
  (void)instanceInfo;
  // Stays in effect until RenderAudio sees a different block length.
  SetBlockSize(kAAXDefaultBlockSize);
}

IPlugAAX::~IPlugAAX() = default;

void IPlugAAX::ParameterIDText(int paramIdx, char* text, size_t capacity)
{
  // Identifiers are one-based: index 0 becomes "1".
  std::snprintf(text, capacity, "%i", paramIdx + 1);
}

int IPlugAAX::ParameterIndex(const char* parameterId) const
{
  if (!parameterId) return -1;
  // The identifier texts are rebuilt and compared one by one, so "MasterBypassID" or any
  // non-numeric text yields -1.
  for (int i = 0; i < NParams(); ++i)
  {
    char id[16];
    ParameterIDText(i, id, sizeof id);
    if (!std::strcmp(id, parameterId)) return i;
  }
  return -1;
}

bool IPlugAAX::IsBypassed() const
{
  // The bypass is the last host parameter only after Initialize has appended it; before that the
  // list has no extra entry and the plug-in counts as not bypassed.
  const AAX_CParameter* bypass = mHostParams.size() > (size_t)NParams() ? mHostParams.back().get() : nullptr;
  return bypass && bypass->GetNormalizedValue() >= 0.5;
}

AAX_Result IPlugAAX::Initialize(AAX_IController* controller)
{
  if (!controller) return AAX_ERROR_NULL_OBJECT;
  try
  {
    return InitializeWith(controller);
  }
  catch (...)
  {
    // Out of memory for the buffers or parameters: no exception reaches the host.
    mController = nullptr;
    // mController is cleared so the editor calls that check it stay silent after a failed
    // initialisation.
    return AAX_ERROR_UNKNOWN_EXCEPTION;
  }
}

AAX_Result IPlugAAX::InitializeWith(AAX_IController* controller)
{
  mController = controller;

  double rate = 0.0;
  // A failing or non-positive rate leaves the plug-in's current rate unchanged.
  if (controller->GetSampleRate(&rate) == AAX_SUCCESS && rate > 0.0) SetSampleRate(rate);

  // The plug-in always sees its largest layout; the host's stems say how
  // many of those channels it connects.
  AAX_EStemFormat in = AAX_eStemFormat_None, out = AAX_eStemFormat_None;
  if (controller->GetInputStemFormat(&in) != AAX_SUCCESS) in = AAX_eStemFormat_None;
  if (controller->GetOutputStemFormat(&out) != AAX_SUCCESS) out = AAX_eStemFormat_None;
  mNumIn = AAX_StemFormatChannelCount(in);
  mNumOut = AAX_StemFormatChannelCount(out);

  int32_t maxFrames = 0;
  if (controller->GetMaxBufferLength(&maxFrames) != AAX_SUCCESS || maxFrames <= 0) maxFrames = kAAXDefaultBlockSize;
  // May throw on allocation failure; Initialize catches it.
  AllocateRenderBuffers(maxFrames);

  // The list is built only on the first initialisation; a later Initialize keeps the existing host
  // parameters and their values.
  if (mHostParams.empty())
  {
    for (int i = 0; i < NParams(); ++i)
    {
      char id[16];
      ParameterIDText(i, id, sizeof id);
      mHostParams.emplace_back(new AAX_CIPlugParameter(id, GetParam(i)));
      // Each host parameter starts at the plug-in parameter's current value, not at the default
      // given to its constructor.
      mHostParams.back()->SetNormalizedValue(GetParam(i)->GetNormalized());
    }
    // The bypass is a two-state parameter starting at 0.0, which means off.
    mHostParams.emplace_back(new AAX_CParameter(kAAXMasterBypassID, kAAXMasterBypassName, 0.0, 2));
  }

  ResetProcessing();
  return AAX_SUCCESS;
}

void IPlugAAX::AllocateRenderBuffers(int maxFrames)
{
  mMaxFrames = maxFrames;
  const size_t n = (size_t)maxFrames;
  // Both channels share one store: for maxFrames 512, mInPtrs[1] points at element 512. The
  // silence buffer holds one channel of zeros.
  mInStore.assign(2 * n, 0.0);
  mOutStore.assign(2 * n, 0.0);
  mSilence.assign(n, 0.0);
  for (int c = 0; c < 2; ++c)
  {
    mInPtrs[c] = mInStore.data() + c * n;
    mOutPtrs[c] = mOutStore.data() + c * n;
  }
}

AAX_Result IPlugAAX::UpdateParameterNormalizedValue(const char* parameterId, double value)
{
  if (!parameterId) return AAX_ERROR_NULL_OBJECT;
  if (std::isnan(value)) return AAX_ERROR_INVALID_ARGUMENT;
  AAX_CParameter* hostParam = FindHostParameter(parameterId);
  if (!hostParam) return AAX_ERROR_INVALID_PARAMETER_ID;
  // A known host identifier with no plug-in index can only be the bypass.
  const int idx = ParameterIndex(parameterId);
  if (idx < 0)
  {
    hostParam->SetNormalizedValue(value);  // the bypass: render reads it
    return AAX_SUCCESS;
  }
  // The host's parameter, the plug-in's and the editor's controls change
  // under one lock, so a chunk or a click in between cannot leave them apart.
  ScopedLock lock(Mutex());
  hostParam->SetNormalizedValue(value);
  PlugParam* p = GetParam(idx);
  // The plug-in gets the value read back from the host parameter rather than the raw argument, so
  // the two cannot disagree.
  SetParameterFromHost(idx, p->FromNormalized(hostParam->GetNormalizedValue()), true);
  return AAX_SUCCESS;
}

// --- chunks ----------------------------------------------------------------

AAX_Result IPlugAAX::GetNumberOfChunks(int32_t* count)
{
  if (!count) return AAX_ERROR_NULL_OBJECT;
  *count = 1;
  return AAX_SUCCESS;
}

AAX_Result IPlugAAX::GetChunkIDFromIndex(int32_t index, AAX_CTypeID* chunkId)
{
  if (!chunkId) return AAX_ERROR_NULL_OBJECT;
  if (index != 0)
  {
    *chunkId = 0;
    return AAX_ERROR_INVALID_CHUNK_INDEX;
  }
  *chunkId = (AAX_CTypeID)GetUniqueID();
  return AAX_SUCCESS;
}

AAX_Result IPlugAAX::GetChunkSize(AAX_CTypeID chunkId, uint32_t* size)
{
  if (!size) return AAX_ERROR_NULL_OBJECT;
  *size = 0;
  if (chunkId != (AAX_CTypeID)GetUniqueID()) return AAX_ERROR_INVALID_CHUNK_ID;
  StateChunk state;
  // The state is serialised here only to measure it; GetChunk serialises it again.
  if (!WriteState(&state)) return AAX_ERROR_INVALID_CHUNK_ID;
  *size = (uint32_t)state.Size();
  return AAX_SUCCESS;
}

AAX_Result IPlugAAX::GetChunk(AAX_CTypeID chunkId, AAX_SPlugInChunk* chunk)
{
  if (!chunk) return AAX_ERROR_NULL_OBJECT;
  if (chunkId != (AAX_CTypeID)GetUniqueID()) return AAX_ERROR_INVALID_CHUNK_ID;
  StateChunk state;
  if (!WriteState(&state)) return AAX_ERROR_INVALID_CHUNK_ID;
  // Hosts hand a record with room for the size GetChunkSize announced, and
  // many leave its size field unset or 0. A positive size field is taken as
  // a further bound on the room; the state must fit whole.
  if (chunk->fSize > 0 && chunk->fSize < state.Size()) return AAX_ERROR_INCORRECT_CHUNK_SIZE;
  if (state.Size() > 0) std::memcpy(AAX_ChunkData(chunk), state.Data(), (size_t)state.Size());
  chunk->fSize = state.Size();
  return AAX_SUCCESS;
}

AAX_Result IPlugAAX::SetChunk(AAX_CTypeID chunkId, const AAX_SPlugInChunk* chunk)
{
  if (!chunk) return AAX_ERROR_NULL_OBJECT;
  if (chunkId != (AAX_CTypeID)GetUniqueID()) return AAX_ERROR_INVALID_CHUNK_ID;
  // The record carries fSize bytes. A negative size, or one far beyond any
  // state this framework writes, is a broken record: nothing is read from it.
  if (chunk->fSize < 0) return AAX_ERROR_MALFORMED_CHUNK;
  // kAAXMaxChunkBytes is 1048576; the page check keeps memcpy-style reads inside committed,
  // readable memory.
  if (chunk->fSize > kAAXMaxChunkBytes || !IsReadable(AAX_ChunkData(chunk), (size_t)chunk->fSize))
    return AAX_ERROR_INCORRECT_CHUNK_SIZE;

  StateChunk state;
  // A zero-size record skips the copy and hands RestoreState an empty state.
  if (chunk->fSize > 0 && state.PutBytes(AAX_ChunkData(chunk), chunk->fSize) != chunk->fSize)
    return AAX_ERROR_INCORRECT_CHUNK_SIZE;  // no memory for it: nothing applied
  {
    ScopedLock lock(Mutex());
    RestoreState(&state, 0);  // its own rules cover a short or odd chunk
    // The host's parameters follow what the plug-in now holds.
    for (int i = 0; i < NParams() && (size_t)i < mHostParams.size(); ++i)
      mHostParams[(size_t)i]->SetNormalizedValue(GetParam(i)->GetNormalized());
  }
  // Counted outside the lock; the atomic lets GetNumberOfChanges read it from another thread.
  ++mNumChanges;
  return AAX_SUCCESS;
}

AAX_Result IPlugAAX::CompareActiveChunk(const AAX_SPlugInChunk* chunk, AAX_CBoolean* isEqual)
{
  if (!chunk || !isEqual) return AAX_ERROR_NULL_OBJECT;
  // A chunk with another id is reported as equal, so the host sees no change from it.
  if (chunk->fChunkID != (AAX_CTypeID)GetUniqueID())
  {
    *isEqual = 1;
    return AAX_SUCCESS;
  }
  if (chunk->fSize < 0) return AAX_ERROR_MALFORMED_CHUNK;
  StateChunk state;
  if (!WriteState(&state)) return AAX_ERROR_INVALID_CHUNK_ID;
  // Equal when the record holds exactly the state the plug-in would write now.
  *isEqual = (chunk->fSize == state.Size() &&
              (state.Size() == 0 || !std::memcmp(AAX_ChunkData(chunk), state.Data(), (size_t)state.Size())))
               ? 1
               : 0;
  return AAX_SUCCESS;
}

AAX_Result IPlugAAX::ResetFieldData(AAX_CFieldIndex field, void* data, uint32_t size)
{
  if (!data) return AAX_ERROR_NULL_OBJECT;
  // The whole field is zeroed first; for the private field, only its leading pointer-sized bytes
  // then receive this object's address.
  std::memset(data, 0, size);
  if (field == AAX_kField_PrivateData)
  {
    if (size < sizeof(IPlugAAX*)) return AAX_ERROR_INVALID_ARGUMENT;
    IPlugAAX* self = this;
    std::memcpy(data, &self, sizeof self);
  }
  return AAX_SUCCESS;
}

// --- editor requests -------------------------------------------------------

void IPlugAAX::BeginInformHostOfParamChange(int paramIdx)
{
  // Each of the three editor calls returns early when there is no controller or GetParam gives
  // null, and uses the same one-based identifier text.
  if (!mController || !GetParam(paramIdx)) return;
  char id[16];
  ParameterIDText(paramIdx, id, sizeof id);
  mController->TouchParameter(id);
}

void IPlugAAX::InformHostOfParamChange(int paramIdx, double normalizedValue)
{
  if (!mController || !GetParam(paramIdx)) return;
  char id[16];
  ParameterIDText(paramIdx, id, sizeof id);
  // The host answers with UpdateParameterNormalizedValue, which sets the
  // host-side value.
  mController->RequestParameterValue(id, normalizedValue);
}

void IPlugAAX::EndInformHostOfParamChange(int paramIdx)
{
  if (!mController || !GetParam(paramIdx)) return;
  char id[16];
  ParameterIDText(paramIdx, id, sizeof id);
  mController->ReleaseParameter(id);
}

// --- the editor ------------------------------------------------------------

bool IPlugAAX::TakeEditor(const void* view)
{
  // Taking the editor again with the same view succeeds, so repeat calls are harmless.
  if (mEditorView && mEditorView != view) return false;
  mEditorView = view;
  return true;
}

void IPlugAAX::GiveBackEditor(const void* view)
{
  // Only the holder can release the editor; a call from another view changes nothing.
  if (mEditorView == view) mEditorView = nullptr;
}

// --- render ----------------------------------------------------------------

void IPlugAAX::ReadTransport(TransportInfo* info)
{
  if (!info || !mTransport) return;
  int64_t location = 0;
  // When the call fails, location stays 0 and samplePos becomes just the piece offset.
  mTransport->GetCurrentNativeSampleLocation(&location);
  // A block processed in pieces: each piece starts later on the timeline.
  info->samplePos = (double)(location + mPieceOffset);

  double tempo = 0.0;
  // Each field below is overwritten only when its host call succeeds with usable values; otherwise
  // the caller's value stays.
  if (mTransport->GetCurrentTempo(&tempo) == AAX_SUCCESS && tempo > 0.0) info->tempo = tempo;
  int32_t num = 0, den = 0;
  if (mTransport->GetCurrentMeter(&num, &den) == AAX_SUCCESS && num > 0 && den > 0)
  {
    info->numerator = num;
    info->denominator = den;
  }
  AAX_CBoolean playing = 0;
  if (mTransport->IsTransportPlaying(&playing) == AAX_SUCCESS) info->transportIsRunning = playing != 0;
  int64_t ticks = 0;
  if (mTransport->GetCurrentTickPosition(&ticks) == AAX_SUCCESS)
    info->ppqPos = (double)ticks / (double)AAX_kTicksPerQuarterNote;
  AAX_CBoolean looping = 0;
  int64_t loopStart = 0, loopEnd = 0;
  if (mTransport->GetCurrentLoopPosition(&looping, &loopStart, &loopEnd) == AAX_SUCCESS)
  {
    info->transportLoopEnabled = looping != 0;
    if (looping)
    {
      info->cycleStart = (double)loopStart / (double)AAX_kTicksPerQuarterNote;
      info->cycleEnd = (double)loopEnd / (double)AAX_kTicksPerQuarterNote;
    }
  }
}

void IPlugAAX::ProcessPiece(const float* const* inputs, float* const* outputs, int nIn, int nOut, int offset,
                            int nFrames)
{
  // The plug-in sees two inputs and two outputs; an input the host does not
  // connect reads the wrapper's own silence.
  double* in[2];
  for (int c = 0; c < 2; ++c)
  {
    // Conversion reads nFrames samples starting at offset; RenderAudio keeps nFrames within
    // mMaxFrames, which is the size of these buffers and of mSilence.
    if (c < nIn && inputs && inputs[c])
    {
      const float* src = inputs[c] + offset;
      for (int i = 0; i < nFrames; ++i) mInPtrs[c][i] = (double)src[i];
      in[c] = mInPtrs[c];
    }
    else
    {
      in[c] = mSilence.data();
    }
  }
  // Set before processing so ReadTransport, called from inside the block, adds this piece's start
  // to the sample position.
  mPieceOffset = offset;
  ProcessDoubleBlock(in, mOutPtrs, nFrames);
  for (int c = 0; c < nOut; ++c)
  {
    if (!outputs || !outputs[c]) continue;
    float* dst = outputs[c] + offset;
    // Only the first two outputs carry the plug-in's output; any further connected output channels
    // are filled with silence.
    if (c < 2)
      for (int i = 0; i < nFrames; ++i) dst[i] = (float)mOutPtrs[c][i];
    else
      std::fill(dst, dst + nFrames, 0.0f);
  }
}

void IPlugAAX::RenderAudio(const void* context)
{
  const float* const* inputs = AAX_ContextField<const float* const*>(context, AAX_kField_AudioIn);
  float* const* outputs = AAX_ContextField<float* const*>(context, AAX_kField_AudioOut);
  const int32_t* count = AAX_ContextField<const int32_t*>(context, AAX_kField_BufferLength);
  AAX_ITransport* const* transport = AAX_ContextField<AAX_ITransport* const*>(context, AAX_kField_Transport);
  // A missing length field or a non-positive length makes the call do nothing.
  const int nFrames = count ? *count : 0;
  if (nFrames <= 0) return;
  // The channel counts come from the stems read at initialisation, not from the context.
  const int nIn = mNumIn, nOut = mNumOut;

  ScopedLock lock(Mutex());
  // Any change in host block length resets the plug-in under the lock before this block is
  // processed.
  if (nFrames != GetBlockSize())
  {
    SetBlockSize(nFrames);
    ResetProcessing();
  }

  if (IsBypassed() || mMaxFrames <= 0)
  {
    // Bypassed (or never initialised): the audio passes through untouched.
    for (int c = 0; c < nOut; ++c)
    {
      if (!outputs || !outputs[c]) continue;
      if (c < nIn && inputs && inputs[c])
      {
        // memmove also copes with a host that passes overlapping input and output buffers; equal
        // pointers need no copy.
        if (outputs[c] != inputs[c]) std::memmove(outputs[c], inputs[c], sizeof(float) * (size_t)nFrames);
      }
      else
      {
        // An output with no matching input is silenced.
        std::fill(outputs[c], outputs[c] + nFrames, 0.0f);
      }
    }
    return;
  }

  mTransport = transport ? *transport : nullptr;
  // A block longer than the room made at initialisation goes in pieces.
  for (int done = 0; done < nFrames; done += mMaxFrames)
    ProcessPiece(inputs, outputs, nIn, nOut, done, std::min(mMaxFrames, nFrames - done));
  // Cleared afterwards so ReadTransport outside a render call does nothing and the next call
  // starts with no offset.
  mTransport = nullptr;
  mPieceOffset = 0;
}
