// The component builder and the render procedure it registers.
#include "IPlugAAX.h"

namespace {

// audio thread, while processing: one call for a batch of context blocks
void RenderAAXBatch(void* const instancesBegin[], const void* instancesEnd)
{
  // Walks the context pointers from the first up to the end pointer. A null begin pointer means no
  // work, and each null entry in the batch is skipped.
  for (void* const* it = instancesBegin; it && it < static_cast<void* const*>(instancesEnd); ++it)
  {
    const void* context = *it;
    if (!context) continue;
    // Field 8 points at the private data that holds the wrapper's address.
    void* const* privateData = AAX_ContextField<void* const*>(context, AAX_kField_PrivateData);
    // A context without private data, or whose stored address is null, is left unrendered rather
    // than dereferenced.
    IPlugAAX* plug = privateData ? static_cast<IPlugAAX*>(*privateData) : nullptr;
    if (plug) plug->RenderAudio(context);
  }
}

}  // namespace

AAX_Result DescribeAAXComponent(AAX_IEffectDescriptor* effect, const AAXEffectSetup* setup)
{
  // Both the effect and the setup must be present. Nothing is built or added without them.
  if (!effect || !setup) return AAX_ERROR_NULL_OBJECT;
  AAX_IComponentDescriptor* component = effect->NewComponentDescriptor();
  if (!component) return AAX_ERROR_NULL_OBJECT;

  // Each registration result is ORed into err, so the later fields are still registered after a
  // failure. The value returned is nonzero whenever any call failed.
  AAX_Result err = AAX_SUCCESS;
  // Fields the component does not need still point at something.
  err |= setup->needsGlobalMIDI
           ? component->AddMIDINode(AAX_kField_GlobalMIDI, AAX_eMIDINodeType_Global, setup->globalMIDINodeName,
                                    setup->globalMIDIEventMask)
           : component->AddPrivateData(AAX_kField_GlobalMIDI, 4, 0);
  // As with the global MIDI field, the input MIDI field always gets something: a local input MIDI
  // node when the setup asks for one, or a 4-byte placeholder of private data.
  err |= setup->needsInputMIDI
           ? component->AddMIDINode(AAX_kField_InputMIDI, AAX_eMIDINodeType_LocalInput, setup->inputMIDINodeName,
                                    setup->inputMIDIChannelMask)
           : component->AddPrivateData(AAX_kField_InputMIDI, 4, 0);
  // The transport field follows the same pattern as the two MIDI fields, with a fixed node name
  // and mask when the setup needs transport.
  err |= setup->needsTransport
           ? component->AddMIDINode(AAX_kField_Transport, AAX_eMIDINodeType_Transport, "Transport", 0xFFFF)
           : component->AddPrivateData(AAX_kField_Transport, 4, 0);
  err |= component->AddAudioIn(AAX_kField_AudioIn);
  err |= component->AddAudioOut(AAX_kField_AudioOut);
  err |= component->AddAudioBufferLength(AAX_kField_BufferLength);
  err |= setup->numMeters > 0 ? component->AddMeters(AAX_kField_Meters, setup->meterIDs, (uint32_t)setup->numMeters)
                              : component->AddPrivateData(AAX_kField_Meters, 4, 0);
  // The aux stems are capped at 16. For example, a count of 20 registers the first 16, and a zero
  // or negative count registers none.
  const int aux = setup->numAuxOutputStems < 16 ? setup->numAuxOutputStems : 16;
  for (int i = 0; i < aux; ++i)
    err |= component->AddAuxOutputStem(0, setup->auxOutputStemFormats[i], setup->auxOutputStemNames[i]);
  // The private data is sized for exactly one IPlugAAX pointer, which RenderAAXBatch reads back
  // from this field.
  err |= component->AddPrivateData(AAX_kField_PrivateData, (int32_t)sizeof(IPlugAAX*), 0);

  AAX_IPropertyMap* properties = component->NewPropertyMap();
  // Without a property map no render procedure is registered. The error is recorded, but the
  // component is still added below.
  if (properties)
  {
    if (setup->useHostGeneratedGUI) properties->AddProperty(151, 1);  // not counted
    err |= properties->AddProperty(56, setup->property56);
    err |= properties->AddProperty(AAX_eProperty_InputStemFormat, setup->inputStemFormat);
    err |= properties->AddProperty(AAX_eProperty_OutputStemFormat, setup->outputStemFormat);
    err |= properties->AddProperty(60, setup->canBypass);
    err |= properties->AddProperty(AAX_eProperty_ManufacturerID, setup->manufacturerID);
    err |= properties->AddProperty(AAX_eProperty_ProductID, setup->productID);
    err |= properties->AddProperty(AAX_eProperty_PlugInID_Native, setup->plugInID_Native);
    // The AudioSuite ID is registered only when the setup holds a real one and not the
    // kAAXNoAudioSuiteID marker.
    if (setup->plugInID_AudioSuite != kAAXNoAudioSuiteID)
      err |= properties->AddProperty(AAX_eProperty_PlugInID_AudioSuite, setup->plugInID_AudioSuite);
    // Registers RenderAAXBatch as the native render procedure, together with the properties
    // gathered above.
    err |= component->AddProcessProc_Native(RenderAAXBatch, properties, nullptr, nullptr, nullptr);
  }
  else
  {
    err |= AAX_ERROR_NULL_OBJECT;
  }
  // The component is added even after earlier failures, and the caller sees the combined err.
  err |= effect->AddComponent(component);
  return err;
}
