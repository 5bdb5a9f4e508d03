// Records behind AudioComponent / Component and AudioComponentInstance / ComponentInstance.
// Hosts and components each link their own copy of this layer and pass these handles across,
// so the records hold everything a call needs; only the registry list belongs to one copy.
#ifndef APPLE_COMPONENT_RECORDS_H
#define APPLE_COMPONENT_RECORDS_H

#include <AudioToolbox/AudioUnitUtilities.h>
#include <AudioUnit/AudioUnit.h>

#include <cstddef>

constexpr UInt32 kComponentMagic = 0x41754370;  // "AuCp"
constexpr UInt32 kInstanceMagic = 0x41754973;   // "AuIs"

enum : UInt32 { kWayFactory = 1, kWayEntry = 2 };

struct OpaqueAudioComponent {
  UInt32 magic;
  AudioComponentDescription desc;
  UInt32 version;
  AudioComponentFactoryFunction factory;  // may be NULL
  ComponentRoutineProcPtr entry;          // may be NULL
  void* image;                            // dlopen handle of the bundle's executable, or NULL
  OpaqueAudioComponent* next;             // registry order
  char name[256];
};
static_assert(offsetof(OpaqueAudioComponent, desc) == 4 &&
                  offsetof(OpaqueAudioComponent, factory) == 32 &&
                  offsetof(OpaqueAudioComponent, name) == 64,
              "component record layout");

// The change-notification registry of the binary that made an instance; every copy of the layer
// reaches it through the instance, so a component's notification finds the host's listeners.
struct ListenerHub {
  UInt32 magic;
  OSStatus (*add)(AUListenerBase* listener, void* object, const AudioUnitEvent* event);
  OSStatus (*remove)(AUListenerBase* listener, void* object, const AudioUnitEvent* event);
  void (*notify)(AUListenerBase* sender, const AudioUnitEvent* event);
  void (*dropUnit)(ComponentInstanceRecord* unit);
};

struct ComponentInstanceRecord {
  UInt32 magic;
  UInt32 way;
  OpaqueAudioComponent* component;
  AudioComponentPlugInInterface* iface;  // factory way
  ComponentRoutineProcPtr entry;         // entry way
  Handle storage;                        // entry way: SetComponentInstanceStorage
  const ListenerHub* hub;                // of the binary that made the instance
};
static_assert(offsetof(ComponentInstanceRecord, component) == 8 &&
                  offsetof(ComponentInstanceRecord, storage) == 32 &&
                  offsetof(ComponentInstanceRecord, hub) == 40,
              "instance record layout");

namespace applecomp {

// Sends a selector with argCount argument slots to an entry-way instance.
ComponentResult CallEntry(ComponentInstanceRecord* ci, SInt16 what, const long* args,
                          UInt8 argCount);

// Open an instance one way; *out is set only on success.
OSStatus OpenWithEntry(OpaqueAudioComponent* c, ComponentInstanceRecord** out);
OSStatus OpenWithFactory(OpaqueAudioComponent* c, ComponentInstanceRecord** out);

// Adds a record to this copy's registry; returns it.
OpaqueAudioComponent* Register(const AudioComponentDescription& desc, const char* name,
                               UInt32 version, AudioComponentFactoryFunction factory,
                               ComponentRoutineProcPtr entry, void* image);

// This binary's registry.
const ListenerHub* Hub();

}  // namespace applecomp

#endif
