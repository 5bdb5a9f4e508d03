// Drives the test module through LoadLibrary and the VST3 interfaces, as a host does:
// the factory's sharing and rebuilding, its records byte for byte, instance creation and its
// failures, and one instance through the whole host sequence.
#include <windows.h>

#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include "vst3host.h"

using namespace vst3host;

namespace {

// Set by main before any test runs and read by each SetUp.
std::wstring gModulePath;

using IntHook = int (*)();
using SetHook = void (*)(int);
using PtrHook = void* (*)();

// Casts an exported symbol to the hook's type with no null check, so the name must be one the
// module exports.
template <class F>
F hook(const Module& m, const char* name) {
  return reinterpret_cast<F>(m.symbol(name));
}

// Each test gets the test module freshly loaded.
class DummyModule : public ::testing::Test {
 protected:
  // A failed load ends the test here with the loader's error text.
  void SetUp() override {
    std::string error;
    m = Module::load(gModulePath, &error);
    ASSERT_TRUE(m) << "Module::load: " << error;
  }
  std::unique_ptr<Module> m;
};

const FUID kDummyClass = FUID::fromWords(0x6A1B2C3D, 0x4E5F4071, 0x56547374, 0x446D6D79);

// Built over zeroed memory like the module's own record, so padding and the tails of the text
// fields compare equal.
PFactoryInfo expectedFactoryInfo() {
  PFactoryInfo info;
  std::memset(&info, 0, sizeof info);
  std::strcpy(info.vendor, "Test Vendor");
  std::strcpy(info.url, "https://example.invalid/");
  std::strcpy(info.email, "test@example.invalid");
  info.flags = 16;
  return info;
}

PClassInfo2 expectedClassInfo2() {
  PClassInfo2 info;
  std::memset(&info, 0, sizeof info);
  // The class id bytes as the record holds them, compared as they are.
  const unsigned char cid[16] = {0x3D, 0x2C, 0x1B, 0x6A, 0x5F, 0x4E, 0x71, 0x40,
                                 'V',  'T',  's',  't',  'D',  'm',  'm',  'y'};
  std::memcpy(info.cid, cid, 16);
  info.cardinality = 0x7FFFFFFF;
  std::strcpy(info.category, "Audio Module Class");
  std::strcpy(info.name, "D\xC3\xBCmmy \xE2\x82\xAC \xF0\x9F\x8E\xB5");
  info.classFlags = 2;
  std::strcpy(info.subCategories, "Fx");
  std::strcpy(info.version, "1.2.3");
  std::strcpy(info.sdkVersion, "VST 3.5.2");
  return info;
}

// The Unicode record keeps the id, cardinality, flags, category and subcategories as they are, and
// widens the name and the version strings to UTF-16.
PClassInfoW expectedClassInfoW() {
  const PClassInfo2 c = expectedClassInfo2();
  PClassInfoW w;
  std::memset(&w, 0, sizeof w);
  std::memcpy(w.cid, c.cid, 16);
  w.cardinality = c.cardinality;
  std::memcpy(w.category, c.category, sizeof w.category);
  const std::u16string name = u"D\u00FCmmy \u20AC \U0001F3B5";
  // The emoji takes a surrogate pair, so the name is 10 code units and 20 bytes; the rest stays
  // zero from the memset.
  std::memcpy(w.name, name.data(), name.size() * 2);
  w.classFlags = c.classFlags;
  std::memcpy(w.subCategories, c.subCategories, sizeof w.subCategories);
  // Five characters make 10 bytes, and the zeroed memory supplies the terminator; the SDK version
  // below is 9 characters and 18 bytes.
  std::memcpy(w.version, u"1.2.3", 10);
  std::memcpy(w.sdkVersion, u"VST 3.5.2", 18);
  return w;
}

// Compares every byte, padding included, so both sides must start from zeroed memory.
template <class T>
bool sameBytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

}  // namespace

TEST_F(DummyModule, InitDllRecordsTheModuleHandle) {
  EXPECT_TRUE(m->initDllProc() != nullptr);
  EXPECT_TRUE(m->exitDllProc() != nullptr);
  // InitDll is the only place that sets the kept handle, so equality also shows that loading
  // called it.
  EXPECT_EQ(hook<PtrHook>(*m, "DummyKeptHandle")(), m->handle());
  EXPECT_TRUE(m->exitDllProc()());
}

TEST_F(DummyModule, FactoryAndClassRecordsArriveByteForByte) {
  const FactoryInfo info = readFactoryInfo(m->factory());
  EXPECT_EQ(info.result, kResultOk);
  EXPECT_TRUE(sameBytes(info.info, expectedFactoryInfo()));
  ASSERT_TRUE(info.count == 1 && info.classes.size() == 1);
  const ClassInfo& c = info.classes[0];
  EXPECT_EQ(c.result, kResultOk);
  EXPECT_EQ(c.result2, kResultOk);
  EXPECT_EQ(c.resultW, kResultOk);
  const PClassInfo2 e2 = expectedClassInfo2();
  PClassInfo e1;
  std::memcpy(&e1, &e2, sizeof e1);  // the first 116 bytes are the plain record
  EXPECT_TRUE(sameBytes(c.info, e1));
  EXPECT_TRUE(sameBytes(c.info2, e2));
  EXPECT_TRUE(sameBytes(c.infoW, expectedClassInfoW()));
  EXPECT_TRUE(iidEqual(c.info.cid, kDummyClass.data()));

  IPluginFactory* f = m->factory();
  PClassInfo scratch1;
  PClassInfo2 scratch;
  IPtr<IPluginFactory3> f3 = queryInterfaceOf<IPluginFactory3>(f);
  ASSERT_TRUE(f3);
  // Only index 0 exists, so index 1 and index -1 are refused, as is a null output record.
  EXPECT_EQ(f->getClassInfo(1, &scratch1), kInvalidArgument);
  EXPECT_EQ(f3->getClassInfo2(-1, &scratch), kInvalidArgument);
  EXPECT_EQ(f3->getClassInfoUnicode(0, nullptr), kInvalidArgument);
  EXPECT_EQ(f3->setHostContext(nullptr), kNotImplemented);
}

TEST_F(DummyModule, FactoryAnswersItsOwnInterfacesWithOnePointer) {
  IPluginFactory* f = m->factory();
  const char* ids[] = {FUnknown::iid, IPluginFactory::iid, IPluginFactory2::iid, IPluginFactory3::iid};
  for (const char* id : ids) {
    void* obj = nullptr;
    EXPECT_EQ(f->queryInterface(id, &obj), kResultOk);
    // Every supported id yields the same pointer, and each success adds a reference that is
    // released at once.
    EXPECT_EQ(obj, static_cast<void*>(f));
    if (obj) static_cast<FUnknown*>(obj)->release();
  }
  // Seeded with its own address, so a refusal that left it untouched would fail the null check.
  void* obj = &obj;
  EXPECT_EQ(f->queryInterface(IComponent::iid, &obj), kNoInterface);
  EXPECT_TRUE(obj == nullptr);
}

TEST_F(DummyModule, GetPluginFactorySharesOneFactoryAndRebuildsItAfterTheLastRelease) {
  IPluginFactory* first = m->factory();
  const FactoryInfo before = readFactoryInfo(first);
  // The second call finds the live factory and adds a reference, which brings the count to 2.
  IPluginFactory* second = m->getFactoryProc()();
  EXPECT_EQ(second, first);
  EXPECT_EQ(first->addRef(), 3u);  // the module's, the second call's and this one
  EXPECT_EQ(first->release(), 2u);
  second->release();
  EXPECT_EQ(hook<PtrHook>(*m, "DummyFactoryInstance")(), static_cast<void*>(first));
  // Only the module's reference remains here, so releasing it destroys the factory and the module
  // forgets it.
  m->releaseFactory();  // the last reference
  EXPECT_TRUE(hook<PtrHook>(*m, "DummyFactoryInstance")() == nullptr);

  // A new factory is built; only its records are compared, not its address.
  IPluginFactory* third = m->getFactoryProc()();
  ASSERT_TRUE(third != nullptr);
  const FactoryInfo after = readFactoryInfo(third);
  EXPECT_TRUE(sameBytes(after.info, before.info));
  ASSERT_TRUE(after.count == 1 && before.count == 1);
  EXPECT_TRUE(sameBytes(after.classes[0].info, before.classes[0].info));
  EXPECT_TRUE(sameBytes(after.classes[0].info2, before.classes[0].info2));
  EXPECT_TRUE(sameBytes(after.classes[0].infoW, before.classes[0].infoW));
  // The caller held the only reference, so the count falls to 0 and the module forgets the factory
  // again.
  EXPECT_EQ(third->release(), 0u);
  EXPECT_TRUE(hook<PtrHook>(*m, "DummyFactoryInstance")() == nullptr);
}

TEST_F(DummyModule, CreateInstanceRefusesWithANullResultAndLeavesNoObject) {
  auto constructed = hook<IntHook>(*m, "DummyConstructed");
  auto live = hook<IntHook>(*m, "DummyLive");
  auto setFails = hook<SetHook>(*m, "DummySetCreateFails");
  const int before = constructed();
  const FUID otherClass = FUID::fromWords(0x6A1B2C3D, 0x4E5F4071, 0x56547374, 0x446D6D7A);
  struct Row {
    const char* what;
    const char* cid;
    const char* iid;
    bool creationFails;
    int constructions;  // expected new constructions
  };
  // Only the row with a missing interface constructs an object, and the factory must destroy it
  // again, as the live count of 0 shows.
  const Row rows[] = {
      {"unknown class id", otherClass.data(), IComponent::iid, false, 0},
      {"interface the object lacks", kDummyClass.data(), IEditController::iid, false, 1},
      {"creation function returns null", kDummyClass.data(), IComponent::iid, true, 0},
  };
  for (const Row& r : rows) {
    setFails(r.creationFails ? 1 : 0);
    const int c0 = constructed();
    void* obj = &obj;  // must be overwritten
    const tresult res = m->factory()->createInstance(r.cid, r.iid, &obj);
    // Reset before the checks so the next row creates normally even if one check fails.
    setFails(0);
    EXPECT_TRUE(res == kNoInterface && obj == nullptr) << r.what << ": result " << res;
    EXPECT_EQ(constructed() - c0, r.constructions) << r.what << ": constructions";
    EXPECT_EQ(live(), 0) << r.what << ": live objects";
  }
  // A null output pointer is refused before anything is built, so the whole test counts exactly
  // one construction.
  EXPECT_EQ(m->factory()->createInstance(kDummyClass.data(), IComponent::iid, nullptr), kInvalidArgument);
  EXPECT_EQ(constructed() - before, 1);
}

TEST_F(DummyModule, CreateInstanceHandsOverTheOnlyReference) {
  auto live = hook<IntHook>(*m, "DummyLive");
  const char* ids[] = {FUnknown::iid, IComponent::iid, IAudioProcessor::iid, IPluginBase::iid};
  for (const char* id : ids) {
    void* obj = nullptr;
    // Each id succeeds, and the release returning 0 shows the factory kept no reference of its
    // own.
    EXPECT_EQ(m->factory()->createInstance(kDummyClass.data(), id, &obj), kResultOk);
    ASSERT_TRUE(obj != nullptr);
    EXPECT_EQ(live(), 1);
    EXPECT_EQ(static_cast<FUnknown*>(obj)->release(), 0u);
    EXPECT_EQ(live(), 0);
  }
}

TEST_F(DummyModule, AnInstanceRunsThroughTheHostSequence) {
  auto live = hook<IntHook>(*m, "DummyLive");
  // adopt takes over the new object's reference, leaving the count at 1.
  auto host = IPtr<HostApplication>::adopt(new HostApplication());
  // The same sequence runs once with 64-bit and once with 32-bit samples.
  for (int32 sampleSize : {kSample64, kSample32}) {
    std::string error;
    auto plug = PluginInstance::create(m->factory(), kDummyClass.data(), &error);
    ASSERT_TRUE(plug != nullptr);
    EXPECT_EQ(plug->initialize(host.get()), kResultOk);
    EXPECT_EQ(host->refCount(), 2u);  // the plug-in keeps the context
    EXPECT_TRUE(plug->processor() != nullptr);
    // The effect offers no controller, connection point or unit info.
    EXPECT_TRUE(plug->controller() == nullptr);
    EXPECT_TRUE(plug->connectionPoint() == nullptr);
    EXPECT_TRUE(plug->unitInfo() == nullptr);

    const auto ins = plug->buses(kAudio, kInput);
    const auto outs = plug->buses(kAudio, kOutput);
    ASSERT_TRUE(ins.size() == 1 && outs.size() == 1);
    EXPECT_EQ(ins[0].infoResult, kResultTrue);
    EXPECT_EQ(toUtf8(outs[0].info.name, 128), std::string("Stereo Out"));
    EXPECT_EQ(outs[0].arrangement, SpeakerArr::kStereo);
    EXPECT_TRUE(plug->buses(kEvent, kInput).empty());
    EXPECT_EQ(plug->activateBus(kAudio, kInput, 0, true), kResultTrue);
    EXPECT_EQ(plug->setBusArrangements({SpeakerArr::kStereo}, {SpeakerArr::kStereo}), kResultTrue);
    // Mono is refused because the effect accepts only stereo on both sides.
    EXPECT_EQ(plug->setBusArrangements({SpeakerArr::kMono}, {SpeakerArr::kMono}), kResultFalse);

    EXPECT_EQ(plug->setupProcessing(sampleSize, 48000.0, 64), kResultOk);
    EXPECT_EQ(plug->setActive(true), kResultOk);
    EXPECT_EQ(plug->setProcessing(true), kResultOk);

    ProcessBuffers buffers(sampleSize, {2}, {2}, 64);
    for (int32 ch = 0; ch < 2; ++ch)
      for (int32 i = 0; i < 64; ++i) buffers.setIn(0, ch, i, (ch + 1) * 0.25 + i / 128.0);
    // -7 marks the samples the effect never wrote.
    buffers.fillOutputs(-7.0);
    ParameterChanges inChanges;
    ParameterChanges outChanges;
    // Gain parameter 0 is set to 0.5 at offset 0.
    inChanges.add(0, 0, 0.5);
    ProcessContext context;
    std::memset(&context, 0, sizeof context);
    context.sampleRate = 48000.0;
    context.tempo = 120.0;
    context.state = ProcessContext::kTempoValid;
    // Processes 48 of the 64 samples the buffers hold.
    EXPECT_EQ(plug->process(&buffers, 48, &inChanges, &outChanges, &context), kResultOk);
    bool scaled = true;
    for (int32 ch = 0; ch < 2; ++ch)
      for (int32 i = 0; i < 48; ++i)
        scaled = scaled && std::fabs(buffers.outSample(0, ch, i) - 0.5 * buffers.inSample(0, ch, i)) < 1e-6;
    EXPECT_TRUE(scaled);
    EXPECT_EQ(buffers.outSample(0, 1, 48), -7.0);  // beyond numSamples nothing is written
    ASSERT_TRUE(outChanges.find(1) && outChanges.find(2));
    // 48 / 1000.0 and the literal 0.048 both round to the nearest double of the same value, so
    // exact equality holds; the same goes for 120 / 1000.0 and 0.12.
    EXPECT_EQ(outChanges.find(1)->points().at(0).value, 0.048);
    EXPECT_EQ(outChanges.find(2)->points().at(0).value, 0.12);

    // A parameter-only call without audio and without a context.
    outChanges.clear();
    // No buffers, no samples, no input changes and no context: the block size still goes out as 0,
    // but the tempo does not.
    EXPECT_EQ(plug->process(nullptr, 0, nullptr, &outChanges), kResultOk);
    EXPECT_TRUE(outChanges.find(2) == nullptr);

    // State round trip through the host's memory stream; an empty stream that reports the
    // read past its end as a failure is refused.
    MemoryStream saved;
    EXPECT_EQ(plug->getState(saved), kResultOk);
    // The state is the 8-byte gain.
    EXPECT_EQ(saved.bytes().size(), 8u);
    MemoryStream empty({}, MemoryStream::ShortRead::kFailWhenEmpty);
    // The empty stream reads 0 bytes and fails, so setState refuses it.
    EXPECT_EQ(plug->setState(empty), kResultFalse);
    // Back to the start so that setState reads the saved bytes.
    saved.rewind();
    EXPECT_EQ(plug->setState(saved), kResultOk);
    // The effect has no controller, so no view can be made.
    EXPECT_TRUE(!plug->createView());

    EXPECT_EQ(plug->setProcessing(false), kResultOk);
    EXPECT_EQ(plug->setActive(false), kResultOk);
    EXPECT_EQ(plug->terminate(), kResultOk);
    // terminate released the reference taken by initialize.
    EXPECT_EQ(host->refCount(), 1u);
    EXPECT_EQ(plug->initialize(host.get()), kResultOk);  // a host may initialize again
    plug.reset();
    EXPECT_EQ(live(), 0);
    // Destroying the instance dropped the reference taken by the second initialize.
    EXPECT_EQ(host->refCount(), 1u);
  }
}

TEST(HostObjects, MemoryStreamReadsPastItsEndAsConfigured) {
  struct Row {
    MemoryStream::ShortRead mode;
    tresult partial;  // reading 4 of 3 bytes
    tresult atEnd;    // reading 4 at the end
  };
  const Row rows[] = {
      {MemoryStream::ShortRead::kSucceed, kResultOk, kResultOk},
      {MemoryStream::ShortRead::kFailWhenEmpty, kResultOk, kResultFalse},
      {MemoryStream::ShortRead::kFailWhenShort, kResultFalse, kResultFalse},
  };
  for (const Row& r : rows) {
    // Three bytes: the first read gets 3 of the 4 bytes asked for, and the second gets none.
    MemoryStream s({1, 2, 3}, r.mode);
    char buf[4] = {};
    int32 got = -1;
    EXPECT_EQ(s.read(buf, 4, &got), r.partial);
    EXPECT_EQ(got, 3);
    EXPECT_TRUE(buf[2] == 3);
    EXPECT_EQ(s.read(buf, 4, &got), r.atEnd);
    EXPECT_EQ(got, 0);
  }
  MemoryStream s;
  int64 pos = -1;
  // Seeking to 2 in an empty stream is allowed; the write then fills the gap with zeros.
  EXPECT_EQ(s.seek(2, IBStream::kIBSeekSet, &pos), kResultOk);
  char b = 9;
  EXPECT_EQ(s.write(&b, 1, nullptr), kResultOk);
  EXPECT_TRUE(s.bytes() == std::vector<uint8_t>({0, 0, 9}));
  // From the end at 3, an offset of -4 gives -1, which is refused and leaves the position at 3.
  EXPECT_EQ(s.seek(-4, IBStream::kIBSeekEnd, &pos), kInvalidArgument);
  EXPECT_EQ(s.tell(&pos), kResultOk);
  EXPECT_EQ(pos, 3);
}

TEST(HostObjects, ParameterQueuesKeepPointsSortedWithoutGrowing) {
  // One queue with room for two points.
  ParameterChanges changes(1, 2);
  EXPECT_TRUE(changes.add(5, 10, 0.1));
  // Offset 2 goes in before offset 10, keeping the points sorted.
  EXPECT_TRUE(changes.add(5, 2, 0.2));
  EXPECT_TRUE(changes.add(5, 10, 0.3));  // same offset: replaced
  EXPECT_TRUE(!changes.add(5, 11, 0.4));  // full
  EXPECT_TRUE(!changes.add(6, 0, 0.5));   // no queue left
  ASSERT_TRUE(changes.getParameterCount() == 1);
  IParamValueQueue* q = changes.getParameterData(0);
  int32 offset;
  ParamValue v;
  EXPECT_TRUE(q->getPoint(0, offset, v) == kResultOk && offset == 2 && v == 0.2);
  EXPECT_TRUE(q->getPoint(1, offset, v) == kResultOk && offset == 10 && v == 0.3);
  EXPECT_EQ(q->getPoint(2, offset, v), kInvalidArgument);
  // Only one queue is in use, so index 1 yields null.
  EXPECT_TRUE(changes.getParameterData(1) == nullptr);
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);  // takes the --gtest_* options out
  // The test module lies next to this program unless a path is given.
  if (argc > 1) {
    // InitGoogleTest has already removed its own options, so the first remaining argument is the
    // module path.
    const std::string arg = argv[1];
    gModulePath.assign(arg.begin(), arg.end());
  } else {
    gModulePath = moduleDirectory() + L"vst3host_dummy.vst3";
  }
  return RUN_ALL_TESTS();
}
