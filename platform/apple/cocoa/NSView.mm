// The minimal NSView of our AppKit stand-in.
#import <AppKit/NSView.h>

@implementation NSView

- (id)init {
  return [self initWithFrame:NSMakeRect(0, 0, 0, 0)];
}

- (id)initWithFrame:(NSRect)frameRect {
  if ((self = [super init])) {
    _frame = frameRect;
    _subviews = [[NSMutableArray alloc] init];
  }
  return self;
}

- (void)dealloc {
  for (NSUInteger i = 0; i < [_subviews count]; ++i) {
    NSView* view = [_subviews objectAtIndex:i];
    view->_superview = nil;
  }
  [_subviews release];
  [super dealloc];
}

- (NSRect)frame {
  return _frame;
}

- (void)setFrame:(NSRect)frame {
  _frame = frame;
}

- (void)setFrameSize:(NSSize)newSize {
  _frame.size = newSize;
}

- (NSRect)bounds {
  return NSMakeRect(0, 0, _frame.size.width, _frame.size.height);
}

- (NSView*)superview {
  return _superview;
}

- (NSArray*)subviews {
  return _subviews;
}

- (void)addSubview:(NSView*)view {
  if (!view || view->_superview == self) return;
  [view retain];
  [view removeFromSuperview];
  view->_superview = self;
  [_subviews addObject:view];
  [view release];
}

- (void)removeFromSuperview {
  NSView* parent = _superview;
  if (!parent) return;
  _superview = nil;
  [parent->_subviews removeObjectIdenticalTo:self];  // may free self: nothing follows
}

- (void)setNeedsDisplay:(BOOL)flag {
  _needsDisplay = flag;
}

- (BOOL)needsDisplay {
  return _needsDisplay;
}

- (void)drawRect:(NSRect)dirtyRect {
  (void)dirtyRect;
}

@end
