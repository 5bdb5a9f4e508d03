/* The protocol of Audio Unit Cocoa view factories (stand-in layer).
 *
 * A host reads kAudioUnitProperty_CocoaUI (an AudioUnitCocoaViewInfo: the bundle that holds the
 * factory class and the class's name), loads that bundle, finds the class by its name, sends it
 * alloc and init, checks that it conforms to this protocol and asks it for a view. */
#ifndef APPLE_AUCOCOAUIVIEW_H
#define APPLE_AUCOCOAUIVIEW_H

#import <Foundation/Foundation.h>
#import <AppKit/NSView.h>
#include <AudioUnit/AudioUnit.h>

@protocol AUCocoaUIBase
/* The protocol version the factory implements; 0. */
- (unsigned)interfaceVersion;
/* A new view editing inAudioUnit (autoreleased; the host places and retains it), or nil.
 * Main thread. */
- (NSView*)uiViewForAudioUnit:(AudioUnit)inAudioUnit withSize:(NSSize)inPreferredSize;
@end

#endif
