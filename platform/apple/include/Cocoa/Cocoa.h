/* Cocoa umbrella header (stand-in layer). */
#ifndef APPLE_COCOA_H
#define APPLE_COCOA_H

#import <AppKit/AppKit.h>

#endif
