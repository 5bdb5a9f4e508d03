/* The parts of Carbon that Audio Unit Carbon views use (stand-in layer): window and control
 * references are opaque handles that only the host creates. */
#ifndef APPLE_CARBON_H
#define APPLE_CARBON_H

#include <CoreFoundation/CoreFoundation.h>
#include <CoreServices/CoreServices.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OpaqueWindowPtr* WindowRef;
typedef struct OpaqueControlRef* ControlRef;
typedef struct OpaqueEventRef* EventRef;

#ifdef __cplusplus
}
#endif

#endif
