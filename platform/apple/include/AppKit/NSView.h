/* A minimal NSView (stand-in layer): a rectangle in a tree of views. It draws nothing and has
 * no window; it exists so that Cocoa view factories can hand hosts an NSView as on the
 * platform. It lives in one shared library (apple_appkit), so a process has one NSView class. */
#ifndef APPLE_NSVIEW_H
#define APPLE_NSVIEW_H

#import <Foundation/Foundation.h>

@interface NSView : NSObject {
  NSRect _frame;
  NSView* _superview; /* not retained: the superview owns its subviews */
  NSMutableArray* _subviews;
  BOOL _needsDisplay;
}
- (id)initWithFrame:(NSRect)frameRect;
- (NSRect)frame;
- (void)setFrame:(NSRect)frame;
- (void)setFrameSize:(NSSize)newSize;
- (NSRect)bounds;
- (NSView*)superview;
- (NSArray*)subviews;
- (void)addSubview:(NSView*)view;
- (void)removeFromSuperview;
- (void)setNeedsDisplay:(BOOL)flag;
- (BOOL)needsDisplay;
- (void)drawRect:(NSRect)dirtyRect;
@end

#endif
