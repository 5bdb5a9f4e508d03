// The Cocoa view of the Audio Unit build's editor: what the view factory
// hands a host. C++ callers see plain pointers; the object is an NSView.
//
// A view may outlive its Audio Unit: hosts do not promise to close views
// before disposing units. When the unit goes, CloseEditorViews cuts every
// view of its editor loose; such a view draws nothing, passes no click and
// stays safe to release later.
#pragma once

class IGraphics;

// host's UI thread: a new view of the editor's fixed size showing the
// editor's drawing, placed in parentView (an NSView*) when one is given.
// The view is autoreleased: the host (or the parent) keeps it. Null without
// an editor.
void* OpenEditorView(IGraphics* editor, void* parentView);

// [host thread] before the editor goes: every view of the editor lets go of
// it (waiting for a drawing under way, and for clicks under way on other
// threads) and tells the plug-in EditorClosed, as a view that is released
// does. Then then(thenArg) runs, when given: at once, or, when a click of
// the editor is under way on this thread (the host closes the unit from
// inside the click's call to it), once that click has returned, since the
// click still uses the editor and its plug-in.
void CloseEditorViews(IGraphics* editor, void (*then)(void*) = nullptr, void* thenArg = nullptr);
// [any thread] whether a view of the editor still shows it.
bool EditorHasViews(const IGraphics* editor);

#ifdef __OBJC__
#import <AppKit/NSView.h>

// The view. Besides being an NSView it offers what our AppKit stand-in cannot
// do for a host (no screen): run the editor's redraw check, write the picture
// to a PNG file, read the texts it shows, and pass a click. Once its editor
// is gone each of them does nothing and answers NO or an empty list.
@interface IGraphicsCocoaView : NSView {
  IGraphics* mGraphics;  // not owned: the plug-in owns its editor; null once cut loose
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
