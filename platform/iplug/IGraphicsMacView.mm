// The editor's Cocoa view. It draws the editor's controls into the editor's
// drawing bitmap; our AppKit stand-in has no screen, so instead of showing it
// the view can write what it shows as a PNG file (-writePNGToFile:, our own
// method, in place of caching the display into a bitmap image).
#include "IGraphicsMacView.h"

#include "IControl.h"
#include "IGraphics.h"
#include "IPlugBase.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

// Guards every view's editor pointer and the list of live views: a view uses
// its editor only under it, and the editor's views let go of it under it.
// Recursive: a click reaches the host, which may release another view.
// Made once and never destroyed, so views released at exit still find it.
std::recursive_mutex& ViewsLock()
{
  static std::recursive_mutex* lock = new std::recursive_mutex;
  return *lock;
}

std::vector<IGraphicsCocoaView*>& LiveViews()
{
  static std::vector<IGraphicsCocoaView*>* views = new std::vector<IGraphicsCocoaView*>;
  return *views;
}

}  // namespace

@interface IGraphicsCocoaView ()
- (void)letGoOfEditor;
@end

@implementation IGraphicsCocoaView

- (id)initWithEditor:(IGraphics*)graphics {
  if ((self = [super initWithFrame:NSMakeRect(0, 0, graphics->Width(), graphics->Height())])) {
    std::lock_guard<std::recursive_mutex> g(ViewsLock());
    try {
      LiveViews().push_back(self);
    } catch (...) {
      [self release];
      return nil;
    }
    mGraphics = graphics;
    mGraphics->DrawAll();
  }
  return self;
}

- (void)dealloc {
  [self letGoOfEditor];
  [super dealloc];
}

// ViewsLock held or not: the view no longer shows its editor.
- (void)letGoOfEditor {
  std::lock_guard<std::recursive_mutex> g(ViewsLock());
  std::vector<IGraphicsCocoaView*>& views = LiveViews();
  views.erase(std::remove(views.begin(), views.end(), self), views.end());
  if (!mGraphics) return;
  IPlugBase* plug = mGraphics->GetPlug();
  mGraphics = nullptr;
  if (plug) plug->EditorClosed();
}

- (IGraphics*)editor {
  std::lock_guard<std::recursive_mutex> g(ViewsLock());
  return mGraphics;
}

- (BOOL)redrawIfDirty {
  std::lock_guard<std::recursive_mutex> g(ViewsLock());
  return mGraphics && mGraphics->Draw(nullptr) ? YES : NO;
}

- (BOOL)writePNGToFile:(NSString*)path {
  std::lock_guard<std::recursive_mutex> g(ViewsLock());
  if (!path || !mGraphics) return NO;
  mGraphics->DrawAll();
  return mGraphics->WriteDrawingPNG([path UTF8String]) ? YES : NO;
}

- (NSArray*)drawnTexts {
  std::lock_guard<std::recursive_mutex> g(ViewsLock());
  NSMutableArray* texts = [NSMutableArray array];
  for (int i = 0; mGraphics && i < mGraphics->NControls(); ++i)
    if (const char* text = mGraphics->GetControl(i)->DrawnText())
      if (NSString* s = [NSString stringWithUTF8String:text]) [texts addObject:s];
  return texts;
}

- (void)mouseDownAtX:(int)x y:(int)y {
  std::lock_guard<std::recursive_mutex> g(ViewsLock());
  if (mGraphics) mGraphics->OnMouseDown(x, y);
}

@end

void* OpenEditorView(IGraphics* editor, void* parentView)
{
  if (!editor) return nullptr;
  IGraphicsCocoaView* view = [[[IGraphicsCocoaView alloc] initWithEditor:editor] autorelease];
  if (view && parentView) [(NSView*)parentView addSubview:view];
  return view;
}

void CloseEditorViews(IGraphics* editor)
{
  std::lock_guard<std::recursive_mutex> g(ViewsLock());
  // A copy: each view takes itself off the list as it lets go.
  const std::vector<IGraphicsCocoaView*> views = LiveViews();
  for (IGraphicsCocoaView* view : views)
    if ([view editor] == editor) [view letGoOfEditor];
}

bool EditorHasViews(const IGraphics* editor)
{
  std::lock_guard<std::recursive_mutex> g(ViewsLock());
  for (IGraphicsCocoaView* view : LiveViews())
    if ([view editor] == editor) return true;
  return false;
}
