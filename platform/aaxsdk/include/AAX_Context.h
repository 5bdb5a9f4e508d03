// The per-instance context block and the render procedure.
//
// A component declares numbered fields (AAX_IComponentDescriptor). For every
// instance of the component the host keeps a context block: an array of
// pointer-sized slots, field i at byte offset 8 * i. The host fills each
// declared slot before the first render call and keeps the block for the
// instance's life; slots of undeclared fields are null.
//
// What a slot holds, by the kind of field declared there:
//
//   audio input   (AddAudioIn)            const float* const*  one pointer per input channel
//   audio output  (AddAudioOut)           float* const*        one pointer per output channel
//   buffer length (AddAudioBufferLength)  const int32_t*       samples in this render call
//   MIDI node     (AddMIDINode)           type Transport: AAX_ITransport* const*  (the
//                                         pointed-to pointer is the host's transport);
//                                         other types: const AAX_SMIDIStream*
//   private data  (AddPrivateData)        void*  area of the declared size, at least 8-byte
//                                         aligned, zeroed and then handed to the effect's
//                                         AAX_IEffectParameters::ResetFieldData before use
//   meters        (AddMeters)             float*  one value per declared meter, in
//                                         declaration order, written by the plug-in
//
// The fields our framework declares: 0 audio inputs, 1 audio outputs,
// 3 buffer length, 5 input MIDI node, 6 global MIDI node, 7 transport node,
// 8 private data of 8 bytes holding the wrapper object's address, 9 meters.
// A field of the list that the component does not need is declared as 4 bytes
// of private data instead, so its slot always points at something.
//
// Audio is 32-bit float. Input and output channel counts are those of the
// component's input and output stem formats (properties 51 and 52).
#pragma once

#include "AAX.h"

// Byte offset of field i in a context block.
constexpr size_t AAX_FieldOffset(AAX_CFieldIndex field) {
  return size_t(field) * sizeof(void*);
}
static_assert(sizeof(void*) == 8, "context blocks are laid out for 64-bit hosts");

// Field numbers the framework uses.
enum : AAX_CFieldIndex {
  AAX_kField_AudioIn = 0,
  AAX_kField_AudioOut = 1,
  AAX_kField_BufferLength = 3,
  AAX_kField_InputMIDI = 5,
  AAX_kField_GlobalMIDI = 6,
  AAX_kField_Transport = 7,
  AAX_kField_PrivateData = 8,
  AAX_kField_Meters = 9,
  AAX_kMaxFieldIndex = 63, // hosts refuse higher field numbers
};

// Reads slot `field` of a context block as type T (a pointer type).
template <typename T>
inline T AAX_ContextField(const void* context, AAX_CFieldIndex field) {
  return reinterpret_cast<T>(static_cast<void* const*>(context)[field]);
}

// MIDI stream a non-transport MIDI node slot points at.
struct AAX_SMIDIPacket {
  uint32_t fTimestamp;  // sample offset within the render call
  uint32_t fLength;     // bytes used in fData (1..4)
  uint8_t fData[4];     // MIDI message bytes
  AAX_CBoolean fIsImmediate;
  uint8_t fReserved[3];
};
static_assert(sizeof(AAX_SMIDIPacket) == 16, "MIDI packet layout");
static_assert(offsetof(AAX_SMIDIPacket, fData) == 8, "MIDI packet layout");
static_assert(offsetof(AAX_SMIDIPacket, fIsImmediate) == 12, "MIDI packet layout");

struct AAX_SMIDIStream {
  uint32_t fCount;                  // packets in this render call
  uint32_t fReserved;
  const AAX_SMIDIPacket* fPackets;  // fCount packets, ordered by time stamp
};
static_assert(sizeof(AAX_SMIDIStream) == 16, "MIDI stream layout");
static_assert(offsetof(AAX_SMIDIStream, fPackets) == 8, "MIDI stream layout");

// Render procedure. The host calls it with a batch of instances of one
// component: [instancesBegin, instancesEnd) is an array of context-block
// pointers, instancesEnd pointing one past the last entry.
// audio thread, while processing
typedef void (*AAX_CProcessProc)(void* const instancesBegin[], const void* instancesEnd);

// Optional per-instance hook of a render procedure: the host calls it once a
// new instance's context block is filled (Add) and before the block goes (Remove).
enum AAX_EComponentInstanceInitAction : int32_t {
  AAX_eComponentInstanceInitAction_Add = 0,
  AAX_eComponentInstanceInitAction_Remove = 1,
};
// main thread, when an instance's context block is created or removed
typedef AAX_Result (*AAX_CInstanceInitProc)(const void* instanceContext,
                                            AAX_EComponentInstanceInitAction action);

// Optional background procedure of a render procedure (hosts may never call it).
// host's background thread
typedef AAX_Result (*AAX_CBackgroundProc)();
