/*
 * Maps the classic Component Manager, Carbon view and Gestalt calls onto the AudioComponent
 * records of this layer. A Component is an OpaqueAudioComponent pointer and a ComponentInstance a
 * ComponentInstanceRecord pointer, converted by plain casts. Registration, search and counting
 * turn a ComponentDescription into an AudioComponentDescription and hand it to the registry calls.
 * Opening chooses the entry way or the factory way from what the record holds. Later selector
 * calls, including the Carbon view ones, pack their arguments into long slots and go through
 * CallEntry.
 */
#include <cstring>
// Component Manager calls, Carbon view calls and Gestalt.
#include "component_records.h"

#include <cstdio>
#include <cstdlib>

using applecomp::CallEntry;

namespace {

// Plain casts; no magic value is checked here.
OpaqueAudioComponent* Record(Component c) { return reinterpret_cast<OpaqueAudioComponent*>(c); }
Component Handle_(AudioComponent c) { return reinterpret_cast<Component>(c); }

// A NULL description gives an all-zero one, but the callers pass NULL on in that case instead of
// it.
AudioComponentDescription FromCM(const ComponentDescription* cd) {
  AudioComponentDescription d = {};
  if (cd) {
    d.componentType = cd->componentType;
    d.componentSubType = cd->componentSubType;
    d.componentManufacturer = cd->componentManufacturer;
    d.componentFlags = cd->componentFlags;
    d.componentFlagsMask = cd->componentFlagsMask;
  }
  return d;
}

}  // namespace

extern "C" {

// Registers with an empty name, version 0, no factory and no image; the remaining arguments are
// ignored.
Component RegisterComponent(ComponentDescription* cd, ComponentRoutineUPP entry, SInt16, Handle,
                            Handle, Handle) {
  if (!cd || !entry) return nullptr;
  return Handle_(applecomp::Register(FromCM(cd), "", 0, nullptr, entry, nullptr));
}

Component FindNextComponent(Component aComponent, ComponentDescription* looking) {
  AudioComponentDescription d = FromCM(looking);
  return Handle_(AudioComponentFindNext(Record(aComponent), looking ? &d : nullptr));
}

long CountComponents(ComponentDescription* looking) {
  AudioComponentDescription d = FromCM(looking);
  return long(AudioComponentCount(looking ? &d : nullptr));
}

OSErr GetComponentInfo(Component aComponent, ComponentDescription* cd, Handle, Handle, Handle) {
  // Only a NULL handle is refused.
  if (!aComponent) return invalidComponentID;
  if (cd) {
    const AudioComponentDescription& d = Record(aComponent)->desc;
    cd->componentType = d.componentType;
    cd->componentSubType = d.componentSubType;
    cd->componentManufacturer = d.componentManufacturer;
    cd->componentFlags = d.componentFlags;
    cd->componentFlagsMask = d.componentFlagsMask;
  }
  return noErr;
}

OSErr OpenAComponent(Component aComponent, ComponentInstance* ci) {
  if (!ci) return paramErr;
  *ci = nullptr;
  if (!aComponent) return invalidComponentID;
  OpaqueAudioComponent* c = Record(aComponent);
  AudioComponentInstance instance = nullptr;
  // The entry is the Component Manager's way in; a factory serves components without one.
  OSStatus status = c->entry ? applecomp::OpenWithEntry(c, &instance)
                    : c->factory ? applecomp::OpenWithFactory(c, &instance)
                                 : OSStatus(invalidComponentID);
  // The status is narrowed only if it survives the trip through 16 bits; -50 passes unchanged, and
  // a wider status becomes invalidComponentID.
  if (status != noErr) return OSErr(status == OSStatus(OSErr(status)) ? status : invalidComponentID);
  *ci = instance;
  return noErr;
}

ComponentInstance OpenComponent(Component aComponent) {
  ComponentInstance ci = nullptr;
  // The error code is dropped; a failure yields NULL.
  OpenAComponent(aComponent, &ci);
  return ci;
}

OSErr CloseComponent(ComponentInstance ci) {
  if (!ci) return paramErr;
  OSStatus status = AudioComponentInstanceDispose(ci);
  return OSErr(status == OSStatus(OSErr(status)) ? status : invalidComponentID);
}

Handle GetComponentInstanceStorage(ComponentInstance ci) { return ci ? ci->storage : nullptr; }

void SetComponentInstanceStorage(ComponentInstance ci, Handle theStorage) {
  if (ci) ci->storage = theStorage;
}

ComponentResult CallComponentDispatch(ComponentParameters* cp) {
  if (!cp) return badComponentInstance;
  // The first parameter slot carries the instance, and the entry gets the instance's storage as
  // its second argument.
  auto* ci = reinterpret_cast<ComponentInstanceRecord*>(cp->params[0]);
  if (!ci) return badComponentInstance;
  // Factory-way instances have no entry, so they answer badComponentSelector.
  if (ci->way != kWayEntry || !ci->entry) return badComponentSelector;
  return ci->entry(cp, ci->storage);
}

ComponentResult GetComponentVersion(ComponentInstance ci) {
  return CallEntry(ci, kComponentVersionSelect, nullptr, 0);
}

ComponentResult ComponentFunctionImplemented(ComponentInstance ci, SInt16 ftnNumber) {
  long arg = 0;
  SInt16 value = ftnNumber;
  std::memcpy(&arg, &value, sizeof value);  // the narrow value in the slot's low bytes
  ComponentResult r = CallEntry(ci, kComponentCanDoSelect, &arg, 1);
  // A component that does not handle the can-do selector replies badComponentSelector, which is
  // reported as 0, meaning not implemented.
  return r == badComponentSelector ? 0 : r;
}

// ---- Carbon view --------------------------------------------------------------------------------

OSStatus AudioUnitCarbonViewCreate(AudioUnitCarbonView inView, AudioUnit inAudioUnit,
                                   WindowRef inWindow, ControlRef inParentControl,
                                   const Float32Point* inLocation, const Float32Point* inSize,
                                   ControlRef* outControl) {
  // Each pointer goes into one long slot, in the order of the function's parameters.
  long args[6] = {reinterpret_cast<long>(inAudioUnit),     reinterpret_cast<long>(inWindow),
                  reinterpret_cast<long>(inParentControl), reinterpret_cast<long>(inLocation),
                  reinterpret_cast<long>(inSize),          reinterpret_cast<long>(outControl)};
  return CallEntry(inView, kAudioUnitCarbonViewCreateSelect, args, 6);
}

OSStatus AudioUnitCarbonViewSetEventListener(AudioUnitCarbonView inView,
                                             AudioUnitCarbonViewEventListener inCallback,
                                             void* inUserData) {
  long args[2] = {reinterpret_cast<long>(inCallback), reinterpret_cast<long>(inUserData)};
  return CallEntry(inView, kAudioUnitCarbonViewSetEventListenerSelect, args, 2);
}

// ---- Gestalt ------------------------------------------------------------------------------------

OSErr Gestalt(OSType selector, SInt32* response) {
  if (!response) return paramErr;
  // Reported as 10.11.0 unless the environment variable gives another version.
  int major = 10, minor = 11, bugfix = 0;
  if (const char* text = std::getenv("APPLE_SYSTEM_VERSION")) {
    int a = 0, b = 0, c = 0;
    // At least major.minor is needed: "12.3" gives bugfix 0, and a malformed value keeps the
    // defaults.
    if (std::sscanf(text, "%d.%d.%d", &a, &b, &c) >= 2) major = a, minor = b, bugfix = c;
  }
  switch (selector) {
    case gestaltSystemVersion: {
      // Packs the version as BCD: 10.11.0 gives bcdMajor 0x10, then 0x1000 | 0xB0 | 0 = 0x10B0. A
      // minor or bugfix above 15 shows as 15.
      int bcdMajor = ((major / 10) << 4) | (major % 10);
      *response = SInt32((bcdMajor << 8) | ((minor > 15 ? 15 : minor) << 4) |
                         (bugfix > 15 ? 15 : bugfix));
      return noErr;
    }
    case gestaltSystemVersionMajor: *response = major; return noErr;
    case gestaltSystemVersionMinor: *response = minor; return noErr;
    case gestaltSystemVersionBugFix: *response = bugfix; return noErr;
    // Every other selector is unknown here.
    default: return gestaltUndefSelectorErr;
  }
}

}  // extern "C"
