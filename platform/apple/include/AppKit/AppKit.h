/* AppKit umbrella header (stand-in layer): Foundation and NSView. */
#ifndef APPLE_APPKIT_H
#define APPLE_APPKIT_H

#import <Foundation/Foundation.h>
#import <AppKit/NSView.h>

#endif
