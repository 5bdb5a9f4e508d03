/* Component Manager and Gestalt (stand-in layer).
 *
 * Parameter block of a Component Manager call on x86-64 (ComponentParameters):
 *   flags (1 byte, 0), paramSize (1 byte: bytes of the call's arguments, 8 per argument),
 *   what (2 bytes: the selector), 4 bytes of padding, then pointer-sized slots:
 *   params[0] holds the component instance the call is made on, params[1..n] the call's
 *   arguments in the order of the call's signature. A value narrower than a slot sits at the
 *   start of its slot (the low bytes), the rest of the slot is zero; a Float32 is stored by its
 *   bits. So a component reads argument i of n (0 = first) as *(T*)&params->params[1 + i],
 *   or, counting from the last argument, *(T*)&params->params[n - k] with k = n - 1 - i.
 * The open and close selectors carry one argument, the instance itself (params[1] == params[0]);
 * can-do carries the selector asked about (SInt16); version carries none.
 * The entry receives the block and the instance storage (NULL until the component's open sets it
 * with SetComponentInstanceStorage).
 */
#ifndef APPLE_CORESERVICES_H
#define APPLE_CORESERVICES_H

#include <MacTypes.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ComponentRecord* Component;
typedef struct ComponentInstanceRecord* ComponentInstance;
typedef SInt32 ComponentResult;

typedef struct ComponentDescription {
  OSType componentType;
  OSType componentSubType;
  OSType componentManufacturer;
  UInt32 componentFlags;
  UInt32 componentFlagsMask;
} ComponentDescription;

typedef struct ComponentParameters {
  UInt8 flags;
  UInt8 paramSize;
  SInt16 what;
  UInt32 padding;
  long params[1]; /* really 1 + number of arguments */
} ComponentParameters;

typedef ComponentResult (*ComponentRoutineProcPtr)(ComponentParameters* cp,
                                                   Handle componentStorage);
typedef ComponentRoutineProcPtr ComponentRoutineUPP;

enum {
  kComponentOpenSelect = -1,
  kComponentCloseSelect = -2,
  kComponentCanDoSelect = -3,
  kComponentVersionSelect = -4,
  kComponentRegisterSelect = -5,
  kComponentTargetSelect = -6,
  kComponentUnregisterSelect = -7,
  kComponentGetMPWorkFunctionSelect = -8,
  kComponentExecuteWiredActionSelect = -9,
  kComponentGetPublicResourceSelect = -10
};

enum {
  invalidComponentID = -3000,
  validInstancesExist = -3001,
  componentNotCaptured = -3002,
  componentDontRegister = -3003,
  unresolvedComponentDLLErr = -3004,
  retryComponentRegistrationErr = -3005
};
#define badComponentInstance ((ComponentResult)0x80008001)
#define badComponentSelector ((ComponentResult)0x80008002)

enum { kAnyComponentType = 0, kAnyComponentSubType = 0, kAnyComponentManufacturer = 0,
       kAnyComponentFlagsMask = 0 };

/* Registers an entry under a description in this binary's registry; the name, info and icon
 * handles are not kept. Such a component and an AudioComponent of this layer are the same
 * record: a Component may be passed where an AudioComponent is expected and back. */
Component RegisterComponent(ComponentDescription* cd, ComponentRoutineUPP componentEntryPoint,
                            SInt16 global, Handle componentName, Handle componentInfo,
                            Handle componentIcon);
Component FindNextComponent(Component aComponent, ComponentDescription* looking);
long CountComponents(ComponentDescription* looking);
OSErr GetComponentInfo(Component aComponent, ComponentDescription* cd, Handle componentName,
                       Handle componentInfo, Handle componentIcon);

/* Creates an instance and sends the open selector to the entry; a non-zero answer is returned
 * after the close selector has been sent and the instance freed. A component registered only
 * with a factory is opened through the factory. */
OSErr OpenAComponent(Component aComponent, ComponentInstance* ci);
ComponentInstance OpenComponent(Component aComponent);
/* Sends the close selector and frees the instance. */
OSErr CloseComponent(ComponentInstance aComponentInstance);

Handle GetComponentInstanceStorage(ComponentInstance aComponentInstance);
void SetComponentInstanceStorage(ComponentInstance aComponentInstance, Handle theStorage);

/* Sends the block to the entry of the instance in cp->params[0]. */
ComponentResult CallComponentDispatch(ComponentParameters* cp);
/* The version selector's answer. */
ComponentResult GetComponentVersion(ComponentInstance ci);
/* The can-do selector's answer (non-zero: the selector is served). */
ComponentResult ComponentFunctionImplemented(ComponentInstance ci, SInt16 ftnNumber);

/* ---- Gestalt ---- */
enum {
  gestaltSystemVersion = 0x73797376,       /* 'sysv': 0x10B0 for 10.11.0 */
  gestaltSystemVersionMajor = 0x73797331,  /* 'sys1' */
  gestaltSystemVersionMinor = 0x73797332,  /* 'sys2' */
  gestaltSystemVersionBugFix = 0x73797333  /* 'sys3' */
};
enum { gestaltUndefSelectorErr = -5551 };

/* The simulated system is 10.11.0 unless the environment variable APPLE_SYSTEM_VERSION names
 * another ("10.4", "10.12.6"), read at each call. 'sysv' answers 0x10 followed by one nibble
 * each for the minor and bug-fix numbers, each capped at 15. */
OSErr Gestalt(OSType selector, SInt32* response);

#ifdef __cplusplus
}

static_assert(sizeof(ComponentDescription) == 20, "ComponentDescription layout");
static_assert(offsetof(ComponentParameters, what) == 2 && offsetof(ComponentParameters, params) == 8 &&
                  sizeof(((ComponentParameters*)0)->params[0]) == 8,
              "ComponentParameters layout");
#endif

#endif
