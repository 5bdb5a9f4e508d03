// The editor's Cocoa view. It draws the editor's controls into the editor's
// drawing bitmap; our AppKit stand-in has no screen, so instead of showing it
// the view can write what it shows as a PNG file (-writePNGToFile:, our own
// method, in place of caching the display into a bitmap image).
#include "IGraphicsMacView.h"

#include "IControl.h"
#include "IGraphics.h"


@implementation IGraphicsCocoaView

- (id)initWithEditor:(IGraphics*)graphics {
  if ((self = [super initWithFrame:NSMakeRect(0, 0, graphics->Width(), graphics->Height())])) {
    mGraphics = graphics;
    mGraphics->DrawAll();
  }
  return self;
}

- (IGraphics*)editor {
  return mGraphics;
}

- (BOOL)redrawIfDirty {
  return mGraphics->Draw(nullptr) ? YES : NO;
}

- (BOOL)writePNGToFile:(NSString*)path {
  if (!path) return NO;
  mGraphics->DrawAll();
  return mGraphics->WriteDrawingPNG([path UTF8String]) ? YES : NO;
}

- (NSArray*)drawnTexts {
  NSMutableArray* texts = [NSMutableArray array];
  for (int i = 0; i < mGraphics->NControls(); ++i)
    if (const char* text = mGraphics->GetControl(i)->DrawnText())
      if (NSString* s = [NSString stringWithUTF8String:text]) [texts addObject:s];
  return texts;
}

- (void)mouseDownAtX:(int)x y:(int)y {
  mGraphics->OnMouseDown(x, y);
}

@end

void* OpenEditorView(IGraphics* editor, void* parentView)
{
  if (!editor) return nullptr;
  IGraphicsCocoaView* view = [[[IGraphicsCocoaView alloc] initWithEditor:editor] autorelease];
  if (parentView) [(NSView*)parentView addSubview:view];
  return view;
}
