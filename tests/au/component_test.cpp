// The Audio Unit component driven as a host drives it: through its exports
// and the platform's calls, on both ways in.
#include "AUTestHost.h"
#include "ChannelGuard.h"
#include "../../platform/iplug/IPlugAU.h"  // the plug-in mutex, probed from the audio thread

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace authost;

namespace {

// RAII wrapper around one instance. It opens through the Component Manager entry when asked,
// otherwise through the factory registration, and closes the matching way. The conversion operator
// lets a Unit go straight into the platform's AudioUnit calls.
struct Unit
{
  AudioUnit unit = nullptr;
  // A failed open is only recorded with EXPECT_EQ. The test goes on, so callers check unit for
  // null with ASSERT_NE before they use it.
  explicit Unit(bool componentManager = false)
  {
    const Registration& r = Bundle();
    if (componentManager)
    {
      ComponentInstance ci = nullptr;
      EXPECT_EQ(OpenAComponent(r.entryWay, &ci), noErr);
      // The Component Manager instance handle is used directly as the AudioUnit, so the same
      // platform calls serve both ways in.
      unit = ci;
    }
    else
    {
      EXPECT_EQ(AudioComponentInstanceNew(r.factoryWay, &unit), noErr);
    }
  }
  ~Unit()
  {
    // A unit whose open failed stays null and has nothing to close.
    if (!unit) return;
    // A way-in value of 2 marks an instance opened through the Component Manager, as the test of
    // that way checks. Such an instance must close with CloseComponent; every other instance goes
    // through AudioComponentInstanceDispose.
    if (ComponentInstanceWayIn(unit) == 2)
      EXPECT_EQ(CloseComponent(unit), noErr);
    else
      EXPECT_EQ(AudioComponentInstanceDispose(unit), noErr);
  }
  operator AudioUnit() const { return unit; }
};

// Reads parameter 0 in global scope, element 0. The -1 starting value lies outside the parameter's
// 0..1 range, so a get that wrote nothing shows up in the comparison as well as in the status.
float Param(AudioUnit u)
{
  AudioUnitParameterValue v = -1.0f;
  EXPECT_EQ(AudioUnitGetParameter(u, 0, kAudioUnitScope_Global, 0, &v), noErr);
  return v;
}

// ASSERT_EQ inside this helper returns only from the helper, not from the calling test, so a
// failed set is reported and the caller keeps running.
void SetParam(AudioUnit u, float v) { ASSERT_EQ(AudioUnitSetParameter(u, 0, kAudioUnitScope_Global, 0, v, 0), noErr); }

}  // namespace

// ---------------------------------------------------------------------------
// The factory way: the block and its lookup table

TEST_F(ProductChannelTest, FactoryBlockHoldsEightWordsThenThePluginWhichOpenConstructsAndCloseDestroys)
{
  // Calls the factory directly, the way a host does after finding the bundle's factory function.
  // No instance is opened through the platform here.
  const Registration& r = Bundle();
  ASSERT_NE(r.factory, nullptr);
  AudioComponentDescription d = {kType, kSubType, kManufacturer, 0, 0};
  AudioComponentPlugInInterface* iface = r.factory(&d);
  ASSERT_NE(iface, nullptr);
  // Views the returned interface as an array of pointer-sized words, so the layout can be checked
  // word by word. Open, Close and Lookup come first, then a null word, two distinct non-null
  // words, and two more nulls.
  void** words = reinterpret_cast<void**>(iface);
  EXPECT_EQ(words[0], reinterpret_cast<void*>(iface->Open));
  EXPECT_EQ(words[1], reinterpret_cast<void*>(iface->Close));
  EXPECT_EQ(words[2], reinterpret_cast<void*>(iface->Lookup));
  EXPECT_NE(words[0], nullptr);
  EXPECT_NE(words[1], nullptr);
  EXPECT_NE(words[2], nullptr);
  EXPECT_EQ(words[3], nullptr);
  EXPECT_NE(words[4], nullptr);  // construct
  EXPECT_NE(words[5], nullptr);  // destruct
  EXPECT_NE(words[4], words[5]);
  EXPECT_EQ(words[6], nullptr);
  EXPECT_EQ(words[7], nullptr);
  // The block's address must be a multiple of max_align_t's alignment. Eight words are 64 bytes on
  // a 64-bit build, so a plug-in placed right after them keeps that alignment.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(iface) % alignof(std::max_align_t), 0u);

  // Open must run before any method looked up from the table is used on the block, because it
  // builds the plug-in the getter reads.
  EXPECT_EQ(iface->Open(iface, nullptr), noErr);
  // The getter is called directly with the block as its instance, as a host does once Lookup has
  // handed it the method.
  auto getProperty = reinterpret_cast<AudioUnitGetPropertyProc>(iface->Lookup(kAudioUnitGetPropertySelect));
  ASSERT_NE(getProperty, nullptr);
  void* plug = nullptr;
  UInt32 size = sizeof plug;
  // Size 8 is one pointer on a 64-bit build. The reply must shrink the size to exactly that.
  ASSERT_EQ(getProperty(iface, kPluginPointerProperty, kAudioUnitScope_Global, 0, &plug, &size), noErr);
  EXPECT_EQ(size, 8u);
  // On a 64-bit build the expected address is 8 × 8 = 64 bytes past the start of the block.
  EXPECT_EQ(plug, reinterpret_cast<char*>(iface) + 8 * sizeof(void*)) << "the plug-in follows the eight words";
  EXPECT_EQ(iface->Close(iface), noErr);  // destroys the plug-in and frees the block (leak checks see both)
}

TEST(AUComponent, LookupServesTheEighteenSelectorTableAndNothingElse)
{
  const Registration& r = Bundle();
  AudioComponentDescription d = {kType, kSubType, kManufacturer, 0, 0};
  AudioComponentPlugInInterface* iface = r.factory(&d);
  ASSERT_NE(iface, nullptr);
  // These selectors must all answer null: 0, the gaps 8, 12 and 13, everything from 19 up, large
  // values and negatives. The SInt16 cast keeps SHRT_MIN at -32768 and 0x7FFF as the largest
  // positive selector.
  for (int selector : {0, 8, 12, 13, 19, 20, 21, 0x101, 0x301, 0x7FFF, -1, -2, -3, -4, -100, SHRT_MIN})
    EXPECT_EQ(iface->Lookup((SInt16)selector), nullptr) << "selector " << selector;
  std::set<AudioComponentMethod> methods;
  // Of the selectors 1 through 18, all but 8, 12 and 13 must answer, which makes 15 lookups.
  for (int selector : {1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 14, 15, 16, 17, 18})
  {
    AudioComponentMethod m = iface->Lookup((SInt16)selector);
    EXPECT_NE(m, nullptr) << "selector " << selector;
    methods.insert(m);
  }
  // The set drops duplicate pointers, so a size of 15 proves that no two of the selectors share
  // one function.
  EXPECT_EQ(methods.size(), 15u) << "each selector has its own method";
  std::free(iface);  // never opened: nothing was constructed in it
}

// Selector 18 removes only the registration with the given user data; 11
// removes every registration of the procedure.
namespace {
// Counts the calls per user-data tag, across one registration procedure.
struct Heard
{
  int a = 0, b = 0;
};
Heard gHeard;
// Only the addresses of these two ints matter. They serve as distinct user-data tags and are never
// read.
int gTagA, gTagB;
// A call carrying any other user data is counted by neither field.
void Listener(void* userData, AudioUnit, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement)
{
  if (userData == &gTagA) ++gHeard.a;
  if (userData == &gTagB) ++gHeard.b;
}
}  // namespace

TEST_F(ProductChannelTest, PropertyListenersHearChangesAndGoAwayByProcedureOrByUserData)
{
  Unit u;
  ASSERT_NE(u.unit, nullptr);
  UInt32 on = 1;
  auto setBypass = [&](UInt32 v) {
    on = v;
    ASSERT_EQ(AudioUnitSetProperty(u, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &on, sizeof on), noErr);
  };
  // The counters are globals and outlive each test, so they start from zero here.
  gHeard = {};
  ASSERT_EQ(AudioUnitAddPropertyListener(u, kAudioUnitProperty_BypassEffect, Listener, &gTagA), noErr);
  ASSERT_EQ(AudioUnitAddPropertyListener(u, kAudioUnitProperty_BypassEffect, Listener, &gTagB), noErr);
  // Both registrations hear the first change: a = 1 and b = 1.
  setBypass(1);
  EXPECT_EQ(gHeard.a, 1);
  EXPECT_EQ(gHeard.b, 1);
  // Removing with tag A's user data leaves B registered. The next change therefore moves only b,
  // to 2, while a stays at 1.
  ASSERT_EQ(AudioUnitRemovePropertyListenerWithUserData(u, kAudioUnitProperty_BypassEffect, Listener, &gTagA), noErr);
  setBypass(0);
  EXPECT_EQ(gHeard.a, 1);
  EXPECT_EQ(gHeard.b, 2);
  // Re-adding A and then removing by procedure alone must drop both A's and B's registrations. The
  // final change is then heard by nobody, and the counts stay at 1 and 2.
  ASSERT_EQ(AudioUnitAddPropertyListener(u, kAudioUnitProperty_BypassEffect, Listener, &gTagA), noErr);
  ASSERT_EQ(AudioUnitRemovePropertyListener(u, kAudioUnitProperty_BypassEffect, Listener), noErr);
  setBypass(1);
  EXPECT_EQ(gHeard.a, 1);
  EXPECT_EQ(gHeard.b, 2);
}

// ---------------------------------------------------------------------------
// The Component Manager way and the Carbon view

TEST_F(ProductChannelTest, ComponentManagerWayOpensAnswersTheVersionRendersAndCloses)
{
  const Registration& r = Bundle();
  ASSERT_NE(r.entryWay, nullptr) << "the bundle lists the Component Manager entry";
  // Opens through the Component Manager entry rather than the factory.
  Unit u(true);
  ASSERT_NE(u.unit, nullptr);
  EXPECT_EQ(ComponentInstanceWayIn(u), 2);
  // Written in hex so that a decimal 10100 would fail the comparison.
  EXPECT_EQ(GetComponentVersion(u), 0x00010100);  // packed, not 10100
  // The Component Manager must report which selectors the entry serves. Render and the
  // remove-with-user-data selector are served. Selector 8 is not, just as the factory's Lookup
  // refuses it, and neither is complex render.
  EXPECT_NE(ComponentFunctionImplemented(u, kAudioUnitRenderSelect), 0);
  EXPECT_NE(ComponentFunctionImplemented(u, kAudioUnitRemovePropertyListenerWithUserDataSelect), 0);
  EXPECT_EQ(ComponentFunctionImplemented(u, 8), 0);
  EXPECT_EQ(ComponentFunctionImplemented(u, kAudioUnitComplexRenderSelect), 0);
  void* plug = PluginPointer(u);
  ASSERT_NE(plug, nullptr);
  // On this way the plug-in lives in the instance storage of the Component Manager, not after a
  // factory block.
  EXPECT_EQ(plug, static_cast<void*>(GetComponentInstanceStorage(u))) << "the plug-in is the instance storage";
  long none = 0;
  // 0x0013 is 19, the first selector past the factory's table, and it is refused on this way too.
  EXPECT_EQ(ComponentCallSelector(u, 0x0013, &none, 1), badComponentSelector);

  Source src;
  // Formats for 2 channels, slices of up to 512 frames, the source connected and the unit
  // initialised, in that order.
  ASSERT_EQ(Start(u, &src, 2, 512), noErr);
  std::vector<std::vector<float>> out;
  EXPECT_EQ(RenderSlice(u, &src, 256, 2, &out), noErr);
  // One slice pulled the input exactly once.
  EXPECT_EQ(src.pulls, 1);
  // A sample past the very start is nonzero, so the tone reached the output.
  EXPECT_NE(out[0][10], 0.0f);
  SetParam(u, 1.0f);
  EXPECT_EQ(Param(u), 1.0f);
  // Uninitialises before the Unit destructor closes the instance.
  EXPECT_EQ(AudioUnitUninitialize(u), noErr);
}

TEST_F(ProductChannelTest, CarbonViewPlacesNothingAndRefusesSoTheHostTakesTheCocoaView)
{
  const Registration& r = Bundle();
  ASSERT_NE(r.carbonView, nullptr) << "the bundle lists the Carbon view";
  // One instance opened each way, so the view can be tried with both kinds of unit.
  Unit cm(true), factory;
  ComponentInstance view = nullptr;
  ASSERT_EQ(OpenAComponent(r.carbonView, &view), noErr);
  // Arbitrary non-null handles. The view is expected to refuse before it places anything, so no
  // real window or control is needed.
  auto window = reinterpret_cast<WindowRef>(0x1000);
  auto parent = reinterpret_cast<ControlRef>(0x2000);
  Float32Point where = {0, 0}, size = {256, 256};
  ControlRef control = nullptr;
  // The editor is a Cocoa view only: the Carbon view places nothing and
  // refuses, so the host turns to the Cocoa view.
  EXPECT_EQ(AudioUnitCarbonViewCreate(view, cm, window, parent, &where, &size, &control), badComponentSelector);
  // The refusal leaves the control pointer untouched at null.
  EXPECT_EQ(control, nullptr);
  // A unit opened through the factory keeps no instance storage.
  EXPECT_EQ(AudioUnitCarbonViewCreate(view, factory, window, parent, &where, &size, &control), badComponentSelector);
  long none = 0;
  // Setting an event listener on the view is refused as well.
  EXPECT_EQ(ComponentCallSelector(view, kAudioUnitCarbonViewSetEventListenerSelect, &none, 1), badComponentSelector);
  EXPECT_EQ(CloseComponent(view), noErr);
}

// ---------------------------------------------------------------------------
// Identity properties, on both ways in

class Identity : public ProductChannelTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(Identity, CocoaUICarbonViewListPluginPointerAndClassInfoAnswerInAnyScope)
{
  // The parameter picks the way in: true opens through the Component Manager.
  Unit u(GetParam());
  ASSERT_NE(u.unit, nullptr);
  for (AudioUnitScope scope : {kAudioUnitScope_Global, kAudioUnitScope_Output})
  {
    // The unit has one element per scope (the element count test answers 1), so output element 3
    // does not exist. These properties must answer there anyway, which means they ignore both
    // scope and element.
    const AudioUnitElement element = scope == kAudioUnitScope_Global ? 0 : 3;
    UInt32 size = 0;
    // Starts at true so that a false result must come from the info call.
    Boolean writable = true;
    ASSERT_EQ(AudioUnitGetPropertyInfo(u, kAudioUnitProperty_CocoaUI, scope, element, &size, &writable), noErr);
    // 16 bytes is AudioUnitCocoaViewInfo with one class name: the bundle URL pointer plus one
    // string pointer on a 64-bit build.
    EXPECT_EQ(size, 16u);
    EXPECT_FALSE(writable);
    AudioUnitCocoaViewInfo info = {};
    size = sizeof info;
    ASSERT_EQ(AudioUnitGetProperty(u, kAudioUnitProperty_CocoaUI, scope, element, &info, &size), noErr);
    // The caller owns the returned URL and class string, and also the path copied from the URL.
    // All three are released below.
    CFStringRef path = CFURLCopyFileSystemPath(info.mCocoaAUViewBundleLocation, kCFURLPOSIXPathStyle);
    EXPECT_EQ(Text(path), Bundle().bundlePath);
    EXPECT_EQ(Text(info.mCocoaAUViewClass[0]), "VadrikNUBA_Send_View");
    CFRelease(path);
    CFRelease(info.mCocoaAUViewBundleLocation);
    CFRelease(info.mCocoaAUViewClass[0]);

    ASSERT_EQ(AudioUnitGetPropertyInfo(u, kAudioUnitProperty_GetUIComponentList, scope, element, &size, &writable), noErr);
    // 20 bytes is one AudioComponentDescription of five UInt32 words.
    EXPECT_EQ(size, 20u);
    // Six words filled with 9 give the reply more room than one description needs. The size that
    // comes back shows how much was written.
    UInt32 words[6] = {9, 9, 9, 9, 9, 9};
    size = sizeof words;
    ASSERT_EQ(AudioUnitGetProperty(u, kAudioUnitProperty_GetUIComponentList, scope, element, words, &size), noErr);
    EXPECT_EQ(size, 20u) << "exactly one description";
    // The first word is the view component type. The subtype and manufacturer match the unit's
    // own, and the flags words are zero.
    EXPECT_EQ(words[0], 0x61757677u);  // 'auvw'
    EXPECT_EQ(words[1], kSubType);
    EXPECT_EQ(words[2], kManufacturer);
    EXPECT_EQ(words[3], 0u);
    EXPECT_EQ(words[4], 0u);

    // Writable is reset before each info call in the opposite sense to the expected answer. The
    // plug-in pointer must report false, and ClassInfo must report true.
    writable = true;
    ASSERT_EQ(AudioUnitGetPropertyInfo(u, kPluginPointerProperty, scope, element, &size, &writable), noErr);
    EXPECT_EQ(size, 8u);
    EXPECT_FALSE(writable);
    writable = false;
    ASSERT_EQ(AudioUnitGetPropertyInfo(u, kAudioUnitProperty_ClassInfo, scope, element, &size, &writable), noErr);
    // Class info is handed over as one CFPropertyListRef pointer, 8 bytes on a 64-bit build.
    EXPECT_EQ(size, 8u);
    EXPECT_TRUE(writable);
  }
  void* plug = PluginPointer(u);
  EXPECT_NE(plug, nullptr);
  // The plug-in pointer can be read but must refuse a set.
  EXPECT_EQ(AudioUnitSetProperty(u, kPluginPointerProperty, kAudioUnitScope_Global, 0, &plug, sizeof plug),
            kAudioUnitErr_PropertyNotWritable);

  // A system before 10.5 gets no Cocoa view.
  setenv("APPLE_SYSTEM_VERSION", "10.4", 1);
  // A null writable pointer is passed, so only the size is asked for.
  UInt32 size = 0;
  EXPECT_EQ(AudioUnitGetPropertyInfo(u, kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, 0, &size, nullptr),
            kAudioUnitErr_InvalidProperty);
  // Cleared again so that later tests see the system version unchanged.
  unsetenv("APPLE_SYSTEM_VERSION");
}

// Runs the identity test once per way in, with readable names instead of the indices 0 and 1.
INSTANTIATE_TEST_SUITE_P(BothWaysIn, Identity, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "ComponentManager" : "Factory"; });

TEST_F(ProductChannelTest, HostSeesOneBooleanParameterAndOnePreset)
{
  Unit u;
  UInt32 size = 0;
  ASSERT_EQ(AudioUnitGetPropertyInfo(u, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, &size, nullptr), noErr);
  // A parameter list of 4 bytes holds one AudioUnitParameterID, so the unit has exactly one
  // parameter.
  EXPECT_EQ(size, 4u);
  AudioUnitParameterInfo info = {};
  size = sizeof info;
  // For ParameterInfo the element argument is the parameter ID, here 0.
  ASSERT_EQ(AudioUnitGetProperty(u, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 0, &info, &size), noErr);
  EXPECT_STREQ(info.name, "Enable transmission");
  EXPECT_EQ(Text(info.cfNameString), "Enable transmission");
  // The CFNameRelease flag hands the caller a reference to cfNameString, which the next line
  // releases.
  EXPECT_TRUE(info.flags & kAudioUnitParameterFlag_CFNameRelease);
  CFRelease(info.cfNameString);
  EXPECT_EQ(info.unit, (UInt32)kAudioUnitParameterUnit_Boolean);
  EXPECT_EQ(info.minValue, 0.0f);
  EXPECT_EQ(info.maxValue, 1.0f);
  EXPECT_EQ(info.defaultValue, 0.0f);
  // Parameter ID 1 does not exist and is refused.
  EXPECT_EQ(AudioUnitGetProperty(u, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 1, &info, &size),
            kAudioUnitErr_InvalidParameter);

  CFArrayRef strings = nullptr;
  size = sizeof strings;
  // The value strings follow the boolean values: index 0 is "off" and index 1 is "on".
  ASSERT_EQ(AudioUnitGetProperty(u, kAudioUnitProperty_ParameterValueStrings, kAudioUnitScope_Global, 0, &strings, &size), noErr);
  ASSERT_EQ(CFArrayGetCount(strings), 2);
  EXPECT_EQ(Text(static_cast<CFStringRef>(CFArrayGetValueAtIndex(strings, 0))), "off");
  EXPECT_EQ(Text(static_cast<CFStringRef>(CFArrayGetValueAtIndex(strings, 1))), "on");
  CFRelease(strings);

  CFArrayRef presets = nullptr;
  size = sizeof presets;
  ASSERT_EQ(AudioUnitGetProperty(u, kAudioUnitProperty_FactoryPresets, kAudioUnitScope_Global, 0, &presets, &size), noErr);
  ASSERT_EQ(CFArrayGetCount(presets), 1);
  // Each element of the factory-preset array is an AUPreset pointer, not a CF object.
  auto* preset = static_cast<const AUPreset*>(CFArrayGetValueAtIndex(presets, 0));
  EXPECT_EQ(preset->presetNumber, 0);
  EXPECT_EQ(Text(preset->presetName), "-");
  CFRelease(presets);

  SetParam(u, 1.0f);
  AUPreset chosen = {0, nullptr};
  // Choosing preset 0 brings the parameter from 1 back to 0, so a recall sets the value.
  ASSERT_EQ(AudioUnitSetProperty(u, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &chosen, sizeof chosen), noErr);
  EXPECT_EQ(Param(u), 0.0f) << "the preset \"-\" holds the value off";
  // The -5 starting number would remain if the get wrote nothing.
  AUPreset present = {-5, nullptr};
  size = sizeof present;
  ASSERT_EQ(AudioUnitGetProperty(u, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &present, &size), noErr);
  EXPECT_EQ(present.presetNumber, 0);
  EXPECT_EQ(Text(present.presetName), "-");
  // The name comes back with a reference the caller owns.
  CFRelease(present.presetName);
}

// ---------------------------------------------------------------------------
// The class-info dictionary

namespace {

// Returns a new string that the caller must release.
CFStringRef Key(const char* k) { return CFStringCreateWithCString(nullptr, k, kCFStringEncodingUTF8); }

// Takes over the value it is given. The dictionary retains its own reference, and Put releases the
// caller's. A null value removes the key, so callers pass freshly created objects or null.
void Put(CFMutableDictionaryRef d, const char* key, CFTypeRef value)
{
  CFStringRef k = Key(key);
  if (value)
    CFDictionarySetValue(d, k, value);
  else
    CFDictionaryRemoveValue(d, k);
  CFRelease(k);
  if (value) CFRelease(value);
}

CFNumberRef Int(SInt32 v) { return CFNumberCreate(nullptr, kCFNumberSInt32Type, &v); }

// Takes the bytes by value and copies them into new CFData, which Put later releases.
CFDataRef Bytes(std::vector<unsigned char> b) { return CFDataCreate(nullptr, b.data(), (CFIndex)b.size()); }

// Builds the 12-byte data chunk a state carries for one value. Byte 0 is 1 and bytes 1 to 3 are
// zero, a count word. The value's eight double bytes follow at offset 4. Export at 506 and
// SavedData at 1448 compare against this layout.
std::vector<unsigned char> Chunk(double value)
{
  std::vector<unsigned char> b(12, 0);
  b[0] = 1;
  std::memcpy(&b[4], &value, 8);
  return b;
}

// Returns the class-info dictionary with a reference each caller releases. Size 8 is the one
// pointer the property hands back.
CFDictionaryRef Export(AudioUnit u)
{
  CFDictionaryRef dict = nullptr;
  UInt32 size = sizeof dict;
  EXPECT_EQ(AudioUnitGetProperty(u, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &dict, &size), noErr);
  EXPECT_EQ(size, 8u);
  return dict;
}

// Passes the address of the CF reference with the pointer's size, as the property expects. Any CF
// type can go through, so a non-dictionary can be tried at 573.
OSStatus Import(AudioUnit u, CFTypeRef dict)
{
  return AudioUnitSetProperty(u, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &dict, sizeof dict);
}

}  // namespace

TEST_F(ProductChannelTest, NewInstanceExportsTheSixKeysInOrder)
{
  Unit u;
  CFDictionaryRef dict = Export(u);
  ASSERT_NE(dict, nullptr);
  // Exactly six entries, no more and no fewer.
  ASSERT_EQ(CFDictionaryGetCount(dict), 6);
  const void* keys[6];
  const void* values[6];
  // The test requires the keys to enumerate in the order listed below.
  CFDictionaryGetKeysAndValues(dict, keys, values);
  const char* expected[6] = {"version", "type", "subtype", "manufacturer", "name", "data"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Text(static_cast<CFStringRef>(keys[i])), expected[i]);
  auto number = [&](int i) {
    SInt32 v = 0;
    EXPECT_EQ(CFGetTypeID(values[i]), CFNumberGetTypeID());
    EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(values[i]), kCFNumberSInt32Type, &v));
    return v;
  };
  // 65792 is 0x00010100, the same packed version GetComponentVersion reports on the Component
  // Manager way.
  EXPECT_EQ(number(0), 65792);
  EXPECT_EQ((UInt32)number(1), kType);
  EXPECT_EQ((UInt32)number(2), kSubType);
  EXPECT_EQ((UInt32)number(3), kManufacturer);
  EXPECT_EQ(Text(static_cast<CFStringRef>(values[4])), "-");
  ASSERT_EQ(CFGetTypeID(values[5]), CFDataGetTypeID());
  auto data = static_cast<CFDataRef>(values[5]);
  ASSERT_EQ(CFDataGetLength(data), 12);
  // A new instance saves its default, so the data equals the chunk for 0.0.
  EXPECT_EQ(std::vector<unsigned char>(CFDataGetBytePtr(data), CFDataGetBytePtr(data) + 12), Chunk(0.0));
  CFRelease(dict);
}

TEST_F(ProductChannelTest, ClassInfoImportCases)
{
  // Each case edits a dictionary exported with the parameter on, then sets
  // the parameter to `before` and imports it.
  struct Case
  {
    // Label for SCOPED_TRACE, so a failing case names itself.
    const char* what;
    // Captureless lambdas convert to this plain function pointer.
    void (*edit)(CFMutableDictionaryRef);
    // The parameter value set just before the import, so the value after it shows what the import
    // changed.
    float before;
    OSStatus status;
    float after;
  };
  // 100 bytes, longer than the 63 that can still name a preset.
  static const std::string longName(100, 'x');
  // Worked traces. The export carries the name "-" and the chunk for 1.0. Round trip: before 0,
  // the name recalls "-", which sets 0, and then the data sets 1, giving 1. "No data after the
  // recall": before 1, the recall sets 0, then the missing data is refused, leaving 0. "Long name,
  // no data": nothing is recalled and the refusal leaves 1. "Data with only the count": the
  // announced value is missing and reads as 0.0, giving 0.
  const Case cases[] = {
    {"round trip", [](CFMutableDictionaryRef) {}, 0.0f, noErr, 1.0f},
    {"any version", [](CFMutableDictionaryRef d) { Put(d, "version", Int(7)); }, 0.0f, noErr, 1.0f},
    {"fractional version", [](CFMutableDictionaryRef d) { double v = 1.5; Put(d, "version", CFNumberCreate(nullptr, kCFNumberFloat64Type, &v)); }, 0.0f, noErr, 1.0f},
    {"other subtype", [](CFMutableDictionaryRef d) { Put(d, "subtype", Int(0x4E755362)); }, 0.0f, kAudioUnitErr_InvalidPropertyValue, 0.0f},
    {"other type", [](CFMutableDictionaryRef d) { Put(d, "type", Int(0x61756D75)); }, 0.0f, kAudioUnitErr_InvalidPropertyValue, 0.0f},
    {"other manufacturer", [](CFMutableDictionaryRef d) { Put(d, "manufacturer", Int(1)); }, 0.0f, kAudioUnitErr_InvalidPropertyValue, 0.0f},
    {"no version", [](CFMutableDictionaryRef d) { Put(d, "version", nullptr); }, 0.0f, kAudioUnitErr_InvalidPropertyValue, 0.0f},
    {"no type", [](CFMutableDictionaryRef d) { Put(d, "type", nullptr); }, 0.0f, kAudioUnitErr_InvalidPropertyValue, 0.0f},
    {"no subtype", [](CFMutableDictionaryRef d) { Put(d, "subtype", nullptr); }, 0.0f, kAudioUnitErr_InvalidPropertyValue, 0.0f},
    {"no manufacturer", [](CFMutableDictionaryRef d) { Put(d, "manufacturer", nullptr); }, 0.0f, kAudioUnitErr_InvalidPropertyValue, 0.0f},
    {"no name", [](CFMutableDictionaryRef d) { Put(d, "name", nullptr); }, 0.0f, kAudioUnitErr_InvalidPropertyValue, 0.0f},
    // The preset "-" (off) is recalled before the missing data is noticed.
    {"no data after the recall", [](CFMutableDictionaryRef d) { Put(d, "data", nullptr); }, 1.0f, kAudioUnitErr_InvalidPropertyValue, 0.0f},
    {"no data, unknown name", [](CFMutableDictionaryRef d) { Put(d, "data", nullptr); Put(d, "name", Key("nope")); }, 1.0f, kAudioUnitErr_InvalidPropertyValue, 1.0f},
    // The count alone: the value it announces is cut off and reads as 0.0.
    {"data with only the count", [](CFMutableDictionaryRef d) { Put(d, "data", Bytes({1, 0, 0, 0})); Put(d, "name", Key("nope")); }, 1.0f, noErr, 0.0f},
    {"empty data after the recall", [](CFMutableDictionaryRef d) { Put(d, "data", Bytes({})); }, 1.0f, noErr, 0.0f},
    {"empty data, unknown name", [](CFMutableDictionaryRef d) { Put(d, "data", Bytes({})); Put(d, "name", Key("nope")); }, 1.0f, noErr, 1.0f},
    {"unknown name, the data decides", [](CFMutableDictionaryRef d) { Put(d, "name", Key("nope")); }, 0.0f, noErr, 1.0f},
    {"count 0", [](CFMutableDictionaryRef d) { Put(d, "data", Bytes({0, 0, 0, 0})); Put(d, "name", Key("nope")); }, 1.0f, noErr, 1.0f},
    // Wrong types are refused before anything changes.
    {"name not a string", [](CFMutableDictionaryRef d) { Put(d, "name", Int(3)); }, 0.0f, kAudioUnitErr_InvalidPropertyValue, 0.0f},
    {"data not data", [](CFMutableDictionaryRef d) { Put(d, "data", Key("bytes")); }, 1.0f, kAudioUnitErr_InvalidPropertyValue, 1.0f},
    {"subtype not a number", [](CFMutableDictionaryRef d) { Put(d, "subtype", Key("NuSa")); }, 0.0f, kAudioUnitErr_InvalidPropertyValue, 0.0f},
    // A name longer than 63 bytes names no preset.
    {"long name, the data decides", [](CFMutableDictionaryRef d) { Put(d, "name", Key(longName.c_str())); }, 0.0f, noErr, 1.0f},
    {"long name, no data", [](CFMutableDictionaryRef d) { Put(d, "name", Key(longName.c_str())); Put(d, "data", nullptr); }, 1.0f, kAudioUnitErr_InvalidPropertyValue, 1.0f},
  };
  Unit u;
  // The export is taken with the parameter on, so its data is the chunk for 1.0 and a case that
  // keeps the data ends at 1.
  SetParam(u, 1.0f);
  CFDictionaryRef exported = Export(u);
  ASSERT_NE(exported, nullptr);
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh mutable copy, so one case's edits cannot leak into the next.
    // The value callbacks retain the copied entries.
    CFMutableDictionaryRef d =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    const void* keys[6];
    const void* values[6];
    CFDictionaryGetKeysAndValues(exported, keys, values);
    for (int i = 0; i < 6; ++i) CFDictionarySetValue(d, keys[i], values[i]);
    c.edit(d);
    // Set after the edit and before the import, so `after` reflects the import alone.
    SetParam(u, c.before);
    EXPECT_EQ(Import(u, d), c.status);
    EXPECT_EQ(Param(u), c.after);
    CFRelease(d);
  }
  CFRelease(exported);
  CFStringRef notADictionary = Key("state");
  // A string in place of the dictionary is refused with the same status as a bad dictionary.
  EXPECT_EQ(Import(u, notADictionary), kAudioUnitErr_InvalidPropertyValue);
  CFRelease(notADictionary);
}

// ---------------------------------------------------------------------------
// Rendering

TEST_F(ProductChannelTest, ToneIsPassedThroughAndPublishedIntoTheSharedBlock)
{
  Unit u;
  Source src;
  // The source's timeline starts at this position. The block's slots are later matched by the
  // position at which a slice started.
  src.samplePosition = 1.0e12;
  ASSERT_EQ(Start(u, &src, 2, 512), noErr);

  // Copied after Start and before any render, so both sources share the same phase and position.
  // Rendering `expected` then yields exactly the samples the unit was fed.
  Source expected = src;  // the same tone, to compare the output with
  std::vector<std::vector<float>> out;
  double last = 0.0;
  // 100 slices of 512 frames are 51200 frames, about 1.07 s at 48 kHz.
  for (int i = 0; i < 100; ++i)  // a little more than a second
  {
    last = src.samplePosition;
    ASSERT_EQ(RenderSlice(u, &src, 512, 2, &out), noErr);
    // Holds the reference render of both channels, 512 frames each.
    std::vector<float> in[2] = {std::vector<float>(512), std::vector<float>(512)};
    struct
    {
      // AudioBufferList has room for one AudioBuffer. The member that follows gives the second
      // channel's buffer a place right after it.
      AudioBufferList list;
      AudioBuffer more[1];
    } io;
    io.list.mNumberBuffers = 2;
    AudioBuffer* b = &io.list.mBuffers[0];
    // Each buffer is one channel of 512 Float32 samples, 512 × 4 = 2048 bytes.
    for (int c = 0; c < 2; ++c) b[c] = {1, 512 * 4, in[c].data()};
    // The flags and timestamp are not needed for the reference render, so null is passed.
    Source::Render(&expected, nullptr, nullptr, 0, 512, &io.list);
    // Exact equality: the unit must pass its input through unchanged.
    ASSERT_EQ(out[0], in[0]) << "slice " << i;
    ASSERT_EQ(out[1], in[1]) << "slice " << i;
  }
  ProductBlock block;
  ASSERT_NE(block.Get(), nullptr);
  // Renders one slice and returns the position it started at. FeedAndFindSlot calls it until some
  // slot carries one of those positions, and also reports that slot's loudness.
  const auto feed = [&] {
    last = src.samplePosition;
    RenderSlice(u, &src, 512, 2, &out);
    return last;
  };
  double loudness = 0.0;
  const int slot = FeedAndFindSlot(block.Get(), feed, &loudness);
  ASSERT_GE(slot, 0) << "a slot holds the position of a slice";
  // 10^(-23/20) ≈ 0.0708, the same value as the tone's peak. The published loudness is linear, and
  // a -23 LUFS tone reads as about 0.0708, within ±0.002.
  EXPECT_NEAR(loudness, std::pow(10.0, -23.0 / 20.0), 0.002);
  // Volatile, because the unit writes the flag into shared memory behind the compiler's back. Each
  // read must see the current byte.
  const volatile uint8_t& flag = block.Get()->enableFlags[slot];
  EXPECT_EQ(flag, 0) << "initialisation notified the switch, off";

  SetParam(u, 1.0f);
  // The flag follows a direct parameter set with no render in between.
  EXPECT_EQ(flag, 1);
  AudioUnitParameterEvent event = {};
  event.scope = kAudioUnitScope_Global;
  event.parameter = 0;
  event.eventType = kParameterEvent_Immediate;
  event.eventValues.immediate.value = 0.0f;
  // An immediate scheduled event clears the flag the same way a direct set does.
  ASSERT_EQ(AudioUnitScheduleParameters(u, &event, 1), noErr);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(Param(u), 0.0f);

  // Bypassed: the audio passes, nothing is published.
  UInt32 on = 1;
  ASSERT_EQ(AudioUnitSetProperty(u, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &on, sizeof on), noErr);
  // The start position of the bypassed slice. No slot may carry it afterwards.
  const double bypassed = src.samplePosition;
  ASSERT_EQ(RenderSlice(u, &src, 512, 2, &out), noErr);
  EXPECT_EQ(FindSlotAt(block.Get(), bypassed), -1);
  EXPECT_NE(out[0][5], 0.0f);
  on = 0;
  ASSERT_EQ(AudioUnitSetProperty(u, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &on, sizeof on), noErr);

  // A host that reports no position: -1.
  src.reportPosition = false;
  ASSERT_EQ(RenderSlice(u, &src, 512, 2, &out), noErr);
  // The same slot is rewritten with -1 when the host reports no position.
  EXPECT_EQ(block.Get()->slots[slot].samplePosition, -1.0);
  EXPECT_EQ(AudioUnitUninitialize(u), noErr);
}

TEST_F(ProductChannelTest, MonoUnitMetersItsOneChannelBesideSilence)
{
  Unit u;
  Source src;
  // A different start position, on the same timeline as the source's.
  src.samplePosition = 7.77777e11;
  ASSERT_EQ(Start(u, &src, 1, 1024), noErr);
  std::vector<std::vector<float>> out;
  // 50 slices of 1024 frames are 51200 frames, the same warm-up as the stereo test.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(RenderSlice(u, &src, 1024, 1, &out), noErr);
  ProductBlock block;
  const auto feed = [&] {
    const double position = src.samplePosition;
    RenderSlice(u, &src, 1024, 1, &out);
    return position;
  };
  double loudness = 0.0;
  ASSERT_GE(FeedAndFindSlot(block.Get(), feed, &loudness), 0);
  // Half the power of the stereo tone: 3 dB less.
  EXPECT_NEAR(20.0 * std::log10(loudness), -26.0, 0.1);
}

TEST_F(ProductChannelTest, RenderRefusesWhatItCannotServe)
{
  Unit u;
  Source src;
  // Formats only, no initialise.
  ASSERT_EQ(Prepare(u, src.rate, 2, 256), noErr);
  // Without Initialize the render is refused first.
  EXPECT_EQ(RenderSlice(u, &src, 128, 2), kAudioUnitErr_Uninitialized);
  ASSERT_EQ(AudioUnitInitialize(u), noErr);
  // Initialised but without an input connection, the render is refused for that.
  EXPECT_EQ(RenderSlice(u, &src, 128, 2), kAudioUnitErr_NoConnection);
  ASSERT_EQ(Connect(u, &src), noErr);
  // 257 frames is one more than the maximum of 256 set above.
  EXPECT_EQ(RenderSlice(u, &src, 257, 2), kAudioUnitErr_TooManyFramesToProcess);
  OSStatus last = 0;
  UInt32 size = sizeof last;
  ASSERT_EQ(AudioUnitGetProperty(u, kAudioUnitProperty_LastRenderError, kAudioUnitScope_Global, 0, &last, &size), noErr);
  EXPECT_EQ(last, kAudioUnitErr_TooManyFramesToProcess);
  // A second read right after the first must give noErr, because reading clears the stored error.
  ASSERT_EQ(AudioUnitGetProperty(u, kAudioUnitProperty_LastRenderError, kAudioUnitScope_Global, 0, &last, &size), noErr);
  EXPECT_EQ(last, noErr) << "reading clears it";
  // Buffers do not change under a running unit.
  UInt32 frames = 4096;
  EXPECT_EQ(AudioUnitSetProperty(u, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &frames, sizeof frames),
            kAudioUnitErr_Initialized);
  // Prepare's first step fails on an initialised unit and returns that status.
  EXPECT_EQ(Prepare(u, 96000.0, 2, 256), kAudioUnitErr_Initialized);
  // The refused changes left the unit rendering 256-frame slices as before.
  EXPECT_EQ(RenderSlice(u, &src, 256, 2), noErr);
  ASSERT_EQ(AudioUnitUninitialize(u), noErr);

  // One input, two outputs: no layout matches.
  AudioStreamBasicDescription f = {};
  size = sizeof f;
  ASSERT_EQ(AudioUnitGetProperty(u, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &f, &size), noErr);
  // The input is set to 1 channel while the output stays at 2. The set itself succeeds; only
  // Initialize refuses the pair.
  f.mChannelsPerFrame = 1;
  ASSERT_EQ(AudioUnitSetProperty(u, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &f, sizeof f), noErr);
  EXPECT_EQ(AudioUnitInitialize(u), (OSStatus)0x80008002);
  // Three channels are refused already when the format is set.
  f.mChannelsPerFrame = 3;
  EXPECT_EQ(AudioUnitSetProperty(u, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &f, sizeof f),
            kAudioUnitErr_FormatNotSupported);
}

namespace {
// Flags from each notification call, in call order.
std::vector<AudioUnitRenderActionFlags> gNotified;
// Registrations with null user data record nothing. The threaded test adds such a registration to
// exercise adding and removing without touching this vector.
OSStatus Notify(void* userData, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32, UInt32, AudioBufferList*)
{
  if (userData) gNotified.push_back(*flags);
  return noErr;
}
}  // namespace

TEST_F(ProductChannelTest, RenderNotificationsComeBeforeAndAfterEachSlice)
{
  Unit u;
  Source src;
  ASSERT_EQ(Start(u, &src, 2, 256), noErr);
  gNotified.clear();
  ASSERT_EQ(AudioUnitAddRenderNotify(u, Notify, &gNotified), noErr);
  ASSERT_EQ(RenderSlice(u, &src, 64, 2), noErr);
  // One slice gives exactly two calls, pre-render first and post-render second.
  ASSERT_EQ(gNotified.size(), 2u);
  EXPECT_TRUE(gNotified[0] & kAudioUnitRenderAction_PreRender);
  EXPECT_TRUE(gNotified[1] & kAudioUnitRenderAction_PostRender);
  ASSERT_EQ(AudioUnitRemoveRenderNotify(u, Notify, &gNotified), noErr);
  ASSERT_EQ(RenderSlice(u, &src, 64, 2), noErr);
  // After removal the next slice adds nothing, so the count stays at 2.
  EXPECT_EQ(gNotified.size(), 2u);
}

// The audio thread renders without the plug-in mutex while the host's thread
// changes the parameter, the bypass, the state and the notifications (the
// thread checker watches this one).
TEST_F(ProductChannelTest, HostThreadChangesWhileTheAudioThreadRenders)
{
  Unit u;
  Source src;
  ASSERT_EQ(Start(u, &src, 2, 256), noErr);
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  // The audio thread renders 400 slices and counts the failed ones, and the host loop below runs
  // until it is done.
  std::thread audio([&] {
    for (int i = 0; i < 400; ++i)
      if (RenderSlice(u, &src, 256, 2) != noErr) ++failures;
    done = true;
  });
  int round = 0;
  while (!done)
  {
    ++round;
    // The parameter flips every round and the bypass every second round. These statuses are not
    // checked; only render failures and the state round trip are.
    AudioUnitSetParameter(u, 0, kAudioUnitScope_Global, 0, (float)(round & 1), 0);
    UInt32 on = (round / 2) & 1;
    AudioUnitSetProperty(u, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &on, sizeof on);
    CFDictionaryRef state = Export(u);
    // Exporting and re-importing the state while the audio thread renders must succeed each time.
    EXPECT_EQ(Import(u, state), noErr);
    CFRelease(state);
    // Added and removed with null user data, so Notify records nothing from the audio thread.
    AudioUnitAddRenderNotify(u, Notify, nullptr);
    AudioUnitRemoveRenderNotify(u, Notify, nullptr);
    AudioUnitReset(u, kAudioUnitScope_Global, 0);
  }
  audio.join();
  EXPECT_EQ(failures.load(), 0);
  // At least one host round overlapped the rendering.
  EXPECT_GT(round, 0);
}

// ---------------------------------------------------------------------------
// What a validator and a busy host check

TEST(AUComponent, BundleRegistersTheUnitWithoutClaimingSandboxSafety)
{
  // A sandboxed host would load a sandbox-safe unit in-process, where the
  // shared block and its claim lock are denied.
  CFURLRef url = CFURLCreateFromFileSystemRepresentation(
    nullptr, reinterpret_cast<const UInt8*>(Bundle().bundlePath.c_str()), (CFIndex)Bundle().bundlePath.size(), true);
  CFBundleRef bundle = CFBundleCreate(nullptr, url);
  CFRelease(url);
  ASSERT_NE(bundle, nullptr);
  CFTypeRef list = CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("AudioComponents"));
  // AudioComponents must be an array holding exactly one entry.
  ASSERT_TRUE(list && CFGetTypeID(list) == CFArrayGetTypeID());
  ASSERT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(list)), 1);
  auto entry = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(list), 0));
  EXPECT_NE(CFDictionaryGetValue(entry, CFSTR("factoryFunction")), nullptr);
  // An absent sandboxSafe key is required, not just a false value.
  EXPECT_EQ(CFDictionaryGetValue(entry, CFSTR("sandboxSafe")), nullptr);
  CFRelease(bundle);
}

TEST_F(ProductChannelTest, FailedPresentPresetGetHandsOutNoReference)
{
  Unit u;
  auto presentName = [&] {
    AUPreset p = {-5, nullptr};
    UInt32 size = sizeof p;
    EXPECT_EQ(AudioUnitGetProperty(u, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &p, &size), noErr);
    return p.presetName;
  };
  CFStringRef name = presentName();
  ASSERT_NE(name, nullptr);
  // The retain count while the test holds one reference of its own.
  const CFIndex held = CFGetRetainCount(name);
  CFRelease(name);
  // Three sizes too small for an AUPreset: 0, 4 and one byte short. Each must be refused.
  for (UInt32 wrong : {0u, 4u, (UInt32)sizeof(AUPreset) - 1})
  {
    AUPreset p = {-5, nullptr};
    UInt32 size = wrong;
    EXPECT_EQ(AudioUnitGetProperty(u, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &p, &size),
              kAudioUnitErr_InvalidPropertyValue) << "size " << wrong;
    // A refused get must leave the preset name unwritten.
    EXPECT_EQ(p.presetName, nullptr);
  }
  name = presentName();
  // Equal counts show that none of the refused gets took a reference it did not hand out.
  EXPECT_EQ(CFGetRetainCount(name), held) << "a refused get retained the name";
  CFRelease(name);
}

namespace {
// One property notification: the property, scope and element that were reported.
struct Told
{
  AudioUnitPropertyID id;
  AudioUnitScope scope;
  AudioUnitElement element;
  bool operator==(const Told& o) const { return id == o.id && scope == o.scope && element == o.element; }
  // Orders lexicographically by id, then scope, then element, for use in std::set.
  bool operator<(const Told& o) const
  {
    return id != o.id ? id < o.id : scope != o.scope ? scope < o.scope : element < o.element;
  }
};
// The user data must point to the std::vector<Told> the calls are appended to.
void Record(void* userData, AudioUnit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element)
{
  static_cast<std::vector<Told>*>(userData)->push_back({id, scope, element});
}
}  // namespace

TEST_F(ProductChannelTest, AFailedRenderTellsTheLastRenderErrorListenersOnce)
{
  Unit u;
  Source src;
  ASSERT_EQ(Start(u, &src, 2, 256), noErr);
  std::vector<Told> told;
  ASSERT_EQ(AudioUnitAddPropertyListener(u, kAudioUnitProperty_LastRenderError, Record, &told), noErr);
  // A successful render tells the listeners nothing.
  ASSERT_EQ(RenderSlice(u, &src, 256, 2), noErr);
  EXPECT_TRUE(told.empty());
  // 257 frames records the error and tells the listeners once. The 300-frame failure that follows
  // leaves the unread error in place and tells nobody again.
  EXPECT_EQ(RenderSlice(u, &src, 257, 2), kAudioUnitErr_TooManyFramesToProcess);
  EXPECT_EQ(RenderSlice(u, &src, 300, 2), kAudioUnitErr_TooManyFramesToProcess);  // kept as it was: not told again
  const std::vector<Told> once = {{kAudioUnitProperty_LastRenderError, kAudioUnitScope_Global, 0}};
  EXPECT_EQ(told, once);
  OSStatus last = 0;
  UInt32 size = sizeof last;
  ASSERT_EQ(AudioUnitGetProperty(u, kAudioUnitProperty_LastRenderError, kAudioUnitScope_Global, 0, &last, &size), noErr);
  // This read clears the stored error, so the next failure counts as new.
  EXPECT_EQ(last, kAudioUnitErr_TooManyFramesToProcess);
  // A failing input counts too, once the host has read the last one.
  AURenderCallbackStruct none = {nullptr, nullptr};
  // Setting a callback struct with a null procedure removes the input, so the next render fails
  // for lack of a connection. That is a new error after the read, which makes the second
  // notification.
  ASSERT_EQ(AudioUnitSetProperty(u, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &none, sizeof none),
            noErr);
  EXPECT_EQ(RenderSlice(u, &src, 64, 2), kAudioUnitErr_NoConnection);
  EXPECT_EQ(told.size(), 2u);
}

TEST_F(ProductChannelTest, ManyListenersAndRenderNotifiesAreAllKeptAndAllTold)
{
  // Each of the 200 registrations gets its own counter.
  const int kMany = 200;  // well past any fixed table
  Unit u;
  Source src;
  ASSERT_EQ(Start(u, &src, 2, 256), noErr);
  std::vector<int> heard(kMany, 0);
  auto listener = [](void* userData, AudioUnit, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement) {
    // A property call adds 1 and a render notification adds 10, so one counter shows both kinds.
    ++*static_cast<int*>(userData);
  };
  auto notify = [](void* userData, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32,
                   AudioBufferList*) -> OSStatus {
    *static_cast<int*>(userData) += 10;
    return noErr;
  };
  for (int i = 0; i < kMany; ++i)
  {
    ASSERT_EQ(AudioUnitAddPropertyListener(u, kAudioUnitProperty_BypassEffect, listener, &heard[i]), noErr) << i;
    ASSERT_EQ(AudioUnitAddRenderNotify(u, notify, &heard[i]), noErr) << i;
  }
  UInt32 off = 0;
  // Setting the bypass to 0 still tells every listener once, even though the unit was already off.
  ASSERT_EQ(AudioUnitSetProperty(u, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &off, sizeof off), noErr);
  ASSERT_EQ(RenderSlice(u, &src, 64, 2), noErr);
  // One property call plus pre- and post-render gives 1 + 10 + 10 = 21.
  for (int i = 0; i < kMany; ++i) EXPECT_EQ(heard[i], 21) << "registration " << i;  // one change, two notifies
  // Removes every even registration of both kinds and leaves the odd ones in place.
  for (int i = 0; i < kMany; i += 2)
  {
    ASSERT_EQ(AudioUnitRemovePropertyListenerWithUserData(u, kAudioUnitProperty_BypassEffect, listener, &heard[i]), noErr);
    ASSERT_EQ(AudioUnitRemoveRenderNotify(u, notify, &heard[i]), noErr);
  }
  ASSERT_EQ(AudioUnitSetProperty(u, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &off, sizeof off), noErr);
  ASSERT_EQ(RenderSlice(u, &src, 64, 2), noErr);
  // Odd registrations heard a second round, 21 + 21 = 42. Removed even ones stay at 21.
  for (int i = 0; i < kMany; ++i) EXPECT_EQ(heard[i], i % 2 ? 42 : 21) << "registration " << i;
}

TEST_F(ProductChannelTest, AStreamFormatThatChangesTheRateTellsBothScopes)
{
  for (AudioUnitScope set : {kAudioUnitScope_Input, kAudioUnitScope_Output})
  {
    SCOPED_TRACE(set == kAudioUnitScope_Input ? "input set" : "output set");
    Unit u;
    // The rate starts at 48 kHz in both scopes.
    ASSERT_EQ(Prepare(u, 48000.0, 2, 256), noErr);
    std::vector<Told> told;
    ASSERT_EQ(AudioUnitAddPropertyListener(u, kAudioUnitProperty_StreamFormat, Record, &told), noErr);
    ASSERT_EQ(AudioUnitAddPropertyListener(u, kAudioUnitProperty_SampleRate, Record, &told), noErr);
    AudioStreamBasicDescription f = {};
    UInt32 size = sizeof f;
    ASSERT_EQ(AudioUnitGetProperty(u, kAudioUnitProperty_StreamFormat, set, 0, &f, &size), noErr);
    // Only the rate changes, and only in the scope being set.
    f.mSampleRate = 96000.0;
    ASSERT_EQ(AudioUnitSetProperty(u, kAudioUnitProperty_StreamFormat, set, 0, &f, sizeof f), noErr);
    const AudioUnitScope other = set == kAudioUnitScope_Input ? kAudioUnitScope_Output : kAudioUnitScope_Input;
    size = sizeof f;
    ASSERT_EQ(AudioUnitGetProperty(u, kAudioUnitProperty_StreamFormat, other, 0, &f, &size), noErr);
    EXPECT_EQ(f.mSampleRate, 96000.0) << "one rate for the unit";
    // A set counts each distinct notification once, so the checks below require at least one call
    // of each kind, not exactly one.
    const std::set<Told> heard(told.begin(), told.end());
    for (AudioUnitScope scope : {set, other})
    {
      EXPECT_EQ(heard.count({kAudioUnitProperty_StreamFormat, scope, 0}), 1u) << "stream format, scope " << scope;
      EXPECT_EQ(heard.count({kAudioUnitProperty_SampleRate, scope, 0}), 1u) << "sample rate, scope " << scope;
    }
  }
}

TEST_F(ProductChannelTest, ScheduledEventsOfUnknownTypeAreIgnored)
{
  Unit u;
  SetParam(u, 1.0f);
  // None of these types is immediate or ramped. Each must be accepted and change nothing.
  for (AUParameterEventType type : {0u, 3u, 77u})
  {
    AudioUnitParameterEvent e = {};
    e.scope = kAudioUnitScope_Global;
    e.parameter = 0;
    e.eventType = type;
    e.eventValues.ramp.startBufferOffset = 64;  // read as a value, a tiny number
    e.eventValues.ramp.durationInFrames = 0;
    e.eventValues.ramp.endValue = 0.0f;
    EXPECT_EQ(AudioUnitScheduleParameters(u, &e, 1), noErr) << "type " << type;
    EXPECT_EQ(Param(u), 1.0f) << "type " << type;
  }
  // Known events around an unknown one still apply.
  AudioUnitParameterEvent events[3] = {};
  for (auto& e : events) e.scope = kAudioUnitScope_Global;
  // Traced: the immediate event sets 0, type 77 is skipped, and the ramp ends at 0, so the
  // parameter ends at 0.
  events[0].eventType = kParameterEvent_Immediate;
  events[0].eventValues.immediate.value = 0.0f;
  events[1].eventType = 77;
  events[1].eventValues.immediate.value = 1.0f;
  events[2].eventType = kParameterEvent_Ramped;
  events[2].eventValues.ramp.endValue = 0.0f;
  EXPECT_EQ(AudioUnitScheduleParameters(u, events, 3), noErr);
  EXPECT_EQ(Param(u), 0.0f);
}

TEST_F(ProductChannelTest, ElementsAndScopesAreCheckedAndARefusalChangesNothing)
{
  for (bool componentManager : {false, true})
  {
    SCOPED_TRACE(componentManager ? "Component Manager way" : "factory way");
    Unit u(componentManager);
    ASSERT_NE(u.unit, nullptr);
    ASSERT_EQ(Prepare(u, 48000.0, 2, 512), noErr);

    AudioUnitParameterValue v = -1.0f;
    // Element 9 does not exist. The get is refused and v keeps its -1.
    EXPECT_EQ(AudioUnitGetParameter(u, 0, kAudioUnitScope_Global, 9, &v), kAudioUnitErr_InvalidElement);
    EXPECT_EQ(v, -1.0f);
    EXPECT_EQ(AudioUnitSetParameter(u, 0, kAudioUnitScope_Global, 9, 1.0f, 0), kAudioUnitErr_InvalidElement);
    // The refused set left the default 0.
    EXPECT_EQ(Param(u), 0.0f);
    AudioUnitParameterEvent e = {};
    e.scope = kAudioUnitScope_Global;
    e.element = 9;
    e.eventType = kParameterEvent_Immediate;
    e.eventValues.immediate.value = 1.0f;
    // A scheduled event for a missing element is refused as a whole.
    EXPECT_EQ(AudioUnitScheduleParameters(u, &e, 1), kAudioUnitErr_InvalidElement);
    EXPECT_EQ(Param(u), 0.0f);

    struct Case
    {
      AudioUnitScope scope;
      AudioUnitElement element;
      OSStatus status;
    };
    // The maximum frames per slice answers only in global scope, element 0. Any other element or
    // scope is refused.
    const Case frames[] = {
      {kAudioUnitScope_Global, 0, noErr},
      {kAudioUnitScope_Global, 1, kAudioUnitErr_InvalidElement},
      {kAudioUnitScope_Input, 0, kAudioUnitErr_InvalidScope},
      {kAudioUnitScope_Output, 0, kAudioUnitErr_InvalidScope},
      {kAudioUnitScope_Group, 0, kAudioUnitErr_InvalidScope},
    };
    for (const Case& c : frames)
    {
      SCOPED_TRACE(testing::Message() << "maximum frames, scope " << c.scope << " element " << c.element);
      UInt32 n = 0;
      UInt32 size = sizeof n;
      EXPECT_EQ(AudioUnitGetProperty(u, kAudioUnitProperty_MaximumFramesPerSlice, c.scope, c.element, &n, &size),
                c.status);
      // A successful get returns the 512 that Prepare set.
      if (c.status == noErr) { EXPECT_EQ(n, 512u); }
      n = 4096;
      EXPECT_EQ(AudioUnitSetProperty(u, kAudioUnitProperty_MaximumFramesPerSlice, c.scope, c.element, &n, sizeof n),
                c.status);
      size = sizeof n;
      ASSERT_EQ(AudioUnitGetProperty(u, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &n, &size),
                noErr);
      // A refused set must leave 512 in place. An accepted one stores 4096.
      EXPECT_EQ(n, c.status == noErr ? 4096u : 512u);
      // Restores 512 so the next case starts from the same value.
      n = 512;
      ASSERT_EQ(AudioUnitSetProperty(u, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &n,
                                     sizeof n), noErr);
    }

    // The element count answers in the global, input and output scopes. Other scopes are refused
    // and leave the output untouched at 99.
    const Case counts[] = {
      {kAudioUnitScope_Global, 0, noErr},
      {kAudioUnitScope_Input, 0, noErr},
      {kAudioUnitScope_Output, 0, noErr},
      {kAudioUnitScope_Group, 0, kAudioUnitErr_InvalidScope},
      {kAudioUnitScope_Part, 0, kAudioUnitErr_InvalidScope},
      {77, 0, kAudioUnitErr_InvalidScope},
    };
    for (const Case& c : counts)
    {
      UInt32 count = 99;
      UInt32 size = sizeof count;
      EXPECT_EQ(AudioUnitGetProperty(u, kAudioUnitProperty_ElementCount, c.scope, 0, &count, &size), c.status)
        << "element count, scope " << c.scope;
      // Each answering scope has one element.
      EXPECT_EQ(count, c.status == noErr ? 1u : 99u) << "element count, scope " << c.scope;
    }
  }
}

// A host that sets the format the unit already has while the audio thread
// renders (the thread checker watches this one).
TEST_F(ProductChannelTest, SettingTheSameFormatWhileRenderingIsSafe)
{
  Unit u;
  Source src;
  ASSERT_EQ(Start(u, &src, 2, 256), noErr);
  // The formats the unit already holds in its input and output scopes, read once before the audio
  // thread starts.
  AudioStreamBasicDescription f[2] = {};
  const AudioUnitScope scopes[2] = {kAudioUnitScope_Input, kAudioUnitScope_Output};
  for (int i = 0; i < 2; ++i)
  {
    UInt32 size = sizeof f[i];
    ASSERT_EQ(AudioUnitGetProperty(u, kAudioUnitProperty_StreamFormat, scopes[i], 0, &f[i], &size), noErr);
  }
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::thread audio([&] {
    for (int i = 0; i < 200; ++i)
      if (RenderSlice(u, &src, 256, 2) != noErr) ++failures;
    done = true;
  });
  int sets = 0;
  // Writes back the same two formats as fast as possible until the audio thread has rendered its
  // 200 slices.
  while (!done)
    for (int i = 0; i < 2; ++i, ++sets)
      EXPECT_EQ(AudioUnitSetProperty(u, kAudioUnitProperty_StreamFormat, scopes[i], 0, &f[i], sizeof f[i]), noErr);
  audio.join();
  EXPECT_EQ(failures.load(), 0);
  // At least one set overlapped the rendering.
  EXPECT_GT(sets, 0);
}

// ---------------------------------------------------------------------------
// Host callbacks that wait for the audio thread

namespace {

// The host's audio thread: renders one slice whenever another thread asks.
// Render takes the plug-in mutex for its slot write, so before each slice
// it tries that mutex: held by another thread, the slice would wait for it,
// and the thread answers so instead of rendering.
class AudioThread
{
public:
  // mThread is the last member declared, so it starts only after every other member has been
  // constructed. The plug-in address is read through the unit's property, not through the
  // platform.
  AudioThread(AudioUnit unit, Source* src)
    : mUnit(unit), mSrc(src), mPlug(static_cast<IPlugAU*>(PluginPointer(unit))), mThread([this] { Run(); })
  {
  }
  // mQuit is set under the lock before notifying, so Run cannot miss the wake-up between its check
  // and its wait.
  ~AudioThread()
  {
    {
      std::lock_guard<std::mutex> g(mLock);
      mQuit = true;
    }
    mChanged.notify_all();
    mThread.join();
  }
  // Any thread: true when the slice went ahead and rendered without error.
  bool RenderOneSlice()
  {
    // Each request takes the next number and waits until mDone reaches it. The mRendered read
    // under the lock is therefore the result of this request's slice.
    std::unique_lock<std::mutex> g(mLock);
    const unsigned asked = ++mAsked;
    mChanged.notify_all();
    mChanged.wait(g, [&] { return mDone == asked; });
    return mRendered;
  }

private:
  // The plug-in's class comes from the component, so the sanitizer's type
  // check has nothing here to compare it with.
  __attribute__((no_sanitize_undefined)) bool SliceWouldWait()
  {
    // If TryLock fails, another thread holds the plug-in mutex. A successful try is undone at
    // once, so the render itself can take the mutex.
    if (!mPlug->Mutex().TryLock()) return true;
    mPlug->Mutex().Unlock();
    return false;
  }

  void Run()
  {
    std::unique_lock<std::mutex> g(mLock);
    for (;;)
    {
      // Wakes when asked to quit or when requests run ahead of the slices done.
      mChanged.wait(g, [&] { return mQuit || mAsked != mDone; });
      if (mQuit) return;
      // The lock is released during the slice, so the lock is not held while the slice renders.
      g.unlock();
      bool rendered = false;
      // A slice that would wait is skipped and reported as not rendered instead of blocking.
      if (!SliceWouldWait()) rendered = RenderSlice(mUnit, mSrc, 64, 2) == noErr;
      g.lock();
      mRendered = rendered;
      ++mDone;
      mChanged.notify_all();
    }
  }

  AudioUnit mUnit;
  Source* mSrc;
  // Typed as IPlugBase*. Mutex() is called through this pointer.
  IPlugBase* mPlug;
  std::mutex mLock;
  std::condition_variable mChanged;
  // Requests asked and slices answered. They are equal when nothing is pending.
  unsigned mAsked = 0, mDone = 0;
  bool mRendered = false, mQuit = false;
  std::thread mThread;
};

// A host that syncs with its audio thread: each callback waits for one more
// slice before it returns.
struct SyncingHost
{
  // Points to the audio thread the callbacks ask for slices. It is set on construction.
  AudioThread* audio;
  // Callbacks seen since the last reset.
  int heard = 0;
  int slicesHeld = 0;  // slices that would have waited for the plug-in mutex
  void WaitForASlice()
  {
    ++heard;
    if (!audio->RenderOneSlice()) ++slicesHeld;
  }
};

// Property-listener adapter. The user data is the SyncingHost.
void SyncingProperty(void* host, AudioUnit, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement)
{
  static_cast<SyncingHost*>(host)->WaitForASlice();
}

// Parameter-event adapter with the same user data.
void SyncingParameter(void* host, void*, const AudioUnitEvent*, UInt64, AudioUnitParameterValue)
{
  static_cast<SyncingHost*>(host)->WaitForASlice();
}

}  // namespace

// Every host call that tells the host's listeners of a change tells them
// with the plug-in mutex released, so a listener that waits for the next
// slice gets it.
TEST_F(ProductChannelTest, ListenersThatWaitForTheNextSliceGetIt)
{
  Unit u;
  Source src;
  ASSERT_EQ(Start(u, &src, 2, 256), noErr);
  AudioThread audio(u, &src);
  SyncingHost host{&audio};
  for (AudioUnitPropertyID id :
       {kAudioUnitProperty_BypassEffect, kAudioUnitProperty_ClassInfo, kAudioUnitProperty_PresentPreset,
        kAudioUnitProperty_CurrentPreset, kAudioUnitProperty_MaximumFramesPerSlice,
        kAudioUnitProperty_StreamFormat, kAudioUnitProperty_SampleRate})
    ASSERT_EQ(AudioUnitAddPropertyListener(u, id, SyncingProperty, &host), noErr);
  // Also listens to the switch parameter, so a change of the switch asks for a slice too.
  AUEventListenerRef events = ListenToTheSwitch(u, SyncingParameter, &host);
  ASSERT_NE(events, nullptr);

  AudioStreamBasicDescription format = {};
  UInt32 size = sizeof format;
  ASSERT_EQ(AudioUnitGetProperty(u, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &format, &size), noErr);
  // Values equal to those the unit already holds: Start set 256 frames and the source's rate.
  const UInt32 bypassOn = 1, frames = 256;
  const Float64 rate = src.rate;
  const AUPreset preset = {0, nullptr};
  CFDictionaryRef state = Export(u);
  // Each set here must tell at least one listener, and every listener must get its slice.
  const struct
  {
    const char* what;
    AudioUnitPropertyID id;
    AudioUnitScope scope;
    const void* data;
    UInt32 size;
  } sets[] = {
    {"bypass", kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, &bypassOn, sizeof bypassOn},
    {"class info", kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, &state, sizeof state},
    {"factory preset", kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, &preset, sizeof preset},
    {"the same slice size", kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, &frames, sizeof frames},
    {"the same format", kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, &format, sizeof format},
    {"the same rate", kAudioUnitProperty_SampleRate, kAudioUnitScope_Global, &rate, sizeof rate},
  };
  for (const auto& set : sets)
  {
    // Counters are reset per set, so each row is judged on its own.
    host.heard = host.slicesHeld = 0;
    EXPECT_EQ(AudioUnitSetProperty(u, set.id, set.scope, 0, set.data, set.size), noErr) << set.what;
    EXPECT_GT(host.heard, 0) << set.what;
    EXPECT_EQ(host.slicesHeld, 0) << set.what << ": the listener was called with the plug-in mutex held";
  }
  CFRelease(state);
  AUListenerDispose(events);
  for (AudioUnitPropertyID id :
       {kAudioUnitProperty_BypassEffect, kAudioUnitProperty_ClassInfo, kAudioUnitProperty_PresentPreset,
        kAudioUnitProperty_CurrentPreset, kAudioUnitProperty_MaximumFramesPerSlice,
        kAudioUnitProperty_StreamFormat, kAudioUnitProperty_SampleRate})
    ASSERT_EQ(AudioUnitRemovePropertyListenerWithUserData(u, id, SyncingProperty, &host), noErr);
}

// ---------------------------------------------------------------------------
// A removed listener is never called again

namespace {

// The component tells this program (it exports its symbols) when a removal
// begins to wait for a call under way.
std::mutex gWaitLock;
// Signalled by IPlugAURemovalWaits and by each removal that returns.
std::condition_variable gWaitChanged;
// How many removals have reported waiting, guarded by gWaitLock.
int gRemovalsWaiting = 0;

}  // namespace

// C linkage and default visibility give the hook a plain, visible name in this program, the one
// the component calls.
extern "C" __attribute__((visibility("default"))) void IPlugAURemovalWaits()
{
  std::lock_guard<std::mutex> g(gWaitLock);
  // Counts the wait and wakes the test thread that waits for it.
  ++gRemovalsWaiting;
  gWaitChanged.notify_all();
}

namespace {

// What the host hands as user data and frees once the removal has returned.
struct InFlight
{
  // Guards the fields below. The callback and the removal threads both take it.
  std::mutex lock;
  std::condition_variable changed;
  // inside marks the first call as parked, go releases it, and removalReturned is set by a remover
  // once its call has returned.
  bool inside = false, go = false, removalReturned = false;
  // Calls that began or resumed after a removal returned. The test requires zero.
  int callsAfterRemoval = 0;
};
struct HostData
{
  // Outlives the HostData, so the test can read the results after the data is freed.
  InFlight* flight;
  // Written on each call. Once the last removal has returned, the memory is freed.
  int calls = 0;
};

// Inside its first call: says so, waits for the test's go, then uses its
// user data.
void InFlightCall(void* userData)
{
  auto* data = static_cast<HostData*>(userData);
  InFlight* flight = data->flight;
  std::unique_lock<std::mutex> g(flight->lock);
  // A call that begins after a removal has returned is counted.
  if (flight->removalReturned) ++flight->callsAfterRemoval;
  // Only the first call parks. Any later call runs straight through.
  if (!flight->inside)
  {
    flight->inside = true;
    flight->changed.notify_all();
    flight->changed.wait(g, [&] { return flight->go; });
    // Counted again if a removal returned while the call was parked. That happens only if the
    // removal did not wait for the call.
    if (flight->removalReturned) ++flight->callsAfterRemoval;
  }
  ++data->calls;  // freed memory once its removal has returned
}

void InFlightProperty(void* userData, AudioUnit, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement)
{
  InFlightCall(userData);
}

OSStatus InFlightNotify(void* userData, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32,
                        AudioBufferList*)
{
  InFlightCall(userData);
  return noErr;
}

}  // namespace

// One thread is inside the listener while another removes it and then frees
// its user data: the removal returns only after the call has returned, and
// the listener is never called again. So does a second removal of the same
// listener, made while the first one waits (the second host thread frees the
// data then).
TEST_F(ProductChannelTest, RemovalReturnsOnlyOnceTheRemovedListenerIsNoLongerCalled)
{
  // kNone means the case has no second removal.
  enum Kind { kNone, kPropertyWithUserData, kPropertyByProcedure, kRenderNotify };
  // Each kind is removed alone, then paired with a second removal on another thread: the two
  // property kinds in both orders, and two render-notify removals.
  const struct
  {
    Kind first, second;
  } cases[] = {
    {kPropertyWithUserData, kNone},         {kPropertyByProcedure, kNone},
    {kRenderNotify, kNone},                 {kPropertyWithUserData, kPropertyByProcedure},
    {kPropertyByProcedure, kPropertyWithUserData}, {kRenderNotify, kRenderNotify},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(testing::Message() << "removals " << c.first << ", " << c.second);
    Unit u;
    Source src;
    ASSERT_EQ(Start(u, &src, 2, 256), noErr);
    InFlight flight;
    // Heap-allocated so the last remover can free it. Any later call would then touch freed
    // memory.
    auto* data = new HostData{&flight};
    if (c.first == kRenderNotify)
      ASSERT_EQ(AudioUnitAddRenderNotify(u, InFlightNotify, data), noErr);
    else
      ASSERT_EQ(AudioUnitAddPropertyListener(u, kAudioUnitProperty_BypassEffect, InFlightProperty, data), noErr);
    {
      std::lock_guard<std::mutex> g(gWaitLock);
      // Reset for this case, so the count below refers only to this case's removals.
      gRemovalsWaiting = 0;
    }

    // The call: a slice on the audio thread, or a bypass set on a host thread.
    std::thread caller([&] {
      if (c.first == kRenderNotify)
      {
        EXPECT_EQ(RenderSlice(u, &src, 64, 2), noErr);
        return;
      }
      const UInt32 on = 1;
      EXPECT_EQ(AudioUnitSetProperty(u, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &on, sizeof on),
                noErr);
    });
    {
      // Removals start only once the callback is parked inside its first call.
      std::unique_lock<std::mutex> g(flight.lock);
      flight.changed.wait(g, [&] { return flight.inside; });
    }
    // The removals, each on a host thread of its own; the last one frees
    // the data once it has returned.
    const int removals = c.second == kNone ? 1 : 2;
    int returned = 0;
    std::vector<std::thread> removers;
    for (int i = 0; i < removals; ++i)
    {
      const Kind kind = i == 0 ? c.first : c.second;
      // Captures kind and i by value, since the loop moves on while the thread runs.
      removers.emplace_back([&, kind, i] {
        if (kind == kPropertyWithUserData)
          EXPECT_EQ(AudioUnitRemovePropertyListenerWithUserData(u, kAudioUnitProperty_BypassEffect,
                                                                InFlightProperty, data),
                    noErr);
        else if (kind == kPropertyByProcedure)
          EXPECT_EQ(AudioUnitRemovePropertyListener(u, kAudioUnitProperty_BypassEffect, InFlightProperty), noErr);
        else
          EXPECT_EQ(AudioUnitRemoveRenderNotify(u, InFlightNotify, data), noErr);
        {
          // gWaitLock is taken before flight.lock, the same order the wait predicate below uses
          // while holding gWaitLock. A consistent order keeps the two threads from deadlocking.
          std::lock_guard<std::mutex> w(gWaitLock);
          std::lock_guard<std::mutex> g(flight.lock);
          flight.removalReturned = true;
          ++returned;
          gWaitChanged.notify_all();
        }
        // Only the last remover frees the data, so a first removal that returns early cannot free
        // it under the second.
        if (i == removals - 1) delete data;
      });
      // On once this removal has either returned or begun to wait. Only a
      // deadlock runs the wait out.
      std::unique_lock<std::mutex> w(gWaitLock);
      // Waits until removal i has either returned or reported that it is waiting. With the
      // callback parked, a removal that waits shows up in gRemovalsWaiting.
      EXPECT_TRUE(gWaitChanged.wait_for(w, std::chrono::seconds(20), [&] {
        std::lock_guard<std::mutex> f(flight.lock);
        return gRemovalsWaiting + returned > i;
      })) << "removal " << i << " neither returned nor waited";
    }
    {
      std::lock_guard<std::mutex> g(flight.lock);
      // Lets the parked callback finish. The waiting removals can then return.
      flight.go = true;
      flight.changed.notify_all();
    }
    caller.join();
    for (std::thread& t : removers) t.join();
    // No call resumed or began after a removal had returned.
    EXPECT_EQ(flight.callsAfterRemoval, 0);

    // And later calls do not reach it either.
    const UInt32 off = 0;
    EXPECT_EQ(AudioUnitSetProperty(u, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &off, sizeof off),
              noErr);
    EXPECT_EQ(RenderSlice(u, &src, 64, 2), noErr);
    EXPECT_EQ(flight.callsAfterRemoval, 0);
  }
}

namespace {
struct SelfRemoving
{
  // Set on construction. The callback removes itself from this unit.
  AudioUnit unit;
  int calls = 0;
};
void RemoveMyselfProperty(void* userData, AudioUnit, AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement)
{
  auto* me = static_cast<SelfRemoving*>(userData);
  ++me->calls;
  // The removal is made from inside the listener's own call and must return noErr.
  EXPECT_EQ(AudioUnitRemovePropertyListenerWithUserData(me->unit, id, RemoveMyselfProperty, me), noErr);
}
OSStatus RemoveMyselfNotify(void* userData, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32,
                            AudioBufferList*)
{
  auto* me = static_cast<SelfRemoving*>(userData);
  ++me->calls;
  EXPECT_EQ(AudioUnitRemoveRenderNotify(me->unit, RemoveMyselfNotify, me), noErr);
  return noErr;
}
}  // namespace

// A listener or render notification that removes itself from inside its own
// call: the removal returns at once (render does not wait), and it is not
// called again, not even after the same slice.
TEST_F(ProductChannelTest, ACallbackThatRemovesItselfIsNotCalledAgain)
{
  Unit u;
  Source src;
  ASSERT_EQ(Start(u, &src, 2, 256), noErr);
  SelfRemoving listener{u}, notify{u};
  ASSERT_EQ(AudioUnitAddPropertyListener(u, kAudioUnitProperty_BypassEffect, RemoveMyselfProperty, &listener), noErr);
  ASSERT_EQ(AudioUnitAddRenderNotify(u, RemoveMyselfNotify, &notify), noErr);
  // Two rounds, each a bypass change and a slice. Only the first round may reach each callback.
  for (UInt32 on : {1u, 0u})
  {
    EXPECT_EQ(AudioUnitSetProperty(u, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &on, sizeof on),
              noErr);
    EXPECT_EQ(RenderSlice(u, &src, 64, 2), noErr);
  }
  // Removed during its first call, the listener is not called in round two.
  EXPECT_EQ(listener.calls, 1);
  EXPECT_EQ(notify.calls, 1) << "the removed notification was called after the slice too";
}

// ---------------------------------------------------------------------------
// NaN values: one answer in every format

namespace {

// Returns the bytes under "data" from a fresh export. It is empty when the export failed or the
// key is missing.
std::vector<unsigned char> SavedData(AudioUnit u)
{
  CFDictionaryRef state = Export(u);
  if (!state) return {};
  CFStringRef k = Key("data");
  auto data = static_cast<CFDataRef>(CFDictionaryGetValue(state, k));
  CFRelease(k);
  std::vector<unsigned char> bytes;
  if (data) bytes.assign(CFDataGetBytePtr(data), CFDataGetBytePtr(data) + CFDataGetLength(data));
  CFRelease(state);
  return bytes;
}

}  // namespace

// A NaN the host sets is refused, directly or scheduled, and never reaches
// the saved state; a NaN a restored state leaves becomes the minimum (off).
TEST_F(ProductChannelTest, ANaNTheHostSetsIsRefusedOneARestoreLeavesBecomesOff)
{
  Unit u;
  // A quiet NaN.
  const float nan = std::nanf("");
  SetParam(u, 1.0f);
  // A direct set of NaN is refused.
  EXPECT_EQ(AudioUnitSetParameter(u, 0, kAudioUnitScope_Global, 0, nan, 0), kAudio_ParamError);
  AudioUnitParameterEvent e = {};
  e.scope = kAudioUnitScope_Global;
  e.eventType = kParameterEvent_Immediate;
  e.eventValues.immediate.value = nan;
  // A scheduled NaN is refused the same way.
  EXPECT_EQ(AudioUnitScheduleParameters(u, &e, 1), kAudio_ParamError);
  EXPECT_EQ(Param(u), 1.0f);
  // The refusals left the saved state at the chunk for 1.0.
  EXPECT_EQ(SavedData(u), Chunk(1.0));
  // In a batch the NaN drops only itself: the valid events around it apply.
  AudioUnitParameterEvent batch[3] = {e, e, e};
  batch[0].eventValues.immediate.value = 1.0f;
  batch[2].eventValues.immediate.value = 0.0f;
  // The batch reports the error, but the 1 and the 0 around the NaN still apply, so the parameter
  // ends at 0.
  EXPECT_EQ(AudioUnitScheduleParameters(u, batch, 3), kAudio_ParamError);
  EXPECT_EQ(Param(u), 0.0f);
  EXPECT_EQ(SavedData(u), Chunk(0.0));
  SetParam(u, 1.0f);

  CFDictionaryRef saved = Export(u);
  ASSERT_NE(saved, nullptr);
  // A mutable copy of the exported state whose data and name are replaced below.
  CFMutableDictionaryRef withNaN =
    CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  const CFIndex count = CFDictionaryGetCount(saved);
  std::vector<const void*> keys((size_t)count), values((size_t)count);
  CFDictionaryGetKeysAndValues(saved, keys.data(), values.data());
  for (CFIndex i = 0; i < count; ++i) CFDictionarySetValue(withNaN, keys[(size_t)i], values[(size_t)i]);
  CFRelease(saved);
  // A NaN chunk. Put takes over the new CFData.
  Put(withNaN, "data", Bytes(Chunk(std::nan(""))));
  // A name that recalls no preset, so the data alone decides the value.
  Put(withNaN, "name", Key("no preset"));
  EXPECT_EQ(Import(u, withNaN), noErr);
  CFRelease(withNaN);
  // The restored NaN becomes the minimum, 0.
  EXPECT_EQ(Param(u), 0.0f);
  // The state saved afterwards holds 0.0, not NaN.
  EXPECT_EQ(SavedData(u), Chunk(0.0));
}
