// Parameter and property change notifications between a plug-in and its host's listeners.
#include "component_records.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

// A listener handle as given to hosts. The create calls below set exactly one of the two procs,
// and the other stays null.
struct AUListenerBase {
  // Holds kListenerMagic while the listener is live. Unref clears it just before delete, so
  // AUListenerDispose rejects a handle whose magic no longer matches.
  UInt32 magic;
  std::atomic<int> refs;  // the owner's reference plus one per delivery in progress
  AUParameterListenerProc parameterProc;
  AUEventListenerProc eventProc;
  void* userData;
};

namespace {

constexpr UInt32 kListenerMagic = 0x41754c73;  // "AuLs"

// One registration: a listener, the host's object pointer handed back on each delivery, and the
// wanted event, stored by value.
struct Subscription {
  AUListenerBase* listener;
  void* object;
  AudioUnitEvent event;
};

// Guards every read and write of gSubscriptions. The subscriptions of all units share the one
// vector.
std::mutex gLock;
std::vector<Subscription>* gSubscriptions = new std::vector<Subscription>();  // never freed

// Drops one reference. Only the call that takes the count from 1 to 0 clears magic and deletes, so
// a listener disposed during a delivery is deleted when that delivery finishes.
void Unref(AUListenerBase* l) {
  if (l->refs.fetch_sub(1) == 1) {
    l->magic = 0;
    delete l;
  }
}

// Reads the unit from whichever union member the event type selects. Every type other than a
// property change is read as a parameter event.
AudioUnit UnitOf(const AudioUnitEvent* e) {
  return e->mEventType == kAudioUnitEvent_PropertyChange ? e->mArgument.mProperty.mAudioUnit
                                                         : e->mArgument.mParameter.mAudioUnit;
}

// Argument a is the stored subscription. With wildcard set, a subscription whose parameter ID is
// kAUParameterListener_AnyParameter matches any parameter ID on the same unit, scope and element.
// Property events never use the wildcard.
bool SameTarget(const AudioUnitEvent& a, const AudioUnitEvent& b, bool wildcard) {
  if (a.mEventType != b.mEventType) return false;
  if (a.mEventType == kAudioUnitEvent_PropertyChange) {
    const AudioUnitProperty& x = a.mArgument.mProperty;
    const AudioUnitProperty& y = b.mArgument.mProperty;
    return x.mAudioUnit == y.mAudioUnit && x.mPropertyID == y.mPropertyID &&
           x.mScope == y.mScope && x.mElement == y.mElement;
  }
  const AudioUnitParameter& x = a.mArgument.mParameter;
  const AudioUnitParameter& y = b.mArgument.mParameter;
  bool id = x.mParameterID == y.mParameterID ||
            (wildcard && x.mParameterID == kAUParameterListener_AnyParameter);
  return x.mAudioUnit == y.mAudioUnit && id && x.mScope == y.mScope && x.mElement == y.mElement;
}

// Adding the same listener, object and target twice keeps one entry and still returns noErr. The
// exact comparison lets an any-parameter subscription and a specific one coexist.
OSStatus Add(AUListenerBase* l, void* object, const AudioUnitEvent* e) {
  std::lock_guard<std::mutex> guard(gLock);
  for (const Subscription& s : *gSubscriptions)
    if (s.listener == l && s.object == object && SameTarget(s.event, *e, false)) return noErr;
  gSubscriptions->push_back({l, object, *e});
  return noErr;
}

// Removes every exact match. Removing an absent subscription is not an error.
OSStatus Remove(AUListenerBase* l, void* object, const AudioUnitEvent* e) {
  std::lock_guard<std::mutex> guard(gLock);
  auto end = std::remove_if(gSubscriptions->begin(), gSubscriptions->end(), [&](const Subscription& s) {
    return s.listener == l && s.object == object && SameTarget(s.event, *e, false);
  });
  gSubscriptions->erase(end, gSubscriptions->end());
  return noErr;
}

// Matching subscriptions are copied under the lock and called after it is released, so a callback
// may add, remove or notify without blocking on gLock.
void Notify(AUListenerBase* sender, const AudioUnitEvent* e) {
  std::vector<Subscription> targets;
  {
    std::lock_guard<std::mutex> guard(gLock);
    for (const Subscription& s : *gSubscriptions) {
      // The sending listener never hears its own notification. A null sender excludes nobody.
      if (s.listener == sender || !SameTarget(s.event, *e, true)) continue;
      s.listener->refs.fetch_add(1);  // kept alive while it is called below
      targets.push_back(s);
    }
  }
  // The current value is read once, and only for parameter-value events with at least one
  // receiver. The same value goes to every listener, and it stays 0 for other event types or when
  // the read fails.
  AudioUnitParameterValue value = 0;
  if (e->mEventType == kAudioUnitEvent_ParameterValueChange && !targets.empty()) {
    const AudioUnitParameter& p = e->mArgument.mParameter;
    AudioUnitGetParameter(p.mAudioUnit, p.mParameterID, p.mScope, p.mElement, &value);
  }
  for (const Subscription& s : targets) {
    AUListenerBase* l = s.listener;
    // An event listener receives every event type, with 0 as the host time. A parameter listener
    // receives only parameter-value changes.
    if (l->eventProc) {
      l->eventProc(l->userData, s.object, e, 0, value);
    } else if (l->parameterProc && e->mEventType == kAudioUnitEvent_ParameterValueChange) {
      l->parameterProc(l->userData, s.object, &e->mArgument.mParameter, value);
    }
    // Releases the reference taken during collection, which may be the one that deletes a listener
    // disposed meanwhile.
    Unref(l);
  }
}

// Runs when an instance is freed, so no subscription of any listener keeps pointing at it.
// Matching is by unit alone.
void DropUnit(ComponentInstanceRecord* unit) {
  std::lock_guard<std::mutex> guard(gLock);
  auto end = std::remove_if(gSubscriptions->begin(), gSubscriptions->end(),
                            [&](const Subscription& s) { return UnitOf(&s.event) == unit; });
  gSubscriptions->erase(end, gSubscriptions->end());
}

void DropListener(AUListenerBase* l) {
  std::lock_guard<std::mutex> guard(gLock);
  auto end = std::remove_if(gSubscriptions->begin(), gSubscriptions->end(),
                            [&](const Subscription& s) { return s.listener == l; });
  gSubscriptions->erase(end, gSubscriptions->end());
}

const ListenerHub kHub = {0x41754862, Add, Remove, Notify, DropUnit};

// Starts with the single owner reference that AUListenerDispose releases.
AUListenerBase* NewListener(AUParameterListenerProc p, AUEventListenerProc e, void* userData) {
  auto* l = new AUListenerBase;
  l->magic = kListenerMagic;
  l->refs = 1;
  l->parameterProc = p;
  l->eventProc = e;
  l->userData = userData;
  return l;
}

// Wraps a bare parameter in a zeroed parameter-value event, so the parameter calls reuse the
// event-listener paths.
AudioUnitEvent ParameterEvent(const AudioUnitParameter* p) {
  AudioUnitEvent e = {};
  e.mEventType = kAudioUnitEvent_ParameterValueChange;
  e.mArgument.mParameter = *p;
  return e;
}

}  // namespace

const ListenerHub* applecomp::Hub() { return &kHub; }

extern "C" {

// The run loop, mode and interval arguments are ignored. Callbacks run synchronously on whichever
// thread calls a notify function.
OSStatus AUListenerCreate(AUParameterListenerProc inProc, void* inUserData, CFRunLoopRef,
                          CFStringRef, Float32, AUParameterListenerRef* outListener) {
  if (!inProc || !outListener) return kAudio_ParamError;
  *outListener = NewListener(inProc, nullptr, inUserData);
  return noErr;
}

OSStatus AUEventListenerCreate(AUEventListenerProc inProc, void* inUserData, CFRunLoopRef,
                               CFStringRef, Float32, Float32, AUEventListenerRef* outListener) {
  if (!inProc || !outListener) return kAudio_ParamError;
  *outListener = NewListener(nullptr, inProc, inUserData);
  return noErr;
}

// Unsubscribes before releasing the owner reference, so no new delivery can pick the listener up.
// A delivery already in flight keeps it alive until it returns.
OSStatus AUListenerDispose(AUParameterListenerRef inListener) {
  if (!inListener || inListener->magic != kListenerMagic) return kAudio_ParamError;
  DropListener(inListener);
  Unref(inListener);
  return noErr;
}

OSStatus AUEventListenerAddEventType(AUEventListenerRef inListener, void* inObject,
                                     const AudioUnitEvent* inEvent) {
  // The call is routed through the hub pointer of the unit named in the event, and a null unit is
  // rejected.
  if (!inListener || !inEvent || !UnitOf(inEvent)) return kAudio_ParamError;
  return UnitOf(inEvent)->hub->add(inListener, inObject, inEvent);
}

OSStatus AUEventListenerRemoveEventType(AUEventListenerRef inListener, void* inObject,
                                        const AudioUnitEvent* inEvent) {
  if (!inListener || !inEvent || !UnitOf(inEvent)) return kAudio_ParamError;
  return UnitOf(inEvent)->hub->remove(inListener, inObject, inEvent);
}

OSStatus AUListenerAddParameter(AUParameterListenerRef inListener, void* inObject,
                                const AudioUnitParameter* inParameter) {
  if (!inParameter) return kAudio_ParamError;
  AudioUnitEvent e = ParameterEvent(inParameter);
  return AUEventListenerAddEventType(inListener, inObject, &e);
}

OSStatus AUListenerRemoveParameter(AUParameterListenerRef inListener, void* inObject,
                                   const AudioUnitParameter* inParameter) {
  if (!inParameter) return kAudio_ParamError;
  AudioUnitEvent e = ParameterEvent(inParameter);
  return AUEventListenerRemoveEventType(inListener, inObject, &e);
}

// The sending object is ignored; only the sending listener is left out of delivery.
OSStatus AUEventListenerNotify(AUEventListenerRef inSendingListener, void*,
                               const AudioUnitEvent* inEvent) {
  if (!inEvent || !UnitOf(inEvent)) return kAudio_ParamError;
  UnitOf(inEvent)->hub->notify(inSendingListener, inEvent);
  return noErr;
}

OSStatus AUParameterListenerNotify(AUParameterListenerRef inSendingListener, void* inSendingObject,
                                   const AudioUnitParameter* inParameter) {
  if (!inParameter) return kAudio_ParamError;
  AudioUnitEvent e = ParameterEvent(inParameter);
  return AUEventListenerNotify(inSendingListener, inSendingObject, &e);
}

// Listeners are told only after the unit accepts the value; on failure the unit's status is
// returned and nobody is notified. Notify reports the value read back from the unit, not inValue.
OSStatus AUParameterSet(AUParameterListenerRef inSendingListener, void* inSendingObject,
                        const AudioUnitParameter* inParameter, AudioUnitParameterValue inValue,
                        UInt32 inBufferOffsetInFrames) {
  if (!inParameter) return kAudio_ParamError;
  OSStatus status = AudioUnitSetParameter(inParameter->mAudioUnit, inParameter->mParameterID,
                                          inParameter->mScope, inParameter->mElement, inValue,
                                          inBufferOffsetInFrames);
  if (status != noErr) return status;
  return AUParameterListenerNotify(inSendingListener, inSendingObject, inParameter);
}

}  // extern "C"
