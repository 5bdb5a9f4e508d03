/* Audio Unit Carbon view components (stand-in layer).
 *
 * A Carbon view is a Component Manager component of type kAudioUnitCarbonViewComponentType.
 * Its create selector (0x301) carries six arguments, in this order (params[1..6]):
 *   inAudioUnit (AudioUnit: the unit to edit), inWindow (WindowRef: the host's window),
 *   inParentControl (ControlRef: where to embed), inLocation (const Float32Point*: top left in
 *   the window), inSize (const Float32Point*: the size offered), outControl (ControlRef*: the
 *   view's control, written by the component).
 */
#ifndef APPLE_AUDIOUNITCARBONVIEW_H
#define APPLE_AUDIOUNITCARBONVIEW_H

#include <AudioUnit/AUComponent.h>
#include <Carbon/Carbon.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef ComponentInstance AudioUnitCarbonView;

enum {
  kAudioUnitCarbonViewComponentType = 0x61757677, /* 'auvw' */
  kAUCarbonViewSubType_Generic = 0x676E7263       /* 'gnrc' */
};

enum {
  kAudioUnitCarbonViewRange = 0x0300,
  kAudioUnitCarbonViewCreateSelect = 0x0301,
  kAudioUnitCarbonViewSetEventListenerSelect = 0x0302
};

typedef UInt32 AudioUnitCarbonViewEventID;
enum {
  kAudioUnitCarbonViewEvent_MouseDownInControl = 0,
  kAudioUnitCarbonViewEvent_MouseUpInControl = 1
};

typedef void (*AudioUnitCarbonViewEventListener)(void* inUserData, AudioUnitCarbonView inView,
                                                 const AudioUnitParameter* inParameter,
                                                 AudioUnitCarbonViewEventID inEvent,
                                                 const void* inEventParam);

typedef ComponentResult (*AudioUnitCarbonViewCreateProc)(void* self, AudioUnit inAudioUnit,
                                                         WindowRef inWindow,
                                                         ControlRef inParentControl,
                                                         const Float32Point* inLocation,
                                                         const Float32Point* inSize,
                                                         ControlRef* outControl);

/* Sends the create selector to the view component's entry. */
OSStatus AudioUnitCarbonViewCreate(AudioUnitCarbonView inView, AudioUnit inAudioUnit,
                                   WindowRef inWindow, ControlRef inParentControl,
                                   const Float32Point* inLocation, const Float32Point* inSize,
                                   ControlRef* outControl);
OSStatus AudioUnitCarbonViewSetEventListener(AudioUnitCarbonView inView,
                                             AudioUnitCarbonViewEventListener inCallback,
                                             void* inUserData);

#ifdef __cplusplus
}
#endif

#endif
