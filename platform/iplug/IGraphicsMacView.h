// The Cocoa view of the Audio Unit build's editor: what the view factory
// hands a host. C++ callers see plain pointers; the object is an NSView.
#pragma once

class IGraphics;

// host's UI thread: a new view of the editor's fixed size showing the
// editor's drawing, placed in parentView (an NSView*) when one is given.
// The view is autoreleased: the host (or the parent) keeps it. Null without
// an editor.
void* OpenEditorView(IGraphics* editor, void* parentView);

#ifdef __OBJC__
#import <AppKit/NSView.h>

// The view. Besides being an NSView it offers what our AppKit stand-in cannot
// do for a host (no screen): run the editor's redraw check, write the picture
// to a PNG file, read the texts it shows, and pass a click.
@interface IGraphicsCocoaView : NSView {
  IGraphics* mGraphics;  // not owned: the plug-in owns its editor
}
- (id)initWithEditor:(IGraphics*)graphics;
- (IGraphics*)editor;
// host's UI thread: runs the editor's redraw check; YES when it drew.
- (BOOL)redrawIfDirty;
// host's UI thread: draws everything and writes the picture as a PNG file.
- (BOOL)writePNGToFile:(NSString*)path;
// host's UI thread, after -redrawIfDirty: the texts the editor's controls
// drew last (NSStrings), in the editor's control order; controls that show
// no text are left out.
- (NSArray*)drawnTexts;
// host's UI thread: a click at (x, y) in editor pixels, top left origin.
- (void)mouseDownAtX:(int)x y:(int)y;
@end
#endif
