// The Cocoa view factory as a host finds and uses it: by the class name of
// the Cocoa UI property, in the bundle the property names.
#import <AudioUnit/AUCocoaUIView.h>

#include "AUTestHost.h"
#include "ChannelGuard.h"
#include "../../platform/iplug/IGraphics.h"  // whether the editor still has a view

#include <objc/runtime.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace authost;

namespace {

// A unit of a stub component whose pointer question answers `answer` and,
// when it succeeds, the address `pointer`.
OSStatus gStubAnswer = kAudioUnitErr_InvalidProperty;
void* gStubPointer = nullptr;

OSStatus StubGetProperty(void*, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, void* data, UInt32* size)
{
  if (gStubAnswer != noErr) return gStubAnswer;
  std::memcpy(data, &gStubPointer, sizeof gStubPointer);
  *size = sizeof gStubPointer;
  return noErr;
}
AudioComponentMethod StubLookup(SInt16 selector)
{
  return selector == kAudioUnitGetPropertySelect ? reinterpret_cast<AudioComponentMethod>(StubGetProperty) : nullptr;
}
OSStatus StubOpen(void*, AudioComponentInstance) { return noErr; }
OSStatus StubClose(void*) { return noErr; }
AudioComponentPlugInInterface gStub = {StubOpen, StubClose, StubLookup, nullptr};
AudioComponentPlugInInterface* StubFactory(const AudioComponentDescription*) { return &gStub; }

AudioUnit StubUnit()
{
  static AudioComponent component = [] {
    AudioComponentDescription d = {kType, AudioComponentCodeFromString("Stub"), AudioComponentCodeFromString("Test"), 0, 0};
    return AudioComponentRegister(&d, CFSTR("Test: Stub"), 1, StubFactory);
  }();
  AudioUnit unit = nullptr;
  EXPECT_EQ(AudioComponentInstanceNew(component, &unit), noErr);
  return unit;
}

void* PlugIvar(id object)
{
  Ivar ivar = class_getInstanceVariable(object_getClass(object), "mPlug");
  if (!ivar) return reinterpret_cast<void*>(-1);
  void* value = nullptr;
  std::memcpy(&value, reinterpret_cast<char*>(object) + ivar_getOffset(ivar), sizeof value);
  return value;
}

}  // namespace

TEST_F(ProductChannelTest, ViewFactoryFoundByItsClassNameMakesTheEditorsView)
{
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  const Registration& r = Bundle();
  AudioUnit unit = nullptr;
  ASSERT_EQ(AudioComponentInstanceNew(r.factoryWay, &unit), noErr);

  AudioUnitCocoaViewInfo info = {};
  UInt32 size = sizeof info;
  ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, 0, &info, &size), noErr);
  const std::string className = Text(info.mCocoaAUViewClass[0]);
  CFRelease(info.mCocoaAUViewBundleLocation);
  CFRelease(info.mCocoaAUViewClass[0]);

  Class cls = NSClassFromString([NSString stringWithUTF8String:className.c_str()]);
  ASSERT_NE(cls, Nil) << className;
  EXPECT_EQ(cls, objc_getClass("VadrikNUBA_Send_View"));
  EXPECT_EQ(class_getSuperclass(cls), [NSObject class]);
  EXPECT_TRUE([cls conformsToProtocol:@protocol(AUCocoaUIBase)]);

  id<AUCocoaUIBase> factory = [[cls alloc] init];
  ASSERT_NE(factory, nil);
  EXPECT_EQ(PlugIvar(factory), nullptr);
  EXPECT_EQ([factory interfaceVersion], 0u);
  EXPECT_EQ(std::string([[(id)factory description] UTF8String]), "VadrikNUBA_Send View");

  for (NSSize preferred : {NSMakeSize(10, 10), NSMakeSize(1000, 800)})
  {
    NSView* view = [factory uiViewForAudioUnit:unit withSize:preferred];
    ASSERT_NE(view, nil);
    EXPECT_TRUE([view isKindOfClass:[NSView class]]);
    EXPECT_EQ([view frame].size.width, 256) << "the editor's fixed size, whatever the host prefers";
    EXPECT_EQ([view frame].size.height, 256);
    EXPECT_EQ([view superview], nil);
  }
  EXPECT_EQ(PlugIvar(factory), PluginPointer(unit));

  // The property question fails: nil, and the plug-in it knew stays.
  AudioUnit stub = StubUnit();
  gStubAnswer = kAudioUnitErr_InvalidProperty;
  EXPECT_EQ([factory uiViewForAudioUnit:stub withSize:NSMakeSize(256, 256)], nil);
  EXPECT_EQ(PlugIvar(factory), PluginPointer(unit));
  // It answers no plug-in: nil, and it knows none.
  gStubAnswer = noErr;
  gStubPointer = nullptr;
  EXPECT_EQ([factory uiViewForAudioUnit:stub withSize:NSMakeSize(256, 256)], nil);
  EXPECT_EQ(PlugIvar(factory), nullptr);
  AudioComponentInstanceDispose(stub);

  [(id)factory release];
  EXPECT_EQ(AudioComponentInstanceDispose(unit), noErr);
  [pool release];
}

TEST_F(ProductChannelTest, EditorViewWritesWhatItShowsAsAPNG)
{
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  AudioUnit unit = nullptr;
  ASSERT_EQ(AudioComponentInstanceNew(Bundle().factoryWay, &unit), noErr);
  id<AUCocoaUIBase> factory = [[NSClassFromString(@"VadrikNUBA_Send_View") alloc] init];
  NSView* view = [factory uiViewForAudioUnit:unit withSize:NSMakeSize(256, 256)];
  ASSERT_NE(view, nil);
  SEL write = NSSelectorFromString(@"writePNGToFile:");
  ASSERT_TRUE([view respondsToSelector:write]);
  char path[] = "/tmp/vadrik-au-view-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  typedef BOOL (*WriteProc)(id, SEL, NSString*);
  WriteProc proc = reinterpret_cast<WriteProc>(reinterpret_cast<void (*)()>([view methodForSelector:write]));
  BOOL ok = proc(view, write, [NSString stringWithUTF8String:path]);
  EXPECT_TRUE(ok);
  unsigned char head[24] = {};
  FILE* f = std::fopen(path, "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fread(head, 1, sizeof head, f), sizeof head);
  std::fclose(f);
  std::remove(path);
  EXPECT_EQ(std::memcmp(head, "\x89PNG\r\n\x1a\n", 8), 0);
  const unsigned width = (head[16] << 24) | (head[17] << 16) | (head[18] << 8) | head[19];
  const unsigned height = (head[20] << 24) | (head[21] << 16) | (head[22] << 8) | head[23];
  EXPECT_EQ(width, 256u);
  EXPECT_EQ(height, 256u);
  [(id)factory release];
  EXPECT_EQ(AudioComponentInstanceDispose(unit), noErr);
  [pool release];
}

@protocol EditorViewTexts
- (BOOL)redrawIfDirty;
- (NSArray*)drawnTexts;
@end

// A host without a screen reads what the editor shows through the view: the
// readout's text as its last redraw drew it, then the version label.
TEST_F(ProductChannelTest, EditorViewTellsTheTextsItShows)
{
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  AudioUnit unit = nullptr;
  ASSERT_EQ(AudioComponentInstanceNew(Bundle().factoryWay, &unit), noErr);
  Source src;
  ASSERT_EQ(Start(unit, &src, 2, 512), noErr);
  ASSERT_EQ(AudioUnitSetParameter(unit, 0, kAudioUnitScope_Global, 0, 1.0f, 0), noErr);
  id<AUCocoaUIBase> factory = [[NSClassFromString(@"VadrikNUBA_Send_View") alloc] init];
  id<EditorViewTexts> view = (id<EditorViewTexts>)[factory uiViewForAudioUnit:unit withSize:NSMakeSize(256, 256)];
  ASSERT_NE(view, nil);
  ASSERT_TRUE([(id)view respondsToSelector:@selector(drawnTexts)]);
  auto readout = [&]() {
    std::vector<std::string> result;
    NSArray* drawn = [view drawnTexts];
    for (NSUInteger i = 0; i < [drawn count]; ++i) result.push_back([[drawn objectAtIndex:i] UTF8String]);
    EXPECT_EQ(result.size(), 2u);
    return result.empty() ? std::string("<none>") : result[0];
  };
  EXPECT_EQ(readout(), "") << "before the first block";
  for (int i = 0; i < 47; ++i) ASSERT_EQ(RenderSlice(unit, &src, 512, 2), noErr);  // half a second of tone
  EXPECT_EQ(readout(), "") << "not redrawn yet";
  EXPECT_TRUE([view redrawIfDirty]);
  EXPECT_EQ(readout(), "-23.0");
  [(id)factory release];
  AudioUnitUninitialize(unit);
  EXPECT_EQ(AudioComponentInstanceDispose(unit), noErr);
  [pool release];
}

namespace {
int gHeardChanges = 0;
float gHeardValue = -1.0f;
void HeardParameter(void*, void*, const AudioUnitEvent* event, UInt64, AudioUnitParameterValue value)
{
  if (event->mEventType != kAudioUnitEvent_ParameterValueChange) return;
  ++gHeardChanges;
  gHeardValue = value;
}
}  // namespace

@protocol EditorViewClicks
- (void)mouseDownAtX:(int)x y:(int)y;
@end

TEST_F(ProductChannelTest, ClickOnTheEditorsSwitchReachesTheHostsListener)
{
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  AudioUnit unit = nullptr;
  ASSERT_EQ(AudioComponentInstanceNew(Bundle().factoryWay, &unit), noErr);
  AUEventListenerRef listener = ListenToTheSwitch(unit, HeardParameter, nullptr);
  ASSERT_NE(listener, nullptr);

  id<AUCocoaUIBase> factory = [[NSClassFromString(@"VadrikNUBA_Send_View") alloc] init];
  NSView* view = [factory uiViewForAudioUnit:unit withSize:NSMakeSize(256, 256)];
  ASSERT_TRUE([view respondsToSelector:@selector(mouseDownAtX:y:)]);
  gHeardChanges = 0;
  [(id<EditorViewClicks>)view mouseDownAtX:190 y:164];  // the switch
  EXPECT_EQ(gHeardChanges, 1);
  EXPECT_EQ(gHeardValue, 1.0f);
  AudioUnitParameterValue value = -1.0f;
  ASSERT_EQ(AudioUnitGetParameter(unit, 0, kAudioUnitScope_Global, 0, &value), noErr);
  EXPECT_EQ(value, 1.0f);
  [(id<EditorViewClicks>)view mouseDownAtX:60 y:164];  // the readout: no parameter
  EXPECT_EQ(gHeardChanges, 1);

  AUListenerDispose(listener);
  [(id)factory release];
  EXPECT_EQ(AudioComponentInstanceDispose(unit), noErr);
  [pool release];
}

namespace {
// The editor's class comes from the component, so the sanitizer's type check
// has nothing here to compare it with.
__attribute__((no_sanitize_undefined)) bool HasAView(IGraphics* editor) { return editor->WindowIsOpen(); }
}  // namespace

@protocol EditorViewSurface
- (BOOL)redrawIfDirty;
- (NSArray*)drawnTexts;
- (BOOL)writePNGToFile:(NSString*)path;
- (void)mouseDownAtX:(int)x y:(int)y;
- (IGraphics*)editor;
@end

// Hosts do not promise to close views before disposing of units. A view the
// host still holds when its unit goes draws nothing and passes nothing on
// from then on, and releasing it later is safe; a view released while its
// unit lives lets go of the editor at once. Both ways into the component.
TEST_F(ProductChannelTest, AViewOutlivesItsUnitSafely)
{
  for (bool componentManager : {false, true})
  {
    SCOPED_TRACE(componentManager ? "Component Manager" : "factory");
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    AudioUnit unit = nullptr;
    if (componentManager)
      ASSERT_EQ(OpenAComponent(Bundle().entryWay, &unit), noErr);
    else
      ASSERT_EQ(AudioComponentInstanceNew(Bundle().factoryWay, &unit), noErr);
    Source src;
    ASSERT_EQ(Start(unit, &src, 2, 512), noErr);
    id<AUCocoaUIBase> factory = [[NSClassFromString(@"VadrikNUBA_Send_View") alloc] init];

    // Released while the unit lives.
    NSAutoreleasePool* inner = [[NSAutoreleasePool alloc] init];
    id<EditorViewSurface> first = (id<EditorViewSurface>)[factory uiViewForAudioUnit:unit withSize:NSMakeSize(256, 256)];
    ASSERT_NE(first, nil);
    IGraphics* editor = [first editor];
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(HasAView(editor));
    [inner release];
    EXPECT_FALSE(HasAView(editor)) << "the released view still held the editor";

    // Held by the host past the unit.
    inner = [[NSAutoreleasePool alloc] init];
    id<EditorViewSurface> view =
      (id<EditorViewSurface>)[[factory uiViewForAudioUnit:unit withSize:NSMakeSize(256, 256)] retain];
    [inner release];
    ASSERT_NE(view, nil);
    for (int i = 0; i < 47; ++i) ASSERT_EQ(RenderSlice(unit, &src, 512, 2), noErr);  // the readout waits to be drawn
    [(id)factory release];
    AudioUnitUninitialize(unit);
    if (componentManager)
      EXPECT_EQ(CloseComponent(unit), noErr);
    else
      EXPECT_EQ(AudioComponentInstanceDispose(unit), noErr);

    EXPECT_FALSE([view redrawIfDirty]);
    EXPECT_EQ([[view drawnTexts] count], 0u);
    [view mouseDownAtX:190 y:164];  // the switch
    char path[] = "/tmp/vadrik-au-view-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_FALSE([view writePNGToFile:[NSString stringWithUTF8String:path]]);
    std::remove(path);
    [(id)view release];
    [pool release];
  }
}
