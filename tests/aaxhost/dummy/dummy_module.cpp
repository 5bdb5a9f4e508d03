// A minimal AAX module for the test host: one stereo gain effect with one
// component, a parameters object (create procedure 0) with one parameter "1"
// (gain) and two chunks, and a render procedure that applies the gain and
// notes the transport's sample location. A failed declaration is reported
// through ReportAAXAssert and returned.
#include "AAX_Library.h"

#include <atomic>
#include <cstring>
#include <new>

namespace {

constexpr AAX_CTypeID kGainChunk = AAX_FourCC("DmGn");      // 8 bytes: the gain as a double
constexpr AAX_CTypeID kPositionChunk = AAX_FourCC("DmPo");  // 8 bytes: last sample location, read-only

// The parameters object the host creates through the registered EffectParameters procedure.
// ResetFieldData puts its own address into each render context's private data, which is how
// RenderDummy reaches Process for each instance.
class DummyParameters final : public AAX_IEffectParameters {
 public:
  // The controller is only stored. A null one is refused and leaves any earlier controller in
  // place.
  AAX_Result Initialize(AAX_IController* controller) override {
    if (!controller) return AAX_ERROR_NULL_OBJECT;
    mController = controller;
    return AAX_SUCCESS;
  }
  AAX_Result Uninitialize() override {
    mController = nullptr;
    return AAX_SUCCESS;
  }
  AAX_Result GetNumberOfParameters(int32_t* count) override {
    if (!count) return AAX_ERROR_NULL_OBJECT;
    *count = 1;
    return AAX_SUCCESS;
  }
  // Only index 0 exists. Any other index clears the out-pointer and reports
  // INVALID_PARAMETER_INDEX.
  AAX_Result GetParameter(int32_t index, AAX_IParameter** parameter) override {
    if (!parameter) return AAX_ERROR_NULL_OBJECT;
    *parameter = index == 0 ? &mGain : nullptr;
    return index == 0 ? AAX_SUCCESS : AAX_ERROR_INVALID_PARAMETER_INDEX;
  }
  // Parameters are looked up by identifier string, and only the gain's identifier matches.
  AAX_Result GetParameterNormalizedValue(const char* id, double* value) override {
    if (!id || !value) return AAX_ERROR_NULL_OBJECT;
    if (std::strcmp(id, mGain.Identifier()) != 0) return AAX_ERROR_INVALID_PARAMETER_ID;
    *value = mGain.GetNormalizedValue();
    return AAX_SUCCESS;
  }
  AAX_Result UpdateParameterNormalizedValue(const char* id, double value) override {
    if (!id) return AAX_ERROR_NULL_OBJECT;
    if (std::strcmp(id, mGain.Identifier()) != 0) return AAX_ERROR_INVALID_PARAMETER_ID;
    // The parameter's own result is returned unchanged.
    return mGain.SetNormalizedValue(value);
  }
  AAX_Result GetNumberOfChanges(int32_t* changes) override {
    if (!changes) return AAX_ERROR_NULL_OBJECT;
    *changes = mChanges;
    return AAX_SUCCESS;
  }
  AAX_Result GetNumberOfChunks(int32_t* count) override {
    if (!count) return AAX_ERROR_NULL_OBJECT;
    *count = 2;
    return AAX_SUCCESS;
  }
  // An ID of 0 stands for no chunk: an index of 2 or more, or a negative one, yields 0 and
  // INVALID_CHUNK_INDEX.
  AAX_Result GetChunkIDFromIndex(int32_t index, AAX_CTypeID* chunkId) override {
    if (!chunkId) return AAX_ERROR_NULL_OBJECT;
    *chunkId = index == 0 ? kGainChunk : index == 1 ? kPositionChunk : 0;
    return *chunkId ? AAX_SUCCESS : AAX_ERROR_INVALID_CHUNK_INDEX;
  }
  // Both chunks are 8 bytes; an unknown ID reports size 0 along with the error.
  AAX_Result GetChunkSize(AAX_CTypeID chunkId, uint32_t* size) override {
    if (!size) return AAX_ERROR_NULL_OBJECT;
    const bool known = chunkId == kGainChunk || chunkId == kPositionChunk;
    *size = known ? 8 : 0;
    return known ? AAX_SUCCESS : AAX_ERROR_INVALID_CHUNK_ID;
  }
  // Checks the ID, then the room, before writing, so a refused request leaves the caller's buffer
  // unchanged. On success, fSize is rewritten to the 8 bytes actually used.
  AAX_Result GetChunk(AAX_CTypeID chunkId, AAX_SPlugInChunk* chunk) override {
    if (!chunk) return AAX_ERROR_NULL_OBJECT;
    if (chunkId != kGainChunk && chunkId != kPositionChunk) return AAX_ERROR_INVALID_CHUNK_ID;
    if (chunk->fSize < 8) return AAX_ERROR_INCORRECT_CHUNK_SIZE;  // no room
    if (chunkId == kGainChunk) {
      const double gain = mGain.GetNormalizedValue();
      std::memcpy(AAX_ChunkData(chunk), &gain, 8);
    } else if (chunkId == kPositionChunk) {
      // This atomic read pairs with the store in Process, which can run on the audio thread at the
      // same time.
      const int64_t location = mLastLocation.load();
      std::memcpy(AAX_ChunkData(chunk), &location, 8);
    }
    chunk->fSize = 8;
    chunk->fChunkID = chunkId;
    return AAX_SUCCESS;
  }
  // Only the gain chunk is writable. The position chunk is read-only, and any size other than 8 is
  // refused.
  AAX_Result SetChunk(AAX_CTypeID chunkId, const AAX_SPlugInChunk* chunk) override {
    if (!chunk) return AAX_ERROR_NULL_OBJECT;
    if (chunkId != kGainChunk) return AAX_ERROR_INVALID_CHUNK_ID;
    if (chunk->fSize != 8) return AAX_ERROR_INCORRECT_CHUNK_SIZE;
    double gain;
    std::memcpy(&gain, AAX_ChunkData(chunk), 8);
    const AAX_Result result = mGain.SetNormalizedValue(gain);
    // mChanges counts only values the parameter accepted.
    if (result == AAX_SUCCESS) ++mChanges;
    return result;
  }
  // A chunk of another ID or size is reported equal. Only an 8-byte gain chunk is compared,
  // exactly as a double, against the current gain.
  AAX_Result CompareActiveChunk(const AAX_SPlugInChunk* chunk, AAX_CBoolean* isEqual) override {
    if (!chunk || !isEqual) return AAX_ERROR_NULL_OBJECT;
    *isEqual = 1;
    if (chunk->fChunkID == kGainChunk && chunk->fSize == 8) {
      double gain;
      std::memcpy(&gain, AAX_ChunkData(chunk), 8);
      *isEqual = gain == mGain.GetNormalizedValue() ? 1 : 0;
    }
    return AAX_SUCCESS;
  }
  // For the private data field, writes this object's address so the render procedure can find it;
  // every other field is zero-filled. The size must equal one pointer, for example 8 in a 64-bit
  // build.
  AAX_Result ResetFieldData(AAX_CFieldIndex field, void* data, uint32_t size) override {
    if (!data) return AAX_ERROR_NULL_OBJECT;
    if (field != AAX_kField_PrivateData) {
      std::memset(data, 0, size);
      return AAX_SUCCESS;
    }
    if (size != sizeof(DummyParameters*)) return AAX_ERROR_INVALID_ARGUMENT;
    DummyParameters* self = this;
    std::memcpy(data, &self, sizeof self);
    return AAX_SUCCESS;
  }

  // audio thread, while processing
  void Process(const void* context) {
    // Each value is fetched from the context by its declared field index. The transport node may
    // be absent, and then the location stays at -1.
    const float* const* inputs = AAX_ContextField<const float* const*>(context, AAX_kField_AudioIn);
    float* const* outputs = AAX_ContextField<float* const*>(context, AAX_kField_AudioOut);
    const int32_t frames = *AAX_ContextField<const int32_t*>(context, AAX_kField_BufferLength);
    AAX_ITransport* const* node = AAX_ContextField<AAX_ITransport* const*>(context, AAX_kField_Transport);
    int64_t location = -1;
    if (node && *node) (*node)->GetCurrentNativeSampleLocation(&location);
    // Stored before processing, so a read of the position chunk sees the latest block's location.
    mLastLocation.store(location);
    // The gain is read once, so a concurrent change cannot alter it partway through the block.
    const float gain = float(mGain.GetNormalizedValue());
    // The two channels follow the stereo stem formats declared in the property map.
    for (int channel = 0; channel < 2; ++channel)
      for (int32_t i = 0; i < frames; ++i) outputs[channel][i] = inputs[channel][i] * gain;
  }

 private:
  AAX_CParameter mGain{"1", "Gain", 1.0, 0};
  // Set only between Initialize and Uninitialize.
  AAX_IController* mController = nullptr;
  // Count of successful SetChunk calls, reported by GetNumberOfChanges.
  int32_t mChanges = 0;
  // Written on the audio thread and read by GetChunk, hence atomic; it is 0 until the first
  // render.
  std::atomic<int64_t> mLastLocation{0};
};

// audio thread, while processing
void RenderDummy(void* const instancesBegin[], const void* instancesEnd) {
  // Walks the context pointers from instancesBegin up to instancesEnd. A context whose private
  // data holds null is skipped.
  for (void* const* instance = instancesBegin; instance != instancesEnd; ++instance) {
    DummyParameters* const* self = AAX_ContextField<DummyParameters* const*>(*instance, AAX_kField_PrivateData);
    if (self && *self) (*self)->Process(*instance);
  }
}

// With nothrow, a failed allocation gives the host a null object instead of an exception leaving
// the module.
AAX_IObject* NewDummyParameters() { return new (std::nothrow) DummyParameters; }

}  // namespace

// Declares everything into one descriptor, ORing each result into err. Since AAX_SUCCESS is zero,
// a single failure leaves err at that call's code. Only a null descriptor returns early; any other
// failure still reaches the report, vendor name and bundle version.
AAX_Result GetEffectDescriptions(AAX_ICollection* collection) {
  AAX_IEffectDescriptor* effect = collection->CreateEffectDescriptor();
  if (!effect) return AAX_ERROR_NULL_OBJECT;
  AAX_Result err = AAX_SUCCESS;
  err |= effect->AppendEffectName("Dummy Gain");
  err |= effect->AppendEffectName("DGain");
  // This call's result is not folded into err.
  collection->AppendPackageName("Dummy Gain");
  err |= effect->AppendCategory(0);

  AAX_IComponentDescriptor* component = effect->NewComponentDescriptor();
  if (!component) {
    // Without a component, no fields or processing procedure are declared, but the parameters
    // procedure is still registered.
    err |= AAX_ERROR_NULL_OBJECT;
  } else {
    err |= component->AddMIDINode(AAX_kField_Transport, AAX_eMIDINodeType_Transport, "Transport", 0xFFFF);
    err |= component->AddAudioIn(AAX_kField_AudioIn);
    err |= component->AddAudioOut(AAX_kField_AudioOut);
    err |= component->AddAudioBufferLength(AAX_kField_BufferLength);
    err |= component->AddPrivateData(AAX_kField_PrivateData, sizeof(DummyParameters*), 0);
    AAX_IPropertyMap* properties = component->NewPropertyMap();
    if (!properties) {
      err |= AAX_ERROR_NULL_OBJECT;
    } else {
      err |= properties->AddProperty(AAX_eProperty_ManufacturerID, AAX_FourCC("DmMf"));
      err |= properties->AddProperty(AAX_eProperty_ProductID, AAX_FourCC("DmPr"));
      err |= properties->AddProperty(AAX_eProperty_PlugInID_Native, AAX_FourCC("DmN1"));
      err |= properties->AddProperty(AAX_eProperty_InputStemFormat, AAX_eStemFormat_Stereo);
      err |= properties->AddProperty(AAX_eProperty_OutputStemFormat, AAX_eStemFormat_Stereo);
    }
    // Called even when the property map is null, in which case err is already nonzero.
    err |= component->AddProcessProc_Native(RenderDummy, properties, nullptr, nullptr, nullptr);
    err |= effect->AddComponent(component);
  }
  err |= effect->RegisterProcedure(NewDummyParameters, AAX_eProcID_EffectParameters);

  // RegisterEffect runs only after a fully clean description, so a failed description never
  // registers the effect.
  if (err == AAX_SUCCESS) err = collection->RegisterEffect("com.example.aaxhost.dummy", effect);
  // Any failure, including a refused RegisterEffect, raises one report with this condition text
  // and the Report flag.
  if (err != AAX_SUCCESS) ReportAAXAssert(__FILE__, __LINE__, "err == AAX_SUCCESS", AAX_eAssertFlags_Report);
  // Vendor name and bundle version are declared whatever the outcome.
  collection->SetVendorName("Example");
  collection->SetBundleVersion(0x00010000);
  return err;
}
