// Cocoa view factory as a host finds it: follow the component's Cocoa UI property to the bundle
// and class name, find the class (compiled into the loaded component) by that name, make one
// and ask it for a view of the host's Audio Unit.
#import <AudioUnit/AUCocoaUIView.h>

#include <AppleHost/AppleHost.h>
#include <objc/runtime.h>
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "test_unit.h"

namespace fs = std::filesystem;

namespace {

std::string Text(CFStringRef s) {
  char buffer[256];
  if (!s || !CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8)) return "<none>";
  return buffer;
}

TEST(CocoaView, FactoryClassOfALoadedComponentIsFoundByNameAndMakesAView) {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  EXPECT_EQ(NSClassFromString(@"TestUnit_View"), Nil) << "not loaded yet";

  char pattern[] = "/tmp/apple-cocoa-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  } cleanup{dir};
  fs::path bundle = dir / "TestUnit.component";
  fs::copy(TEST_UNIT_BUNDLE, bundle, fs::copy_options::recursive);
  bundle = fs::canonical(bundle);
  const char* error = nullptr;
  AudioComponent component = AudioComponentRegisterFromBundle(bundle.c_str(), &error);
  ASSERT_NE(component, nullptr) << (error ? error : "");
  AudioComponentInstance unit = nullptr;
  ASSERT_EQ(AudioComponentInstanceNew(component, &unit), noErr);

  AudioUnitCocoaViewInfo info = {};
  UInt32 size = sizeof info;
  ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, 0, &info, &size),
            noErr);
  EXPECT_EQ(size, sizeof(AudioUnitCocoaViewInfo));
  char path[PATH_MAX];
  ASSERT_TRUE(CFURLGetFileSystemRepresentation(info.mCocoaAUViewBundleLocation, true,
                                               reinterpret_cast<UInt8*>(path), sizeof path));
  EXPECT_EQ(std::string(path), bundle.string());
  const std::string className = Text(info.mCocoaAUViewClass[0]);
  EXPECT_EQ(className, kTestUnitViewClass);
  CFRelease(info.mCocoaAUViewBundleLocation);
  CFRelease(info.mCocoaAUViewClass[0]);

  Class cls = NSClassFromString([NSString stringWithUTF8String:className.c_str()]);
  ASSERT_NE(cls, Nil);
  EXPECT_EQ(cls, objc_getClass(className.c_str()));
  EXPECT_TRUE([cls conformsToProtocol:@protocol(AUCocoaUIBase)]);

  id<AUCocoaUIBase> factory = [[cls alloc] init];
  ASSERT_NE(factory, nil);
  EXPECT_EQ([factory interfaceVersion], 0u);
  EXPECT_EQ(std::string([[(id)factory description] UTF8String]), "TestUnit View");
  NSView* view = [factory uiViewForAudioUnit:unit withSize:NSMakeSize(10, 10)];
  ASSERT_NE(view, nil);
  EXPECT_TRUE([view isKindOfClass:[NSView class]]) << "one NSView class in the process";
  EXPECT_EQ([view frame].size.width, kTestUnitViewWidth);
  EXPECT_EQ([view frame].size.height, kTestUnitViewHeight);
  EXPECT_EQ([view superview], nil);

  // A unit whose property question fails gets no view.
  EXPECT_EQ([factory uiViewForAudioUnit:NULL withSize:NSMakeSize(10, 10)], nil);

  [(id)factory release];
  EXPECT_EQ(AudioComponentInstanceDispose(unit), noErr);
  [pool release];
}

TEST(CocoaView, ViewsFormATree) {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  NSView* parent = [[NSView alloc] initWithFrame:NSMakeRect(0, 0, 400, 300)];
  NSView* child = [[NSView alloc] initWithFrame:NSMakeRect(5, 6, 256, 256)];
  [parent addSubview:child];
  EXPECT_EQ([child superview], parent);
  EXPECT_EQ([[parent subviews] count], 1u);
  EXPECT_EQ([child retainCount], 2u) << "the parent retains its subview";
  [child removeFromSuperview];
  EXPECT_EQ([child superview], nil);
  EXPECT_EQ([[parent subviews] count], 0u);
  EXPECT_EQ([child bounds].origin.x, 0);
  EXPECT_EQ([child bounds].size.width, 256);
  [child release];
  [parent release];
  [pool release];
}

}  // namespace
