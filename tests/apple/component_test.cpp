// Audio components as a host uses them: a bundle is copied to a fresh folder, registered from
// its Info.plist, loaded with dlopen and driven through its factory, its Component Manager entry
// and its Carbon view entry. The component links its own copy of the stand-in layer, so every
// handle the host makes here is read by the component's copy as well.
#include <AppleHost/AppleHost.h>
#include <AudioToolbox/AudioToolbox.h>

#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_unit.h"

namespace fs = std::filesystem;

namespace {

struct Probes {
  void (*counts)(int*, int*, int*);
  CFIndex (*liveObjects)();
  int (*findOwnBundle)(char*, size_t, char*, size_t);
  ComponentRoutineUPP entry;
  ComponentRoutineUPP viewEntry;
  OSStatus (*userMovesGain)(AudioUnit, float);
};

// A folder removed when the test program ends (a loaded image stays usable after that).
struct TempDir {
  // mkdtemp rewrites the six X characters in the buffer in place and creates the folder, which is
  // why the string's own buffer is passed; path then names a directory new to this run.
  explicit TempDir(const char* tag) {
    std::string pattern = std::string("/tmp/apple-") + tag + "-XXXXXX";
    path = mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of a destructor, which
    // would end the program at exit.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

// A private copy of the bundle, so that paths prove the lookup follows the loaded image.
const fs::path& BundleCopy() {
  // Both statics are built on the first call only, so the bundle is copied once per program and
  // every test shares the same path; dir is built first, so it is destroyed after path.
  static TempDir dir("bundle");
  static fs::path path = [] {
    fs::path copy = dir.path / "TestUnit.component";
    // A recursive copy takes the whole bundle tree; fs::copy throws if the destination exists,
    // which the fresh mkdtemp folder rules out.
    fs::copy(TEST_UNIT_BUNDLE, copy, fs::copy_options::recursive);
    // canonical gives an absolute path with symbolic links resolved, the same form the tests
    // compare against the paths the component and the host report for the loaded bundle.
    return fs::canonical(copy);
  }();
  return path;
}

// Registration runs once; on failure a non-fatal expectation records the loader's message and null
// is cached, so every later caller gets null as well.
AudioComponent Registered() {
  static AudioComponent component = [] {
    const char* error = nullptr;
    AudioComponent c = AudioComponentRegisterFromBundle(BundleCopy().c_str(), &error);
    EXPECT_NE(c, nullptr) << (error ? error : "");
    return c;
  }();
  return component;
}

// Symbols are resolved once, after Registered() has loaded the image; a name the image does not
// export comes back null and is stored as it is, so tests check the pointers they depend on.
const Probes& Probe() {
  static Probes p = [] {
    AudioComponent c = Registered();
    Probes q;
    q.counts = reinterpret_cast<void (*)(int*, int*, int*)>(
        AudioComponentGetImageSymbol(c, "TestUnit_Counts"));
    q.liveObjects = reinterpret_cast<CFIndex (*)()>(
        AudioComponentGetImageSymbol(c, "TestUnit_LiveObjects"));
    q.findOwnBundle = reinterpret_cast<int (*)(char*, size_t, char*, size_t)>(
        AudioComponentGetImageSymbol(c, "TestUnit_FindOwnBundle"));
    q.entry = reinterpret_cast<ComponentRoutineUPP>(AudioComponentGetImageSymbol(c, "TestUnit_Entry"));
    q.viewEntry =
        reinterpret_cast<ComponentRoutineUPP>(AudioComponentGetImageSymbol(c, "TestUnit_ViewEntry"));
    q.userMovesGain = reinterpret_cast<OSStatus (*)(AudioUnit, float)>(
        AudioComponentGetImageSymbol(c, "TestUnit_UserMovesGain"));
    return q;
  }();
  return p;
}

struct Counts {
  int opens, closes, views;
};
// Snapshot of the component's open, close and view counters; tests compare against a snapshot
// taken before acting, since earlier tests have already moved these counters.
Counts Now() {
  Counts c{};
  Probe().counts(&c.opens, &c.closes, &c.views);
  return c;
}

std::string Text(CFStringRef s) {
  char buffer[512];
  if (!s || !CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8)) return "<none>";
  return buffer;
}

// Returns -1 both for a missing key and for a value CFNumberGetValue cannot give exactly as
// SInt32; callers cast to UInt32, so either case reads as 0xFFFFFFFF and fails the comparison.
SInt32 NumberAt(CFDictionaryRef dict, const char* key) {
  CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
  SInt32 v = -1;
  CFTypeRef n = CFDictionaryGetValue(dict, k);
  CFRelease(k);
  if (!n || !CFNumberGetValue(CFNumberRef(n), kCFNumberSInt32Type, &v)) return -1;
  return v;
}

std::string PathOf(CFURLRef url) {
  char path[PATH_MAX];
  if (!url || !CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(path), sizeof path))
    return "<none>";
  return path;
}

TEST(ComponentBundle, RegistersFromInfoPlistAndExportsOnlyItsEntryPoints) {
  AudioComponent c = Registered();
  ASSERT_NE(c, nullptr);
  AudioComponentDescription desc;
  ASSERT_EQ(AudioComponentGetDescription(c, &desc), noErr);
  EXPECT_EQ(desc.componentType, UInt32(kTestUnitType));
  EXPECT_EQ(desc.componentSubType, UInt32(kTestUnitSubType));
  EXPECT_EQ(desc.componentManufacturer, UInt32(kTestUnitManufacturer));
  UInt32 version = 0;
  ASSERT_EQ(AudioComponentGetVersion(c, &version), noErr);
  EXPECT_EQ(version, UInt32(kTestUnitVersion));
  CFStringRef name = nullptr;
  ASSERT_EQ(AudioComponentCopyName(c, &name), noErr);
  EXPECT_EQ(Text(name), "Example & Co: TestUnit");
  CFRelease(name);

  // Only the type is set, so the other fields act as wildcards; the registered unit is the first
  // match, and the test expects no second effect after it.
  AudioComponentDescription effects = {kAudioUnitType_Effect, 0, 0, 0, 0};
  EXPECT_EQ(AudioComponentFindNext(nullptr, &effects), c);
  EXPECT_EQ(AudioComponentFindNext(c, &effects), nullptr);
  // Same type but a subtype the registered unit does not have, so nothing matches.
  AudioComponentDescription other = {kAudioUnitType_Effect, 0x4F746872, 0, 0, 0};
  EXPECT_EQ(AudioComponentFindNext(nullptr, &other), nullptr);

  // The layer's own functions stay hidden inside the component's image.
  EXPECT_NE(Probe().entry, nullptr);
  EXPECT_NE(Probe().viewEntry, nullptr);
  // These names belong to the layer linked into the component; the lookups must fail, which shows
  // the image exports only its entry points and probes.
  for (const char* hidden : {"CFRetain", "AudioUnitGetProperty", "SetComponentInstanceStorage"})
    EXPECT_EQ(AudioComponentGetImageSymbol(c, hidden), nullptr) << hidden;
}

TEST(ComponentBundle, RefusesBundlesItCannotLoad) {
  TempDir temp("bad");
  const fs::path& dir = temp.path;
  const char* error = nullptr;
  // A path with no bundle fails and still fills in an error message.
  EXPECT_EQ(AudioComponentRegisterFromBundle((dir / "missing.component").c_str(), &error), nullptr);
  EXPECT_NE(error, nullptr);

  // Same executable, but the property list names a factory it does not export.
  fs::path bad = dir / "Bad.component";
  fs::copy(BundleCopy(), bad, fs::copy_options::recursive);
  std::ifstream in(bad / "Contents/Info.plist");
  std::string plist((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // 16 is the length of "TestUnit_Factory", so the factory name is swapped for one of equal
  // length; if find returned npos, replace would throw std::out_of_range.
  plist.replace(plist.find("TestUnit_Factory"), 16, "TestUnit_Missing");
  // The temporary ofstream truncates the file and is flushed and closed at the end of this
  // statement, before the bundle is registered.
  std::ofstream(bad / "Contents/Info.plist") << plist;
  // The count is taken before and compared after, so a failed registration must leave no partial
  // entry behind.
  UInt32 before = AudioComponentCount(nullptr);
  error = nullptr;
  EXPECT_EQ(AudioComponentRegisterFromBundle(bad.c_str(), &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_NE(std::string(error).find("TestUnit_Missing"), std::string::npos) << error;
  EXPECT_EQ(AudioComponentCount(nullptr), before);
}

TEST(ComponentBundle, IsFoundByIdentifierFromInsideTheLoadedImage) {
  Registered();
  const std::string bundle = BundleCopy().string();
  char ownBundle[PATH_MAX], ownResource[PATH_MAX];
  // Called inside the component: it returns 1 when it finds its own bundle by identifier and fills
  // both buffers with the bundle path and the hello.txt resource path.
  ASSERT_EQ(Probe().findOwnBundle(ownBundle, sizeof ownBundle, ownResource, sizeof ownResource), 1);
  EXPECT_EQ(std::string(ownBundle), bundle) << "the copy that was loaded, not the build tree";
  EXPECT_EQ(std::string(ownResource), bundle + "/Contents/Resources/hello.txt");

  // The same identifier looked up through the host's copy of the layer must reach the bundle that
  // the component's copy loaded.
  CFBundleRef b = CFBundleGetBundleWithIdentifier(CFSTR(kTestUnitBundleId));
  ASSERT_NE(b, nullptr) << "the host's copy sees the loaded image as well";
  CFURLRef url = CFBundleCopyBundleURL(b);
  EXPECT_EQ(PathOf(url), bundle);
  CFRelease(url);
  EXPECT_EQ(Text(CFStringRef(CFBundleGetValueForInfoDictionaryKey(b, CFSTR("CFBundleVersion")))), "2.3.1");

  struct Case {
    CFStringRef name, type, subdir;
    bool found;
  };
  // The type may be given with or without a leading dot, or folded into the name; a wrong type, an
  // img subfolder, or a file outside Contents/Resources finds nothing.
  const Case cases[] = {
      {CFSTR("hello"), CFSTR("txt"), nullptr, true},
      {CFSTR("hello"), CFSTR(".txt"), nullptr, true},
      {CFSTR("hello.txt"), nullptr, nullptr, true},
      {CFSTR("hello"), CFSTR("png"), nullptr, false},
      {CFSTR("hello"), CFSTR("txt"), CFSTR("img"), false},
      {CFSTR("Info"), CFSTR("plist"), nullptr, false},  // not in Resources
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Text(c.name) + " / " + (c.type ? Text(c.type) : "-"));
    CFURLRef r = CFBundleCopyResourceURL(b, c.name, c.type, c.subdir);
    EXPECT_EQ(r != nullptr, c.found);
    if (r) {
      EXPECT_EQ(PathOf(r), bundle + "/Contents/Resources/hello.txt");
      CFRelease(r);
    }
  }
}

TEST(AudioComponentInstance, FactoryWayReachesTheComponentThroughLookup) {
  AudioComponent c = Registered();
  const Counts start = Now();
  AudioComponentInstance unit = nullptr;
  ASSERT_EQ(AudioComponentInstanceNew(c, &unit), noErr);
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(Now().opens, start.opens + 1);
  EXPECT_EQ(AudioComponentInstanceGetComponent(unit), c);
  // 1 marks an instance opened through the factory; the Component Manager test expects 2 for one
  // opened through an entry routine.
  EXPECT_EQ(ComponentInstanceWayIn(unit), 1);
  // CanDo reports the selectors the component implements: property reads yes, render no.
  EXPECT_TRUE(AudioComponentInstanceCanDo(unit, kAudioUnitGetPropertySelect));
  EXPECT_FALSE(AudioComponentInstanceCanDo(unit, kAudioUnitRenderSelect));

  UInt32 size = 0;
  Boolean writable = false;
  ASSERT_EQ(AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0,
                                     &size, &writable),
            noErr);
  // The ClassInfo value is a CFDictionaryRef, so the reported size is that of one pointer, and the
  // property is settable to restore state.
  EXPECT_EQ(size, 8u);
  EXPECT_TRUE(writable);

  // The component builds the dictionary with its copy of the layer, from the description it
  // reads through the host's instance handle; the host reads and frees it with its own copy.
  const CFIndex componentLive = Probe().liveObjects();
  CFDictionaryRef info = nullptr;
  size = sizeof info;
  ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0,
                                 &info, &size),
            noErr);
  ASSERT_NE(info, nullptr);
  EXPECT_GT(Probe().liveObjects(), componentLive);
  EXPECT_EQ(UInt32(NumberAt(info, kAUPresetTypeKey)), UInt32(kTestUnitType));
  EXPECT_EQ(UInt32(NumberAt(info, kAUPresetSubtypeKey)), UInt32(kTestUnitSubType));
  EXPECT_EQ(UInt32(NumberAt(info, kAUPresetManufacturerKey)), UInt32(kTestUnitManufacturer));
  const void* keys[6];
  // keys is sized to the asserted count; the checks at positions 0 and 5 expect keys back in the
  // order they were added, version first and data last.
  ASSERT_EQ(CFDictionaryGetCount(info), 6);
  CFDictionaryGetKeysAndValues(info, keys, nullptr);
  EXPECT_EQ(Text(CFStringRef(keys[0])), kAUPresetVersionKey);
  EXPECT_EQ(Text(CFStringRef(keys[5])), kAUPresetDataKey);

  // Parameters travel as Float32; the saved state restores them.
  EXPECT_EQ(AudioUnitSetParameter(unit, 0, kAudioUnitScope_Global, 0, 0.25f, 0), noErr);
  AudioUnitParameterValue value = 0;
  EXPECT_EQ(AudioUnitGetParameter(unit, 0, kAudioUnitScope_Global, 0, &value), noErr);
  EXPECT_EQ(value, 0.25f);
  // Applying the state read earlier puts parameter 0 back to 0.5, the value it held then, undoing
  // the 0.25 set just before.
  EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0,
                                 &info, sizeof info),
            noErr);
  EXPECT_EQ(AudioUnitGetParameter(unit, 0, kAudioUnitScope_Global, 0, &value), noErr);
  EXPECT_EQ(value, 0.5f);
  CFRelease(info);
  EXPECT_EQ(Probe().liveObjects(), componentLive) << "the host's release freed the component's objects";

  EXPECT_EQ(AudioUnitGetProperty(unit, 4242, kAudioUnitScope_Global, 0, &value, &size),
            kAudioUnitErr_InvalidProperty);
  // Render is not implemented, so dispatch refuses the selector before any null argument is
  // touched.
  EXPECT_EQ(AudioUnitRender(unit, nullptr, nullptr, 0, 0, nullptr), badComponentSelector);
  EXPECT_EQ(AudioUnitInitialize(unit), noErr);
  EXPECT_EQ(AudioUnitReset(unit, kAudioUnitScope_Global, 0), noErr);
  EXPECT_EQ(AudioUnitUninitialize(unit), noErr);

  EXPECT_EQ(AudioComponentInstanceDispose(unit), noErr);
  EXPECT_EQ(Now().closes, start.closes + 1);
  // After dispose, a null unit is refused with kAudio_ParamError.
  EXPECT_EQ(AudioUnitGetProperty(nullptr, 0, 0, 0, &info, &size), kAudio_ParamError);
}

TEST(ComponentManager, EntryWayCarriesArgumentsInTheDocumentedBlock) {
  ASSERT_NE(Probe().entry, nullptr);
  ComponentDescription cd = {kTestUnitType, kTestUnitSubType, kTestUnitManufacturer, 0, 0};
  // The entry routine is registered by hand with the unit's own description, giving a Component
  // Manager registration next to the factory one.
  Component cm = RegisterComponent(&cd, Probe().entry, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(cm, nullptr);
  const Counts start = Now();

  ComponentInstance ci = nullptr;
  ASSERT_EQ(OpenAComponent(cm, &ci), noErr);
  EXPECT_EQ(Now().opens, start.opens + 1);
  EXPECT_EQ(ComponentInstanceWayIn(ci), 2);
  Handle storage = GetComponentInstanceStorage(ci);
  ASSERT_NE(storage, nullptr) << "the open selector set the storage";
  EXPECT_EQ(GetComponentVersion(ci), kTestUnitVersion);
  EXPECT_NE(ComponentFunctionImplemented(ci, kAudioUnitGetPropertySelect), 0);
  EXPECT_EQ(ComponentFunctionImplemented(ci, kAudioUnitRenderSelect), 0);
  EXPECT_TRUE(AudioComponentInstanceCanDo(ci, kAudioUnitSetParameterSelect));

  // Audio Unit calls reach the entry; it hands back what its storage points to.
  void* plug = nullptr;
  UInt32 size = sizeof plug;
  // The entry answers this property with the instance's storage handle, which shows the call went
  // through the entry with this instance's storage.
  ASSERT_EQ(AudioUnitGetProperty(ci, kTestUnitPointerProperty, kAudioUnitScope_Global, 0, &plug, &size),
            noErr);
  EXPECT_EQ(plug, static_cast<void*>(storage));
  CFDictionaryRef info = nullptr;
  size = sizeof info;
  ASSERT_EQ(AudioUnitGetProperty(ci, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &info, &size),
            noErr);
  EXPECT_EQ(UInt32(NumberAt(info, kAUPresetSubtypeKey)), UInt32(kTestUnitSubType));
  CFRelease(info);
  EXPECT_EQ(AudioComponentInstanceGetComponent(ci), reinterpret_cast<AudioComponent>(cm));

  EXPECT_EQ(AudioUnitSetParameter(ci, 0, kAudioUnitScope_Global, 0, 0.75f, 0), noErr);
  AudioUnitParameterValue value = 0;
  EXPECT_EQ(AudioUnitGetParameter(ci, 0, kAudioUnitScope_Global, 0, &value), noErr);
  EXPECT_EQ(value, 0.75f);
  // Value 0.5 with frame offset 7 is refused with paramErr, so the offset must arrive as its own
  // argument and not be mixed into the value.
  EXPECT_EQ(AudioUnitSetParameter(ci, 0, kAudioUnitScope_Global, 0, 0.5f, 7), paramErr)
      << "the frame offset arrives in its own slot";
  EXPECT_EQ(AudioUnitRender(ci, nullptr, nullptr, 0, 0, nullptr), badComponentSelector);

  EXPECT_EQ(CloseComponent(ci), noErr);
  EXPECT_EQ(Now().closes, start.closes + 1);

  // A component registered only with an entry opens through it on the factory call as well.
  AudioComponentInstance viaNew = nullptr;
  // A Component is passed where an AudioComponent is expected; instancing it goes through the
  // entry, so WayIn is 2 here too.
  ASSERT_EQ(AudioComponentInstanceNew(reinterpret_cast<AudioComponent>(cm), &viaNew), noErr);
  EXPECT_EQ(ComponentInstanceWayIn(viaNew), 2);
  EXPECT_EQ(AudioComponentInstanceDispose(viaNew), noErr);
  // Two closes since the snapshot: CloseComponent above and this dispose.
  EXPECT_EQ(Now().closes, start.closes + 2);
}

TEST(ComponentManager, CarbonViewFindsThePlugInThroughTheUnitsStorage) {
  ComponentDescription unitDesc = {kTestUnitType, kTestUnitSubType, kTestUnitManufacturer, 0, 0};
  ComponentDescription viewDesc = {kAudioUnitCarbonViewComponentType, kTestUnitSubType,
                                   kTestUnitManufacturer, 0, 0};
  Component unitComponent = RegisterComponent(&unitDesc, Probe().entry, 0, nullptr, nullptr, nullptr);
  // The view routine is registered under the Carbon view type, so FindNextComponent finds it by
  // that description.
  RegisterComponent(&viewDesc, Probe().viewEntry, 0, nullptr, nullptr, nullptr);
  Component viewComponent = FindNextComponent(nullptr, &viewDesc);
  ASSERT_NE(viewComponent, nullptr);
  ComponentDescription found;
  ASSERT_EQ(GetComponentInfo(viewComponent, &found, nullptr, nullptr, nullptr), noErr);
  EXPECT_EQ(found.componentType, UInt32(0x61757677));

  ComponentInstance unit = OpenComponent(unitComponent);
  ComponentInstance view = OpenComponent(viewComponent);
  ASSERT_NE(unit, nullptr);
  ASSERT_NE(view, nullptr);
  const Counts start = Now();

  // The view is given a non-null window pointer; the same call with no window is refused below.
  auto window = reinterpret_cast<WindowRef>(0x1000);
  Float32Point where = {10, 20}, size = {300, 200};
  ControlRef control = nullptr;
  ASSERT_EQ(AudioUnitCarbonViewCreate(view, unit, window, nullptr, &where, &size, &control), noErr);
  // The control handed back is the unit's instance storage, so the view reached the plug-in
  // through the unit it was given.
  EXPECT_EQ(control, reinterpret_cast<ControlRef>(GetComponentInstanceStorage(unit)));
  EXPECT_EQ(Now().views, start.views + 1);
  AudioUnitParameterValue value = 0;
  ASSERT_EQ(AudioUnitGetParameter(unit, 0, kAudioUnitScope_Global, 0, &value), noErr);
  // Parameter 0 reads 300, the x field of size, so the size pointer came through in its own
  // argument.
  EXPECT_EQ(value, 300.0f) << "the size pointer arrived in its slot";

  control = nullptr;
  EXPECT_EQ(AudioUnitCarbonViewCreate(view, unit, nullptr, nullptr, &where, &size, &control),
            badComponentSelector)
      << "no window";
  // A unit opened through its factory has no instance storage: the view finds no plug-in.
  AudioComponentInstance factoryUnit = nullptr;
  ASSERT_EQ(AudioComponentInstanceNew(Registered(), &factoryUnit), noErr);
  // A factory instance has no storage for the view to follow, so creation is refused and control
  // stays null.
  EXPECT_EQ(AudioUnitCarbonViewCreate(view, factoryUnit, window, nullptr, &where, &size, &control),
            badComponentSelector);
  EXPECT_EQ(control, nullptr);
  // The view component serves no Audio Unit selectors, and a factory instance takes no raw calls.
  EXPECT_EQ(AudioUnitGetParameter(view, 0, 0, 0, &value), badComponentSelector);
  // kComponentVersionSelect sent raw to a factory instance is refused.
  EXPECT_EQ(ComponentCallSelector(factoryUnit, kComponentVersionSelect, nullptr, 0),
            badComponentSelector);

  EXPECT_EQ(AudioComponentInstanceDispose(factoryUnit), noErr);
  EXPECT_EQ(CloseComponent(view), noErr);
  EXPECT_EQ(CloseComponent(unit), noErr);
}

// One callback record, filled in the same shape by both listener kinds: event type, the object
// given at registration, unit, parameter id and new value.
struct Heard {
  AudioUnitEventType type;
  void* object;
  AudioUnit unit;
  AudioUnitParameterID id;
  AudioUnitParameterValue value;
};

TEST(ParameterNotifications, ReachTheHostsListenersFromInsideTheComponent) {
  AudioComponentInstance unit = nullptr;
  ASSERT_EQ(AudioComponentInstanceNew(Registered(), &unit), noErr);
  std::vector<Heard> events, parameters;

  AUEventListenerRef listener = nullptr;
  // Lambdas without captures convert to plain function pointers; the vector to fill arrives as the
  // refcon, and 0.05 is the notification interval in seconds.
  ASSERT_EQ(AUEventListenerCreate(
                [](void* ref, void* object, const AudioUnitEvent* e, UInt64, AudioUnitParameterValue v) {
                  static_cast<std::vector<Heard>*>(ref)->push_back(
                      {e->mEventType, object, e->mArgument.mParameter.mAudioUnit,
                       e->mArgument.mParameter.mParameterID, v});
                },
                &events, nullptr, nullptr, 0.05f, 0.0f, &listener),
            noErr);
  AudioUnitEvent wanted = {};
  // The event registration targets parameter 0 in global scope of this unit; &tag is the object
  // passed at registration and is expected back in each callback.
  wanted.mArgument.mParameter = {unit, 0, kAudioUnitScope_Global, 0};
  int tag = 0;
  // Only value change and end gesture are registered, so the begin gesture the component sends is
  // not heard.
  for (AudioUnitEventType type : {kAudioUnitEvent_ParameterValueChange, kAudioUnitEvent_EndParameterChangeGesture}) {
    wanted.mEventType = type;
    ASSERT_EQ(AUEventListenerAddEventType(listener, &tag, &wanted), noErr);
  }
  AUParameterListenerRef any = nullptr;
  ASSERT_EQ(AUListenerCreate(
                [](void* ref, void* object, const AudioUnitParameter* p, AudioUnitParameterValue v) {
                  static_cast<std::vector<Heard>*>(ref)->push_back(
                      {kAudioUnitEvent_ParameterValueChange, object, p->mAudioUnit, p->mParameterID, v});
                },
                &parameters, nullptr, nullptr, 0.05f, &any),
            noErr);
  // kAUParameterListener_AnyParameter as the id makes this listener hear every parameter of the
  // unit.
  AudioUnitParameter all = {unit, kAUParameterListener_AnyParameter, kAudioUnitScope_Global, 0};
  ASSERT_EQ(AUListenerAddParameter(any, nullptr, &all), noErr);

  // Runs inside the component as if a user dragged gain to 0.8; the checks right after, with no
  // waiting, expect the callbacks to have run already.
  ASSERT_EQ(Probe().userMovesGain(unit, 0.8f), noErr);
  ASSERT_EQ(events.size(), 2u) << "the begin gesture was not asked for";
  EXPECT_EQ(events[0].type, UInt32(kAudioUnitEvent_ParameterValueChange));
  EXPECT_EQ(events[0].unit, unit);
  EXPECT_EQ(events[0].object, &tag);
  EXPECT_EQ(events[0].value, 0.8f) << "the listener gets the parameter's new value";
  EXPECT_EQ(events[1].type, UInt32(kAudioUnitEvent_EndParameterChangeGesture));
  ASSERT_EQ(parameters.size(), 1u);
  EXPECT_EQ(parameters[0].id, 0u);
  EXPECT_EQ(parameters[0].value, 0.8f);

  // A sender is not told of its own change; removed registrations hear nothing.
  AudioUnitParameter gain = {unit, 0, kAudioUnitScope_Global, 0};
  events.clear();
  parameters.clear();
  // listener is named as the sender, so it is skipped; only the any-parameter listener hears 0.3.
  ASSERT_EQ(AUParameterSet(listener, nullptr, &gain, 0.3f, 0), noErr);
  EXPECT_TRUE(events.empty());
  ASSERT_EQ(parameters.size(), 1u);
  EXPECT_EQ(parameters[0].value, 0.3f);
  wanted.mEventType = kAudioUnitEvent_ParameterValueChange;
  ASSERT_EQ(AUEventListenerRemoveEventType(listener, &tag, &wanted), noErr);
  ASSERT_EQ(AUListenerRemoveParameter(any, nullptr, &all), noErr);
  parameters.clear();
  // After the removals only the end-gesture registration remains, so one event arrives and the
  // parameter listener hears nothing.
  ASSERT_EQ(Probe().userMovesGain(unit, 0.1f), noErr);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, UInt32(kAudioUnitEvent_EndParameterChangeGesture));
  EXPECT_TRUE(parameters.empty());

  EXPECT_EQ(AUListenerDispose(listener), noErr);
  EXPECT_EQ(AUListenerDispose(any), noErr);
  EXPECT_EQ(AudioComponentInstanceDispose(unit), noErr);
}

}  // namespace
