/* Host-side glue of the Apple stand-in layer. These functions are ours, not platform
 * interface: on a Mac the system registers components from installed bundles and
 * hosts use AudioComponentFindNext and AudioComponentInstanceNew directly. */
#ifndef APPLE_HOST_H
#define APPLE_HOST_H

#include <AudioUnit/AudioUnit.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Registers the Audio Unit components of a bundle directory in this binary's registry:
 * reads <bundlePath>/Contents/Info.plist, loads Contents/MacOS/<CFBundleExecutable> with
 * dlopen(RTLD_NOW | RTLD_LOCAL) (never unloaded) and, for each entry of its AudioComponents
 * array (type, subtype, manufacturer as four-character strings, factoryFunction, name,
 * version), registers the exported factory under that description.
 * Returns the first component registered, or NULL when the property list, the executable or a
 * factory is missing (nothing is registered then); *outError, when given, receives dlerror()'s
 * text or a short reason, valid until the next call on this thread.
 * Host's main thread, before instances of the bundle's components are made. */
AudioComponent AudioComponentRegisterFromBundle(const char* bundlePath, const char** outError);

/* An exported symbol of the image a component was registered from, e.g. its Component Manager
 * entry for RegisterComponent; NULL for components registered without a bundle. Any thread. */
void* AudioComponentGetImageSymbol(AudioComponent inComponent, const char* symbol);

/* Four-character code from text ("aufx" -> 'aufx'); 0 unless the text has exactly 4 bytes. */
OSType AudioComponentCodeFromString(const char* text);

/* Sends any selector to an instance opened through a Component Manager entry, building the
 * parameter block from argCount pointer-sized argument slots (see CoreServices.h). An instance
 * opened through a factory answers badComponentSelector; NULL answers badComponentInstance.
 * Whatever thread the selector allows. */
ComponentResult ComponentCallSelector(ComponentInstance ci, SInt16 what, const long* args,
                                      UInt8 argCount);

/* How an instance was opened: 1 through a factory, 2 through a Component Manager entry,
 * 0 for NULL. */
int ComponentInstanceWayIn(ComponentInstance ci);

#ifdef __cplusplus
}
#endif

#endif
