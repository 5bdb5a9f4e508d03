// Drives the test module through LoadLibrary and the VST3 interfaces, as a host does:
// the factory's sharing and rebuilding, its records byte for byte, instance creation and its
// failures, and one instance through the whole host sequence.
#include <windows.h>

#include <cmath>
#include <cstring>
#include <string>

#include "check.h"
#include "vst3host.h"

using namespace vst3host;

namespace {

std::wstring gModulePath;

using IntHook = int (*)();
using SetHook = void (*)(int);
using PtrHook = void* (*)();

template <class F>
F hook(const Module& m, const char* name) {
  return reinterpret_cast<F>(m.symbol(name));
}

std::unique_ptr<Module> loadModule() {
  std::string error;
  auto m = Module::load(gModulePath, &error);
  check::report(m != nullptr, "Module::load", __FILE__, __LINE__, error);
  if (!m) throw check::RequireFailed{};
  return m;
}

const FUID kDummyClass = FUID::fromWords(0x6A1B2C3D, 0x4E5F4071, 0x56547374, 0x446D6D79);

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

PClassInfoW expectedClassInfoW() {
  const PClassInfo2 c = expectedClassInfo2();
  PClassInfoW w;
  std::memset(&w, 0, sizeof w);
  std::memcpy(w.cid, c.cid, 16);
  w.cardinality = c.cardinality;
  std::memcpy(w.category, c.category, sizeof w.category);
  const std::u16string name = u"D\u00FCmmy \u20AC \U0001F3B5";
  std::memcpy(w.name, name.data(), name.size() * 2);
  w.classFlags = c.classFlags;
  std::memcpy(w.subCategories, c.subCategories, sizeof w.subCategories);
  std::memcpy(w.version, u"1.2.3", 10);
  std::memcpy(w.sdkVersion, u"VST 3.5.2", 18);
  return w;
}

template <class T>
bool sameBytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

}  // namespace

TEST_CASE("DllMain and InitDll record the module handle") {
  auto m = loadModule();
  CHECK(m->initDllProc() != nullptr);
  CHECK(m->exitDllProc() != nullptr);
  CHECK_EQ(hook<PtrHook>(*m, "DummyDllMainHandle")(), m->handle());
  CHECK_EQ(hook<PtrHook>(*m, "DummyKeptHandle")(), m->handle());
  CHECK(m->exitDllProc()());
}

TEST_CASE("factory and class records arrive byte for byte") {
  auto m = loadModule();
  const FactoryInfo info = readFactoryInfo(m->factory());
  CHECK_EQ(info.result, kResultOk);
  CHECK(sameBytes(info.info, expectedFactoryInfo()));
  REQUIRE(info.count == 1 && info.classes.size() == 1);
  const ClassInfo& c = info.classes[0];
  CHECK_EQ(c.result, kResultOk);
  CHECK_EQ(c.result2, kResultOk);
  CHECK_EQ(c.resultW, kResultOk);
  const PClassInfo2 e2 = expectedClassInfo2();
  PClassInfo e1;
  std::memcpy(&e1, &e2, sizeof e1);  // the first 116 bytes are the plain record
  CHECK(sameBytes(c.info, e1));
  CHECK(sameBytes(c.info2, e2));
  CHECK(sameBytes(c.infoW, expectedClassInfoW()));
  CHECK(iidEqual(c.info.cid, kDummyClass.data()));

  IPluginFactory* f = m->factory();
  PClassInfo scratch1;
  PClassInfo2 scratch;
  IPtr<IPluginFactory3> f3 = queryInterfaceOf<IPluginFactory3>(f);
  REQUIRE(f3);
  CHECK_EQ(f->getClassInfo(1, &scratch1), kInvalidArgument);
  CHECK_EQ(f3->getClassInfo2(-1, &scratch), kInvalidArgument);
  CHECK_EQ(f3->getClassInfoUnicode(0, nullptr), kInvalidArgument);
  CHECK_EQ(f3->setHostContext(nullptr), kNotImplemented);
}

TEST_CASE("factory answers its own interfaces with one pointer") {
  auto m = loadModule();
  IPluginFactory* f = m->factory();
  const char* ids[] = {FUnknown::iid, IPluginFactory::iid, IPluginFactory2::iid, IPluginFactory3::iid};
  for (const char* id : ids) {
    void* obj = nullptr;
    CHECK_EQ(f->queryInterface(id, &obj), kResultOk);
    CHECK_EQ(obj, static_cast<void*>(f));
    if (obj) static_cast<FUnknown*>(obj)->release();
  }
  void* obj = &obj;
  CHECK_EQ(f->queryInterface(IComponent::iid, &obj), kNoInterface);
  CHECK(obj == nullptr);
}

TEST_CASE("GetPluginFactory shares one factory and rebuilds it after the last release") {
  auto m = loadModule();
  IPluginFactory* first = m->factory();
  const FactoryInfo before = readFactoryInfo(first);
  IPluginFactory* second = m->getFactoryProc()();
  CHECK_EQ(second, first);
  CHECK_EQ(first->addRef(), 3u);  // the module's, the second call's and this one
  CHECK_EQ(first->release(), 2u);
  second->release();
  CHECK_EQ(hook<PtrHook>(*m, "DummyFactoryInstance")(), static_cast<void*>(first));
  m->releaseFactory();  // the last reference
  CHECK(hook<PtrHook>(*m, "DummyFactoryInstance")() == nullptr);

  IPluginFactory* third = m->getFactoryProc()();
  REQUIRE(third != nullptr);
  const FactoryInfo after = readFactoryInfo(third);
  CHECK(sameBytes(after.info, before.info));
  REQUIRE(after.count == 1 && before.count == 1);
  CHECK(sameBytes(after.classes[0].info, before.classes[0].info));
  CHECK(sameBytes(after.classes[0].info2, before.classes[0].info2));
  CHECK(sameBytes(after.classes[0].infoW, before.classes[0].infoW));
  CHECK_EQ(third->release(), 0u);
  CHECK(hook<PtrHook>(*m, "DummyFactoryInstance")() == nullptr);
}

TEST_CASE("createInstance refuses with a null result and leaves no object") {
  auto m = loadModule();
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
    setFails(0);
    check::report(res == kNoInterface && obj == nullptr, r.what, __FILE__, __LINE__,
                  "result " + std::to_string(res));
    check::report(constructed() - c0 == r.constructions, r.what, __FILE__, __LINE__, "constructions");
    check::report(live() == 0, r.what, __FILE__, __LINE__, "live objects " + std::to_string(live()));
  }
  CHECK_EQ(m->factory()->createInstance(kDummyClass.data(), IComponent::iid, nullptr), kInvalidArgument);
  CHECK_EQ(constructed() - before, 1);
}

TEST_CASE("createInstance hands over the only reference") {
  auto m = loadModule();
  auto live = hook<IntHook>(*m, "DummyLive");
  const char* ids[] = {FUnknown::iid, IComponent::iid, IAudioProcessor::iid, IPluginBase::iid};
  for (const char* id : ids) {
    void* obj = nullptr;
    CHECK_EQ(m->factory()->createInstance(kDummyClass.data(), id, &obj), kResultOk);
    REQUIRE(obj != nullptr);
    CHECK_EQ(live(), 1);
    CHECK_EQ(static_cast<FUnknown*>(obj)->release(), 0u);
    CHECK_EQ(live(), 0);
  }
}

TEST_CASE("an instance runs through the host sequence") {
  auto m = loadModule();
  auto live = hook<IntHook>(*m, "DummyLive");
  auto host = IPtr<HostApplication>::adopt(new HostApplication());
  for (int32 sampleSize : {kSample64, kSample32}) {
    std::string error;
    auto plug = PluginInstance::create(m->factory(), kDummyClass.data(), &error);
    REQUIRE(plug != nullptr);
    CHECK_EQ(plug->initialize(host.get()), kResultOk);
    CHECK_EQ(host->refCount(), 2u);  // the plug-in keeps the context
    CHECK(plug->processor() != nullptr);
    CHECK(plug->controller() == nullptr);
    CHECK(plug->connectionPoint() == nullptr);
    CHECK(plug->unitInfo() == nullptr);

    const auto ins = plug->buses(kAudio, kInput);
    const auto outs = plug->buses(kAudio, kOutput);
    REQUIRE(ins.size() == 1 && outs.size() == 1);
    CHECK_EQ(ins[0].infoResult, kResultTrue);
    CHECK_EQ(toUtf8(outs[0].info.name, 128), std::string("Stereo Out"));
    CHECK_EQ(outs[0].arrangement, SpeakerArr::kStereo);
    CHECK(plug->buses(kEvent, kInput).empty());
    CHECK_EQ(plug->activateBus(kAudio, kInput, 0, true), kResultTrue);
    CHECK_EQ(plug->setBusArrangements({SpeakerArr::kStereo}, {SpeakerArr::kStereo}), kResultTrue);
    CHECK_EQ(plug->setBusArrangements({SpeakerArr::kMono}, {SpeakerArr::kMono}), kResultFalse);

    CHECK_EQ(plug->setupProcessing(sampleSize, 48000.0, 64), kResultOk);
    CHECK_EQ(plug->setActive(true), kResultOk);
    CHECK_EQ(plug->setProcessing(true), kResultOk);

    ProcessBuffers buffers(sampleSize, {2}, {2}, 64);
    for (int32 ch = 0; ch < 2; ++ch)
      for (int32 i = 0; i < 64; ++i) buffers.setIn(0, ch, i, (ch + 1) * 0.25 + i / 128.0);
    buffers.fillOutputs(-7.0);
    ParameterChanges inChanges;
    ParameterChanges outChanges;
    inChanges.add(0, 0, 0.5);
    ProcessContext context;
    std::memset(&context, 0, sizeof context);
    context.sampleRate = 48000.0;
    context.tempo = 120.0;
    context.state = ProcessContext::kTempoValid;
    CHECK_EQ(plug->process(&buffers, 48, &inChanges, &outChanges, &context), kResultOk);
    bool scaled = true;
    for (int32 ch = 0; ch < 2; ++ch)
      for (int32 i = 0; i < 48; ++i)
        scaled = scaled && std::fabs(buffers.outSample(0, ch, i) - 0.5 * buffers.inSample(0, ch, i)) < 1e-6;
    CHECK(scaled);
    CHECK_EQ(buffers.outSample(0, 1, 48), -7.0);  // beyond numSamples nothing is written
    REQUIRE(outChanges.find(1) && outChanges.find(2));
    CHECK_EQ(outChanges.find(1)->points().at(0).value, 0.048);
    CHECK_EQ(outChanges.find(2)->points().at(0).value, 0.12);

    // A parameter-only call without audio and without a context.
    outChanges.clear();
    CHECK_EQ(plug->process(nullptr, 0, nullptr, &outChanges), kResultOk);
    CHECK(outChanges.find(2) == nullptr);

    // State round trip through the host's memory stream; an empty stream that reports the
    // read past its end as a failure is refused.
    MemoryStream saved;
    CHECK_EQ(plug->getState(saved), kResultOk);
    CHECK_EQ(saved.bytes().size(), 8u);
    MemoryStream empty({}, MemoryStream::ShortRead::kFailWhenEmpty);
    CHECK_EQ(plug->setState(empty), kResultFalse);
    saved.rewind();
    CHECK_EQ(plug->setState(saved), kResultOk);
    CHECK(!plug->createView());

    CHECK_EQ(plug->setProcessing(false), kResultOk);
    CHECK_EQ(plug->setActive(false), kResultOk);
    CHECK_EQ(plug->terminate(), kResultOk);
    CHECK_EQ(host->refCount(), 1u);
    CHECK_EQ(plug->initialize(host.get()), kResultOk);  // a host may initialize again
    plug.reset();
    CHECK_EQ(live(), 0);
    CHECK_EQ(host->refCount(), 1u);
  }
}

TEST_CASE("memory stream reads past its end as configured") {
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
    MemoryStream s({1, 2, 3}, r.mode);
    char buf[4] = {};
    int32 got = -1;
    CHECK_EQ(s.read(buf, 4, &got), r.partial);
    CHECK_EQ(got, 3);
    CHECK(buf[2] == 3);
    CHECK_EQ(s.read(buf, 4, &got), r.atEnd);
    CHECK_EQ(got, 0);
  }
  MemoryStream s;
  int64 pos = -1;
  CHECK_EQ(s.seek(2, IBStream::kIBSeekSet, &pos), kResultOk);
  char b = 9;
  CHECK_EQ(s.write(&b, 1, nullptr), kResultOk);
  CHECK(s.bytes() == std::vector<uint8_t>({0, 0, 9}));
  CHECK_EQ(s.seek(-4, IBStream::kIBSeekEnd, &pos), kInvalidArgument);
  CHECK_EQ(s.tell(&pos), kResultOk);
  CHECK_EQ(pos, 3);
}

TEST_CASE("parameter queues keep points sorted without growing") {
  ParameterChanges changes(1, 2);
  CHECK(changes.add(5, 10, 0.1));
  CHECK(changes.add(5, 2, 0.2));
  CHECK(changes.add(5, 10, 0.3));  // same offset: replaced
  CHECK(!changes.add(5, 11, 0.4));  // full
  CHECK(!changes.add(6, 0, 0.5));   // no queue left
  REQUIRE(changes.getParameterCount() == 1);
  IParamValueQueue* q = changes.getParameterData(0);
  int32 offset;
  ParamValue v;
  CHECK(q->getPoint(0, offset, v) == kResultOk && offset == 2 && v == 0.2);
  CHECK(q->getPoint(1, offset, v) == kResultOk && offset == 10 && v == 0.3);
  CHECK_EQ(q->getPoint(2, offset, v), kInvalidArgument);
  CHECK(changes.getParameterData(1) == nullptr);
}

int main(int argc, char** argv) {
  // The test module lies next to this program unless a path is given.
  if (argc > 1) {
    const std::string arg = argv[1];
    gModulePath.assign(arg.begin(), arg.end());
  } else {
    gModulePath = moduleDirectory() + L"vst3host_dummy.vst3";
  }
  return check::runTests();
}
