/* Audio components: description, registration, instances (stand-in layer).
 *
 * Handles carry their data, so that any binary linking this layer can work on handles that
 * another binary made: an AudioComponent points to a registration record (description, name,
 * version, factory or Component Manager entry); an AudioComponentInstance points to an instance
 * record (its AudioComponent, how it was opened, the plug-in interface or the entry and storage).
 * Registrations live for the rest of the process; loaded component images are never unloaded.
 */
#ifndef APPLE_AUDIOCOMPONENT_H
#define APPLE_AUDIOCOMPONENT_H

#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AudioComponentDescription {
  OSType componentType;
  OSType componentSubType;
  OSType componentManufacturer;
  UInt32 componentFlags;
  UInt32 componentFlagsMask;
} AudioComponentDescription;

typedef struct OpaqueAudioComponent* AudioComponent;
typedef struct ComponentInstanceRecord* AudioComponentInstance;

typedef OSStatus (*AudioComponentMethod)(void* self, ...);

typedef struct AudioComponentPlugInInterface {
  OSStatus (*Open)(void* self, AudioComponentInstance mInstance);
  OSStatus (*Close)(void* self);
  AudioComponentMethod (*Lookup)(SInt16 selector);
  void* reserved;
} AudioComponentPlugInInterface;

typedef AudioComponentPlugInInterface* (*AudioComponentFactoryFunction)(
    const AudioComponentDescription* inDesc);

enum {
  kAudioComponentFlag_Unsearchable = 1,
  kAudioComponentFlag_SandboxSafe = 2,
  kAudioComponentFlag_IsV3AudioUnit = 4,
  kAudioComponentFlag_RequiresAsyncInstantiation = 8,
  kAudioComponentFlag_CanLoadInProcess = 0x10
};

enum {
  kAudioComponentErr_InstanceInvalidated = -66749,
  kAudioComponentErr_DuplicateDescription = -66752,
  kAudioComponentErr_UnsupportedType = -66751,
  kAudioComponentErr_TooManyInstances = -66750,
  kAudioComponentErr_NotPermitted = -66748,
  kAudioComponentErr_InitializationTimedOut = -66747,
  kAudioComponentErr_InvalidFormat = -66746
};

/* Registered components matching inDesc after inComponent (NULL: from the first). A zero type,
 * subtype or manufacturer matches any; flags match under componentFlagsMask. */
AudioComponent AudioComponentFindNext(AudioComponent inComponent,
                                      const AudioComponentDescription* inDesc);
UInt32 AudioComponentCount(const AudioComponentDescription* inDesc);
OSStatus AudioComponentCopyName(AudioComponent inComponent, CFStringRef* outName);
OSStatus AudioComponentGetDescription(AudioComponent inComponent,
                                      AudioComponentDescription* outDesc);
OSStatus AudioComponentGetVersion(AudioComponent inComponent, UInt32* outVersion);

/* Registers a factory in this process (this binary's registry). */
AudioComponent AudioComponentRegister(const AudioComponentDescription* inDesc, CFStringRef inName,
                                      UInt32 inVersion, AudioComponentFactoryFunction inFactory);

/* Calls the factory, then the interface's Open(interface, instance). A component registered
 * only with a Component Manager entry is opened through that entry instead. On failure
 * *outInstance is NULL and the status is the factory's (kAudio_MemFullError for no interface)
 * or Open's; Close is not called after a failed Open. */
OSStatus AudioComponentInstanceNew(AudioComponent inComponent, AudioComponentInstance* outInstance);
/* Calls Close(interface) (or the entry's close selector) and frees the instance record. */
OSStatus AudioComponentInstanceDispose(AudioComponentInstance inInstance);
AudioComponent AudioComponentInstanceGetComponent(AudioComponentInstance inInstance);
Boolean AudioComponentInstanceCanDo(AudioComponentInstance inInstance, SInt16 inSelectorID);

#ifdef __cplusplus
}

static_assert(sizeof(AudioComponentDescription) == 20, "AudioComponentDescription layout");
static_assert(sizeof(AudioComponentPlugInInterface) == 32, "AudioComponentPlugInInterface layout");
#endif

#endif
