/* Audio Unit parameter and property change notifications (stand-in layer).
 *
 * A plug-in announces a change with AUEventListenerNotify / AUParameterListenerNotify; every
 * listener that registered the event for that Audio Unit is called. Here the call happens at
 * once, on the notifying thread, after the registry's lock is released (the platform delivers
 * on the listener's run loop instead); the run loop, mode, interval and granularity are ignored.
 * For a parameter value change the listener receives the parameter's current value, read with
 * AudioUnitGetParameter.
 * Registrations live with the binary that created the Audio Unit instance (the host), so a
 * component's notification reaches the host's listeners although each links its own copy of
 * this layer. Listeners and the instances they watch should come from the same binary.
 * Disposing an instance drops its registrations.
 */
#ifndef APPLE_AUDIOUNITUTILITIES_H
#define APPLE_AUDIOUNITUTILITIES_H

#include <AudioUnit/AudioUnit.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AUListenerBase* AUParameterListenerRef;
typedef AUParameterListenerRef AUEventListenerRef;

typedef UInt32 AudioUnitEventType;
enum {
  kAudioUnitEvent_ParameterValueChange = 0,
  kAudioUnitEvent_BeginParameterChangeGesture = 1,
  kAudioUnitEvent_EndParameterChangeGesture = 2,
  kAudioUnitEvent_PropertyChange = 3
};

typedef struct AudioUnitEvent {
  AudioUnitEventType mEventType;
  union {
    AudioUnitParameter mParameter; /* the parameter events */
    AudioUnitProperty mProperty;   /* kAudioUnitEvent_PropertyChange */
  } mArgument;
} AudioUnitEvent;

typedef void (*AUParameterListenerProc)(void* inRefCon, void* inObject,
                                        const AudioUnitParameter* inParameter,
                                        AudioUnitParameterValue inValue);
typedef void (*AUEventListenerProc)(void* inCallbackRefCon, void* inObject,
                                    const AudioUnitEvent* inEvent, UInt64 inEventHostTime,
                                    AudioUnitParameterValue inParameterValue);

enum { kAUParameterListener_AnyParameter = 0xFFFFFFFFU };

OSStatus AUListenerCreate(AUParameterListenerProc inProc, void* inUserData, CFRunLoopRef inRunLoop,
                          CFStringRef inRunLoopMode, Float32 inNotificationInterval,
                          AUParameterListenerRef* outListener);
OSStatus AUListenerDispose(AUParameterListenerRef inListener);
OSStatus AUListenerAddParameter(AUParameterListenerRef inListener, void* inObject,
                                const AudioUnitParameter* inParameter);
OSStatus AUListenerRemoveParameter(AUParameterListenerRef inListener, void* inObject,
                                   const AudioUnitParameter* inParameter);

OSStatus AUEventListenerCreate(AUEventListenerProc inProc, void* inUserData,
                               CFRunLoopRef inRunLoop, CFStringRef inRunLoopMode,
                               Float32 inNotificationInterval, Float32 inValueChangeGranularity,
                               AUEventListenerRef* outListener);
OSStatus AUEventListenerAddEventType(AUEventListenerRef inListener, void* inObject,
                                     const AudioUnitEvent* inEvent);
OSStatus AUEventListenerRemoveEventType(AUEventListenerRef inListener, void* inObject,
                                        const AudioUnitEvent* inEvent);

/* inSendingListener (may be NULL) is not called back. Any thread. */
OSStatus AUEventListenerNotify(AUEventListenerRef inSendingListener, void* inSendingObject,
                               const AudioUnitEvent* inEvent);
OSStatus AUParameterListenerNotify(AUParameterListenerRef inSendingListener,
                                   void* inSendingObject, const AudioUnitParameter* inParameter);
/* AudioUnitSetParameter, then AUParameterListenerNotify. */
OSStatus AUParameterSet(AUParameterListenerRef inSendingListener, void* inSendingObject,
                        const AudioUnitParameter* inParameter, AudioUnitParameterValue inValue,
                        UInt32 inBufferOffsetInFrames);

#ifdef __cplusplus
}

static_assert(sizeof(AudioUnitParameter) == 24 && sizeof(AudioUnitEvent) == 32 &&
                  offsetof(AudioUnitEvent, mArgument) == 8,
              "AudioUnitEvent layout");
#endif

#endif
