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
  ASSERT_EQ(Prepare(unit, src.rate, 2, 512), noErr);
  ASSERT_EQ(Connect(unit, &src), noErr);
  ASSERT_EQ(AudioUnitInitialize(unit), noErr);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(RenderSlice(unit, &src, 512, 2), noErr);

  SyncingHost host;
  host.unit = unit;
  host.source = &src;
  AUEventListenerRef listener = nullptr;
  ASSERT_EQ(AUEventListenerCreate(SyncingHost::Heard, &host, nullptr, nullptr, 0.0f, 0.0f, &listener), noErr);
  AudioUnitEvent event = {};
  event.mEventType = kAudioUnitEvent_ParameterValueChange;
  event.mArgument.mParameter = {unit, 0, kAudioUnitScope_Global, 0};
  ASSERT_EQ(AUEventListenerAddEventType(listener, nullptr, &event), noErr);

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
