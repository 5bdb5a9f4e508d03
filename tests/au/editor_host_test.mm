// The editor's changes as an Audio Unit host hears of them, through the
// Cocoa view the host makes: the host's listeners are called with no lock
// of the plug-in held.
#import <AudioUnit/AUCocoaUIView.h>

#include "AUTestHost.h"
#include "ChannelGuard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

using namespace authost;

@protocol EditorClicks
- (void)mouseDownAtX:(int)x y:(int)y;
@end

namespace {

// A host that brings its audio thread in line before it takes in a
// parameter change: its listener waits for one slice rendered on another
// thread. A slice that never comes back is waited for at the end.
struct SyncingHost
{
  AudioUnit unit = nullptr;
  Source* source = nullptr;
  std::vector<std::thread> renders;
  int synced = 0, missed = 0;

  static void Heard(void* self, void*, const AudioUnitEvent* event, UInt64, AudioUnitParameterValue)
  {
    if (event->mEventType != kAudioUnitEvent_ParameterValueChange) return;
    auto* host = static_cast<SyncingHost*>(self);
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> rendered = done->get_future();
    host->renders.emplace_back([=] {
      RenderSlice(host->unit, host->source, 512, 2);
      done->set_value();
    });
    // Only a deadlock runs this wait out.
    ++(rendered.wait_for(std::chrono::seconds(20)) == std::future_status::ready ? host->synced : host->missed);
  }
};

}  // namespace

TEST_F(ProductChannelTest, AClickReachesAListenerThatWaitsForARenderedSlice)
{
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  AudioUnit unit = nullptr;
  ASSERT_EQ(AudioComponentInstanceNew(Bundle().factoryWay, &unit), noErr);
  Source src;
  ASSERT_EQ(Start(unit, &src, 2, 512), noErr);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(RenderSlice(unit, &src, 512, 2), noErr);

  SyncingHost host;
  host.unit = unit;
  host.source = &src;
  AUEventListenerRef listener = ListenToTheSwitch(unit, SyncingHost::Heard, &host);
  ASSERT_NE(listener, nullptr);

  id<AUCocoaUIBase> factory = [[NSClassFromString(@"VadrikNUBA_Send_View") alloc] init];
  NSView* view = [factory uiViewForAudioUnit:unit withSize:NSMakeSize(256, 256)];
  ASSERT_TRUE([view respondsToSelector:@selector(mouseDownAtX:y:)]);
  [(id<EditorClicks>)view mouseDownAtX:190 y:164];  // the switch
  for (std::thread& t : host.renders) t.join();
  EXPECT_EQ(host.synced, 1);
  EXPECT_EQ(host.missed, 0);
  AudioUnitParameterValue value = -1.0f;
  ASSERT_EQ(AudioUnitGetParameter(unit, 0, kAudioUnitScope_Global, 0, &value), noErr);
  EXPECT_EQ(value, 1.0f);

  AUListenerDispose(listener);
  [(id)factory release];
  AudioUnitUninitialize(unit);
  EXPECT_EQ(AudioComponentInstanceDispose(unit), noErr);
  [pool release];
}

@protocol EditorSurface
- (BOOL)redrawIfDirty;
- (NSArray*)drawnTexts;
- (void)mouseDownAtX:(int)x y:(int)y;
- (void*)editor;
@end

namespace {

struct OpenUnit
{
  AudioUnit unit = nullptr;
  id<AUCocoaUIBase> factory = nil;
  id<EditorSurface> view = nil;
};

void OpenWithView(OpenUnit* u, bool componentManager)
{
  if (componentManager)
    ASSERT_EQ(OpenAComponent(Bundle().entryWay, &u->unit), noErr);
  else
    ASSERT_EQ(AudioComponentInstanceNew(Bundle().factoryWay, &u->unit), noErr);
  u->factory = [[NSClassFromString(@"VadrikNUBA_Send_View") alloc] init];
  u->view = (id<EditorSurface>)[[u->factory uiViewForAudioUnit:u->unit withSize:NSMakeSize(256, 256)] retain];
  ASSERT_NE(u->view, nil);
}

OSStatus Dispose(AudioUnit unit, bool componentManager)
{
  return componentManager ? CloseComponent(unit) : AudioComponentInstanceDispose(unit);
}

// A host whose listener of one unit's switch waits for another host thread
// that uses the view of another unit: it redraws it, reads it, clicks it,
// then disposes of that unit.
struct WaitingForAnotherView
{
  OpenUnit* other = nullptr;
  std::vector<std::thread> helpers;
  int done = 0, missed = 0;

  static void Heard(void* self, void*, const AudioUnitEvent* event, UInt64, AudioUnitParameterValue)
  {
    if (event->mEventType != kAudioUnitEvent_ParameterValueChange) return;
    auto* host = static_cast<WaitingForAnotherView*>(self);
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> f = finished->get_future();
    host->helpers.emplace_back([=] {
      NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
      OpenUnit* o = host->other;
      [o->view redrawIfDirty];
      [o->view drawnTexts];
      [o->view mouseDownAtX:190 y:164];
      EXPECT_EQ(Dispose(o->unit, false), noErr);
      [pool release];
      finished->set_value();
    });
    // Only a deadlock runs this wait out.
    ++(f.wait_for(std::chrono::seconds(20)) == std::future_status::ready ? host->done : host->missed);
  }
};

// A host that disposes of the unit from inside its listener of the unit's
// switch, on the thread of the click.
struct DisposingInside
{
  AudioUnit unit = nullptr;
  bool componentManager = false;
  id<EditorSurface> view = nil;
  int calls = 0;
  bool viewLetGo = false;

  static void Heard(void* self, void*, const AudioUnitEvent* event, UInt64, AudioUnitParameterValue)
  {
    if (event->mEventType != kAudioUnitEvent_ParameterValueChange) return;
    auto* host = static_cast<DisposingInside*>(self);
    if (host->calls++) return;
    EXPECT_EQ(Dispose(host->unit, host->componentManager), noErr);
    host->viewLetGo = [host->view editor] == nullptr;
  }
};

}  // namespace

// The host is told of a click with no lock of the views held: its listener
// may wait for another thread that uses another unit's view or disposes of
// that unit.
TEST_F(ProductChannelTest, AClickReachesAListenerThatWaitsForAnotherUnitsView)
{
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  OpenUnit a, b;
  OpenWithView(&a, false);
  OpenWithView(&b, false);
  WaitingForAnotherView host;
  host.other = &b;
  AUEventListenerRef listener = ListenToTheSwitch(a.unit, WaitingForAnotherView::Heard, &host);
  ASSERT_NE(listener, nullptr);
  [a.view mouseDownAtX:190 y:164];  // the switch
  for (std::thread& t : host.helpers) t.join();
  EXPECT_EQ(host.done, 1);
  EXPECT_EQ(host.missed, 0);
  EXPECT_EQ([b.view editor], nullptr) << "its unit is gone";
  AudioUnitParameterValue value = -1.0f;
  ASSERT_EQ(AudioUnitGetParameter(a.unit, 0, kAudioUnitScope_Global, 0, &value), noErr);
  EXPECT_EQ(value, 1.0f);

  AUListenerDispose(listener);
  for (OpenUnit* u : {&a, &b})
  {
    [(id)u->view release];
    [(id)u->factory release];
  }
  EXPECT_EQ(Dispose(a.unit, false), noErr);
  [pool release];
}

// A host that disposes of the unit inside the click's call to it: the click
// ends safely (the sanitizer sees no freed memory used), the view has let go
// of the editor and stays safe to use and release. Both ways into the
// component.
TEST_F(ProductChannelTest, AHostMayDisposeOfTheUnitInsideTheClicksCallToIt)
{
  for (bool componentManager : {false, true})
  {
    SCOPED_TRACE(componentManager ? "Component Manager" : "factory");
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    OpenUnit u;
    OpenWithView(&u, componentManager);
    DisposingInside host;
    host.unit = u.unit;
    host.componentManager = componentManager;
    host.view = u.view;
    AUEventListenerRef listener = ListenToTheSwitch(u.unit, DisposingInside::Heard, &host);
    ASSERT_NE(listener, nullptr);
    [u.view mouseDownAtX:190 y:164];  // the switch
    EXPECT_EQ(host.calls, 1);
    EXPECT_TRUE(host.viewLetGo);
    EXPECT_FALSE([u.view redrawIfDirty]);
    EXPECT_EQ([[u.view drawnTexts] count], 0u);
    [u.view mouseDownAtX:190 y:164];
    EXPECT_EQ(host.calls, 1);
    AUListenerDispose(listener);
    [(id)u.view release];
    [(id)u.factory release];
    [pool release];
  }
}
