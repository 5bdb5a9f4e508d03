// The editor's Cocoa view. It draws the editor's controls into the editor's
// drawing bitmap; our AppKit stand-in has no screen, so instead of showing it
// the view can write what it shows as a PNG file (-writePNGToFile:, our own
// method, in place of caching the display into a bitmap image).
#include "IGraphicsMacView.h"

#include "IControl.h"
#include "IGraphics.h"
#include "IPlugBase.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Guards every view's editor pointer, the list of live views and the list of
// clicks under way: a view uses its editor only under it, or inside a click
// it has counted under it; the editor's views let go of it under it. Never
// held while the host is called. Made once and never destroyed, so views
// released at exit still find it.
std::mutex& ViewsLock()
{
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// Told whenever a click under way returns.
std::condition_variable& ClickReturned()
{
  static std::condition_variable* returned = new std::condition_variable;
  return *returned;
}

std::vector<IGraphicsCocoaView*>& LiveViews()
{
  static std::vector<IGraphicsCocoaView*>* views = new std::vector<IGraphicsCocoaView*>;
  return *views;
}

// A click under way, on its thread's stack: the editor is used without the
// lock (the click may reach the host), so the editor's close waits for it.
struct Click
{
  IGraphics* editor;
  std::thread::id thread;
  Click* next;
  // What the editor's close left to do once this click returns: set when the
  // host closed the unit from inside this click's call to it.
  void (*then)(void*);
  void* thenArg;
};
Click* gClicks = nullptr;  // newest first; ViewsLock

bool ClickOnOtherThread(const IGraphics* editor, std::thread::id me)
{
  for (const Click* c = gClicks; c; c = c->next)
    if (c->editor == editor && c->thread != me) return true;
  return false;
}

}  // namespace

@interface IGraphicsCocoaView ()
- (void)letGoOfEditorLocked;
- (IGraphics*)editorLocked;
@end

@implementation IGraphicsCocoaView

- (id)initWithEditor:(IGraphics*)graphics {
  if ((self = [super initWithFrame:NSMakeRect(0, 0, graphics->Width(), graphics->Height())])) {
    std::lock_guard<std::mutex> g(ViewsLock());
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
  {
    std::lock_guard<std::mutex> g(ViewsLock());
    [self letGoOfEditorLocked];
    std::vector<IGraphicsCocoaView*>& views = LiveViews();
    views.erase(std::remove(views.begin(), views.end(), self), views.end());
  }
  [super dealloc];
}

// ViewsLock held: the view no longer shows its editor.
- (void)letGoOfEditorLocked {
  if (!mGraphics) return;
  IPlugBase* plug = mGraphics->GetPlug();
  mGraphics = nullptr;
  if (plug) plug->EditorClosed();
}

// ViewsLock held.
- (IGraphics*)editorLocked {
  return mGraphics;
}

- (IGraphics*)editor {
  std::lock_guard<std::mutex> g(ViewsLock());
  return mGraphics;
}

- (BOOL)redrawIfDirty {
  std::lock_guard<std::mutex> g(ViewsLock());
  return mGraphics && mGraphics->Draw(nullptr) ? YES : NO;
}

- (BOOL)writePNGToFile:(NSString*)path {
  std::lock_guard<std::mutex> g(ViewsLock());
  if (!path || !mGraphics) return NO;
  mGraphics->DrawAll();
  return mGraphics->WriteDrawingPNG([path UTF8String]) ? YES : NO;
}

- (NSArray*)drawnTexts {
  std::lock_guard<std::mutex> g(ViewsLock());
  NSMutableArray* texts = [NSMutableArray array];
  for (int i = 0; mGraphics && i < mGraphics->NControls(); ++i)
    if (const char* text = mGraphics->GetControl(i)->DrawnText())
      if (NSString* s = [NSString stringWithUTF8String:text]) [texts addObject:s];
  return texts;
}

- (void)mouseDownAtX:(int)x y:(int)y {
  Click click{nullptr, std::this_thread::get_id(), nullptr, nullptr, nullptr};
  {
    std::lock_guard<std::mutex> g(ViewsLock());
    if (!mGraphics) return;
    click.editor = mGraphics;
    click.next = gClicks;
    gClicks = &click;
  }
  // Without the lock: the click reaches the host, whose listener may wait
  // for another thread that draws or clicks any view, or closes a unit. The
  // view itself may be released in there, so self is not used after it.
  click.editor->OnMouseDown(x, y);
  {
    std::lock_guard<std::mutex> g(ViewsLock());
    Click** link = &gClicks;
    while (*link != &click) link = &(*link)->next;
    *link = click.next;
    ClickReturned().notify_all();
  }
  if (click.then) click.then(click.thenArg);
}

@end

void* OpenEditorView(IGraphics* editor, void* parentView)
{
  if (!editor) return nullptr;
  IGraphicsCocoaView* view = [[[IGraphicsCocoaView alloc] initWithEditor:editor] autorelease];
  if (view && parentView) [(NSView*)parentView addSubview:view];
  return view;
}

void CloseEditorViews(IGraphics* editor, void (*then)(void*), void* thenArg)
{
  std::unique_lock<std::mutex> g(ViewsLock());
  for (IGraphicsCocoaView* view : LiveViews())
    if ([view editorLocked] == editor) [view letGoOfEditorLocked];
  // Clicks under way on other threads still use the editor. One under way on
  // this thread is the one whose call to the host closes the unit: it cannot
  // be waited for, so what goes after the close waits for it instead.
  const std::thread::id me = std::this_thread::get_id();
  ClickReturned().wait(g, [&] { return !ClickOnOtherThread(editor, me); });
  Click* outermost = nullptr;
  for (Click* c = gClicks; c; c = c->next)
    if (c->editor == editor) outermost = c;
  if (outermost && then)
  {
    outermost->then = then;
    outermost->thenArg = thenArg;
    return;
  }
  g.unlock();
  if (then) then(thenArg);
}

bool EditorHasViews(const IGraphics* editor)
{
  std::lock_guard<std::mutex> g(ViewsLock());
  for (IGraphicsCocoaView* view : LiveViews())
    if ([view editorLocked] == editor) return true;
  return false;
}
