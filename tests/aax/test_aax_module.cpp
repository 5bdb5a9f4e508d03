// The AAX deliverable as a host uses it: loaded with LoadLibrary, described
// into a recording collection, instances made through the registered create
// procedures, rendered through context blocks, state kept as a chunk.
// Usage: aax_module_tests <path of VadrikNUBA_Send.aaxplugin> [gtest options]
#include "ProductBlock.h"
#include "TestSupport.h"

#include "LoudnessBlock.h"
#include "ModuleAllocations.h"
#include "ModuleVersion.h"
#include "PngCodec.h"
#include "aaxhost/AAXHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace aaxhost {
bool operator==(const PropertyRecord& a, const PropertyRecord& b) { return a.id == b.id && a.value == b.value; }
}  // namespace aaxhost

using namespace aaxhost;

namespace {

std::string gModulePath;
Module* gModule = nullptr;

constexpr AAX_CTypeID kNuSa = AAX_FourCC("NuSa");
constexpr AAX_CTypeID kVdRk = AAX_FourCC("VdRk");
const char kEffectId[] = "com.Vadrik.aax.VadrikNUBA_Send";
const char kFileText[] = "E:\\wdl-ol\\WDL\\IPlug\\AAX\\IPlugAAX_Describe";

// One registration of the module into a fresh collection, with what it printed.
struct Registration
{
  RecordingHostServices services;
  RecordingCollection collection;
  AAX_Result result = AAX_SUCCESS;
  std::string printed;

  void Run()
  {
    StdoutCapture capture;
    result = gModule->registerPlugin(&services, &collection);
    printed = capture.Finish();
  }
  const RecordingEffect* Effect() const
  {
    const RegisteredEffect* e = collection.FindEffect(kEffectId);
    return e ? e->effect : nullptr;
  }
};

// A registered effect for the instance tests, made once.
const RecordingEffect& Effect()
{
  static Registration* registration = [] {
    auto* r = new Registration;
    r->Run();
    return r;
  }();
  const RecordingEffect* effect = registration->Effect();
  if (!effect) throw std::runtime_error("the module registered no effect");
  return *effect;
}

const RecordingComponent& Component(int index) { return *Effect().components.at((size_t)index); }

std::vector<PropertyRecord> Properties(const RecordingComponent& component)
{
  const ProcessProcRecord* proc = component.NativeProc();
  return proc ? proc->properties->entries : std::vector<PropertyRecord>();
}

std::vector<uint8_t> StateBytes(double value)
{
  std::vector<uint8_t> bytes(12);
  const int32_t count = 1;
  std::memcpy(bytes.data(), &count, 4);
  std::memcpy(bytes.data() + 4, &value, 8);
  return bytes;
}

// An initialised instance with a context block of the given component.
struct RenderedInstance
{
  HostInstance instance;
  HostTransport transport;
  InstanceContext context;

  AAX_Result Make(int component, AAX_EStemFormat stem, int32_t maxFrames, int64_t startPosition)
  {
    instance.controller.inputStem = stem;
    instance.controller.outputStem = stem;
    instance.controller.sampleRate = 48000.0;
    instance.controller.maxBufferLength = maxFrames;
    AAX_Result r = instance.Create(Effect());
    if (r != AAX_SUCCESS) return r;
    transport.sampleLocation = startPosition;
    return context.Build(Component(component), instance.Parameters(), &transport, maxFrames);
  }
  // Renders frames of a -23 dBFS 1 kHz tone on every input; the transport
  // then stands at the block's start and is moved on afterwards.
  void RenderTone(int frames, int64_t* toneClock)
  {
    const std::vector<float> tone = Sine(-23.0, 1000.0, 48000.0, *toneClock, frames);
    for (int c = 0; c < context.InputChannels(); ++c) std::copy(tone.begin(), tone.end(), context.Input(c));
    context.FillOutputs(99.0f);
    RenderBatch(Component(context.InputChannels() == 1 ? 0 : 1).NativeProc()->proc, {&context}, frames);
    *toneClock += frames;
  }
  AAX_IEffectParameters& P() { return *instance.Parameters(); }
};

}  // namespace

// --- the module ------------------------------------------------------------

TEST(AAXModule, CarriesTheEditorResources)
{
  HMODULE m = gModule->Handle();
  EXPECT_NE(FindResourceA(m, MAKEINTRESOURCEA(100), "PNG"), nullptr);
  EXPECT_NE(FindResourceA(m, MAKEINTRESOURCEA(101), "PNG"), nullptr);
  EXPECT_NE(FindResourceA(m, MAKEINTRESOURCEA(102), MAKEINTRESOURCEA(10)), nullptr);
}

TEST(AAXModule, CarriesTheProjectsVersionWithTheMakersAndTheProductsNames)
{
  const ModuleVersion v = ReadModuleVersion(std::wstring(gModulePath.begin(), gModulePath.end()));
  ASSERT_TRUE(v.found);
  const unsigned version[4] = {1, 1, 0, 0};
  for (int i = 0; i < 4; ++i)
  {
    EXPECT_EQ(v.fileVersion[i], version[i]);
    EXPECT_EQ(v.productVersion[i], version[i]);
  }
  EXPECT_EQ(v.fileVersionText, "1.1.0");
  EXPECT_EQ(v.productVersionText, "1.1.0");
  EXPECT_EQ(v.companyName, "Vadrik");
  EXPECT_EQ(v.productName, "VadrikNUBA_Send");
  EXPECT_EQ(v.fileDescription, "VadrikNUBA_Send AAX plug-in");
  EXPECT_EQ(v.originalFilename, "VadrikNUBA_Send.aaxplugin");
}

TEST(AAXModule, LivesInItsBundleFolder)
{
  std::string path = gModulePath;
  std::replace(path.begin(), path.end(), '\\', '/');
  const std::string tail = "VadrikNUBA_Send.aaxplugin/Contents/x64/VadrikNUBA_Send.aaxplugin";
  ASSERT_GE(path.size(), tail.size());
  EXPECT_EQ(path.substr(path.size() - tail.size()), tail);
}

// --- the description -------------------------------------------------------

TEST(AAXDescription, DeclaresTheEffectWithTwoConfigurations)
{
  Registration r;
  r.Run();
  ASSERT_EQ(r.result, AAX_SUCCESS);
  EXPECT_EQ(r.printed, "***** inputs 1 *****\n***** inputs 2 *****\n");
  EXPECT_TRUE(r.services.Reports().empty());

  const RecordingEffect* effect = r.Effect();
  ASSERT_NE(effect, nullptr);
  EXPECT_EQ(r.collection.effects.size(), 1u);
  EXPECT_EQ(effect->names, std::vector<std::string>{"VadrikNUBA_Send"});
  EXPECT_EQ(r.collection.packageNames, std::vector<std::string>{"VadrikNUBA_Send"});
  EXPECT_EQ(effect->categories, std::vector<uint32_t>{0u});
  EXPECT_EQ(r.collection.vendorNames, std::vector<std::string>{"Vadrik"});
  EXPECT_EQ(r.collection.bundleVersions, std::vector<uint32_t>{0x00010100u});

  // Procedures 0 and 1, both the module's own code.
  ASSERT_EQ(effect->procedures.size(), 2u);
  EXPECT_EQ(effect->procedures[0].id, 0);
  EXPECT_EQ(effect->procedures[1].id, 1);
  EXPECT_TRUE(gModule->Contains(reinterpret_cast<const void*>(effect->Procedure(0))));
  EXPECT_TRUE(gModule->Contains(reinterpret_cast<const void*>(effect->Procedure(1))));

  struct Expected
  {
    AAX_EStemFormat stem;
    AAX_CTypeID native, audioSuite;
  };
  const Expected expected[] = {{0x00000001, 0x45464E31, 0x45464131}, {0x00010002, 0x45464E32, 0x45464132}};
  ASSERT_EQ(effect->components.size(), 2u);
  for (size_t i = 0; i < 2; ++i)
  {
    SCOPED_TRACE("component " + std::to_string(i));
    const RecordingComponent& c = *effect->components[i];
    // Fields in declaration order: no MIDI node, the transport, audio, no meters, the wrapper's address.
    ASSERT_EQ(c.fields.size(), 8u);
    const AAX_CFieldIndex order[] = {6, 5, 7, 0, 1, 3, 9, 8};
    for (size_t f = 0; f < 8; ++f) EXPECT_EQ(c.fields[f].field, order[f]);
    for (AAX_CFieldIndex f : {6, 5, 9})
    {
      EXPECT_EQ(c.FindField(f)->kind, FieldRecord::Kind::PrivateData);
      EXPECT_EQ(c.FindField(f)->size, 4);
    }
    const FieldRecord* transport = c.FindField(7);
    EXPECT_EQ(transport->kind, FieldRecord::Kind::MIDINode);
    EXPECT_EQ(transport->midiType, AAX_eMIDINodeType_Transport);
    EXPECT_EQ(transport->name, "Transport");
    EXPECT_EQ(transport->mask, 0xFFFFu);
    EXPECT_EQ(c.FindField(0)->kind, FieldRecord::Kind::AudioIn);
    EXPECT_EQ(c.FindField(1)->kind, FieldRecord::Kind::AudioOut);
    EXPECT_EQ(c.FindField(3)->kind, FieldRecord::Kind::BufferLength);
    EXPECT_EQ(c.FindField(8)->kind, FieldRecord::Kind::PrivateData);
    EXPECT_EQ(c.FindField(8)->size, 8);
    EXPECT_TRUE(c.auxOutputs.empty());

    ASSERT_EQ(c.processProcs.size(), 1u);
    EXPECT_TRUE(gModule->Contains(reinterpret_cast<const void*>(c.processProcs[0].proc)));
    EXPECT_EQ(c.processProcs[0].initProc, nullptr);
    EXPECT_EQ(c.processProcs[0].backgroundProc, nullptr);
    const std::vector<PropertyRecord> props = {
        {56, 0},  {51, expected[i].stem}, {52, expected[i].stem}, {60, 1}, {11, kVdRk}, {12, kNuSa},
        {13, expected[i].native},         {14, expected[i].audioSuite}};
    EXPECT_TRUE(Properties(c) == props);
  }
}

TEST(AAXDescription, WithoutAnEffectDescriptorDeclaresNothing)
{
  Registration r;
  r.collection.FailCall(Op::CreateEffectDescriptor, 0);
  r.Run();
  EXPECT_EQ(r.result, AAX_ERROR_NULL_OBJECT);
  EXPECT_EQ(r.printed, "");
  EXPECT_EQ(r.collection.Log(), std::vector<std::string>{"CreateEffectDescriptor() -> -20043"});
  EXPECT_TRUE(r.collection.vendorNames.empty());
  EXPECT_TRUE(r.collection.bundleVersions.empty());
  EXPECT_TRUE(r.services.Reports().empty());
}

TEST(AAXDescription, AFailingComponentStopsTheRegistrationButNotVendorAndVersion)
{
  Registration r;
  r.collection.FailCall(Op::AddAudioIn, 0, AAX_ERROR_INVALID_FIELD_INDEX);
  r.Run();
  EXPECT_NE(r.result, AAX_SUCCESS);
  EXPECT_EQ(r.collection.Calls(Op::RegisterEffect), 0);
  EXPECT_TRUE(r.collection.effects.empty());
  EXPECT_EQ(r.collection.vendorNames, std::vector<std::string>{"Vadrik"});
  EXPECT_EQ(r.collection.bundleVersions, std::vector<uint32_t>{0x00010100u});
  // Both configurations are still described and printed.
  EXPECT_EQ(r.printed, "***** inputs 1 *****\n***** inputs 2 *****\n");

  const auto reports = r.services.Reports();
  ASSERT_EQ(reports.size(), 3u);
  const int32_t lines[] = {141, 141, 161};
  for (size_t i = 0; i < 3; ++i)
  {
    EXPECT_EQ(reports[i].line, lines[i]);
    EXPECT_EQ(reports[i].file, kFileText);
    EXPECT_EQ(reports[i].condition, "err == AAX_SUCCESS");
    EXPECT_EQ(reports[i].flags, 1);
  }
}

TEST(AAXDescription, AFailingRegistrationIsReportedAndReturned)
{
  Registration r;
  r.collection.FailCall(Op::RegisterEffect, 0, AAX_ERROR_DUPLICATE_EFFECT_ID);
  r.Run();
  EXPECT_EQ(r.result, AAX_ERROR_DUPLICATE_EFFECT_ID);
  const auto reports = r.services.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].line, 161);
  EXPECT_EQ(r.collection.vendorNames, std::vector<std::string>{"Vadrik"});
  EXPECT_EQ(r.collection.bundleVersions, std::vector<uint32_t>{0x00010100u});
}

// --- creation --------------------------------------------------------------

TEST(AAXCreation, ProceduresMakeParametersAndEditorObjects)
{
  HostInstance instance;
  ASSERT_EQ(instance.Create(Effect()), AAX_SUCCESS);
  AAX_IEffectParameters& p = *instance.Parameters();
  EXPECT_EQ(ParameterIds(p), (std::vector<std::string>{"1", "MasterBypassID"}));
  EXPECT_STREQ(FindParameter(p, "1")->Name(), "Enable transmission");
  EXPECT_STREQ(FindParameter(p, "MasterBypassID")->Name(), "Master Bypass");
  EXPECT_EQ(FindParameter(p, "1")->GetNumberOfSteps(), 2);
  double value = -1.0;
  EXPECT_EQ(p.GetParameterNormalizedValue("1", &value), AAX_SUCCESS);
  EXPECT_EQ(value, 0.0);
  EXPECT_EQ(p.GetParameterNormalizedValue("2", &value), AAX_ERROR_INVALID_PARAMETER_ID);

  std::unique_ptr<AAX_IObject> object = CreateObject(Effect(), AAX_eProcID_EffectGUI);
  ASSERT_NE(object, nullptr);
  AAX_IEffectGUI* gui = object->AsEffectGUI();
  ASSERT_NE(gui, nullptr);
  EXPECT_EQ(object->AsEffectParameters(), nullptr);
  ASSERT_EQ(gui->Initialize(&p, &instance.controller), AAX_SUCCESS);
  AAX_SViewSize size = {0, 0};
  EXPECT_EQ(gui->GetViewSize(&size), AAX_SUCCESS);
  EXPECT_EQ(size.width, 256);
  EXPECT_EQ(size.height, 256);

  // Without a display wine makes only message-only windows, which take no
  // child windows: then the editor may refuse, but must answer and stay sound.
  HostWindow window;
  ASSERT_NE(window.Handle(), nullptr);
  const AAX_Result attached = gui->AttachView(window.Handle());
  if (!window.IsMessageOnly())
  {
    EXPECT_EQ(attached, AAX_SUCCESS);
  }
  if (attached == AAX_SUCCESS)
  {
    EXPECT_EQ(gui->DetachView(), AAX_SUCCESS);
  }
  EXPECT_EQ(gui->ParameterUpdated("1"), AAX_SUCCESS);
  EXPECT_EQ(gui->Uninitialize(), AAX_SUCCESS);

  EXPECT_EQ(gModule->canUnloadNow(nullptr), AAX_ERROR_MODULE_IN_USE);
  object.reset();
  instance.Release();
  EXPECT_EQ(gModule->canUnloadNow(nullptr), AAX_SUCCESS);
}

TEST(AAXCreation, TwoThreadsCreatingAtOnceGetInstancesWithSlotsOfTheirOwn)
{
  RenderedInstance a, b;
  std::atomic<int> ready{0};
  AAX_Result ra = AAX_ERROR_UNKNOWN_EXCEPTION, rb = AAX_ERROR_UNKNOWN_EXCEPTION;
  auto make = [&](RenderedInstance* i, int64_t position, AAX_Result* result) {
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    *result = i->Make(1, AAX_eStemFormat_Stereo, 512, position);
  };
  std::thread ta(make, &a, 1000000001, &ra), tb(make, &b, 2000000001, &rb);
  ta.join();
  tb.join();
  ASSERT_EQ(ra, AAX_SUCCESS);
  ASSERT_EQ(rb, AAX_SUCCESS);

  int64_t clock = 0;
  ProductBlock view;
  ASSERT_NE(view.Get(), nullptr);
  const int slotA = FeedAndFindSlot(view.Get(), [&] { a.RenderTone(512, &clock); return 1000000001.0; });
  const int slotB = FeedAndFindSlot(view.Get(), [&] { b.RenderTone(512, &clock); return 2000000001.0; });
  EXPECT_GE(slotA, 0);
  EXPECT_GE(slotB, 0);
  EXPECT_NE(slotA, slotB);
}

// --- render ----------------------------------------------------------------

TEST(AAXRender, ATonePassesThroughAndItsLoudnessReachesTheSharedBlock)
{
  RenderedInstance i;
  ASSERT_EQ(i.Make(1, AAX_eStemFormat_Stereo, 512, 3000000000), AAX_SUCCESS);
  int64_t clock = 0;
  bool exact = true;
  // 600 ms, more than the 400 ms window.
  for (int block = 0; block < 57; ++block)
  {
    i.RenderTone(512, &clock);
    for (int c = 0; c < 2; ++c)
      exact = exact && std::equal(i.context.Input(c), i.context.Input(c) + 512, i.context.Output(c));
    if (block < 56) i.transport.Advance(512, 48000.0);
  }
  EXPECT_TRUE(exact);

  ProductBlock view;
  ASSERT_NE(view.Get(), nullptr);
  double loudness = 0.0;
  const int slot = FeedAndFindSlot(view.Get(), [&] { i.RenderTone(512, &clock); return 3000000000.0 + 56 * 512; }, &loudness);
  ASSERT_GE(slot, 0);
  EXPECT_NEAR(loudness, std::pow(10.0, -23.0 / 20.0), 0.002);

  // The host switches transmission on: this instance's flag alone is set.
  ASSERT_EQ(i.P().UpdateParameterNormalizedValue("1", 1.0), AAX_SUCCESS);
  for (int s = 0; s < kLoudnessSlotCount; ++s) EXPECT_EQ(view.Get()->enableFlags[s], s == slot ? 1 : 0);
  ASSERT_EQ(i.P().UpdateParameterNormalizedValue("1", 0.0), AAX_SUCCESS);
  EXPECT_EQ(view.Get()->enableFlags[slot], 0);

  // Master Bypass: the audio passes, nothing is published.
  ASSERT_EQ(i.P().UpdateParameterNormalizedValue("MasterBypassID", 1.0), AAX_SUCCESS);
  i.transport.Advance(512, 48000.0);
  i.RenderTone(512, &clock);
  EXPECT_TRUE(std::equal(i.context.Input(0), i.context.Input(0) + 512, i.context.Output(0)));
  EXPECT_EQ(FindSlotAt(view.Get(), 3000000000.0 + 57 * 512), -1);
}

TEST(AAXRender, MonoPassesThroughAndIsMetered)
{
  RenderedInstance i;
  ASSERT_EQ(i.Make(0, AAX_eStemFormat_Mono, 256, 4000000000), AAX_SUCCESS);
  EXPECT_EQ(i.context.InputChannels(), 1);
  int64_t clock = 0;
  for (int block = 0; block < 3; ++block)
  {
    // Block sizes change from render call to render call.
    const int frames = block == 1 ? 100 : 256;
    i.RenderTone(frames, &clock);
    EXPECT_TRUE(std::equal(i.context.Input(0), i.context.Input(0) + frames, i.context.Output(0)));
  }
  ProductBlock view;
  double loudness = 0.0;
  ASSERT_GE(FeedAndFindSlot(view.Get(), [&] { i.RenderTone(256, &clock); return 4000000000.0; }, &loudness), 0);
  EXPECT_GT(loudness, 0.0);
}

TEST(AAXRender, RenderingAllocatesNothing)
{
  ModuleAllocationCounter allocations(gModule->Handle());
  ASSERT_TRUE(allocations.Patched());
  // Blocks longer than the controller's 512 frames go through in pieces; each
  // change of size resets the processing inside the render call.
  const int sizes[] = {512, 1, 511, 513, 64, 1024, 4096, 100, 2047, 512, 3000, 7};
  struct Case
  {
    int component;
    AAX_EStemFormat stem;
  };
  for (const Case& c : {Case{0, AAX_eStemFormat_Mono}, Case{1, AAX_eStemFormat_Stereo}})
  {
    SCOPED_TRACE("component " + std::to_string(c.component));
    HostInstance instance;
    instance.controller.inputStem = c.stem;
    instance.controller.outputStem = c.stem;
    instance.controller.sampleRate = 48000.0;
    instance.controller.maxBufferLength = 512;
    // The count sees the module's allocations: making an instance makes its objects.
    allocations.Reset();
    allocations.Begin();
    ASSERT_EQ(instance.Create(Effect()), AAX_SUCCESS);
    allocations.End();
    EXPECT_GT(allocations.Count(), 0);

    HostTransport transport;
    transport.sampleLocation = 5000000000 + 1000000000LL * c.component;
    InstanceContext context;
    ASSERT_EQ(context.Build(Component(c.component), instance.Parameters(), &transport, 4096), AAX_SUCCESS);
    const AAX_CProcessProc proc = Component(c.component).NativeProc()->proc;
    const std::vector<float> tone = Sine(-20.0, 1000.0, 48000.0, 0, 4096);
    for (int ch = 0; ch < context.InputChannels(); ++ch) std::copy(tone.begin(), tone.end(), context.Input(ch));
    AAX_IEffectParameters& p = *instance.Parameters();
    ASSERT_EQ(p.UpdateParameterNormalizedValue("1", 1.0), AAX_SUCCESS);
    // Warm-up: more than a second of every size, the meter's window full.
    for (int block = 0; block < 60; ++block) RenderBatch(proc, {&context}, sizes[block % 12]);

    allocations.Reset();
    bool passed = true;
    for (int block = 0; block < 3000; ++block)
    {
      const int frames = sizes[block % 12];
      // The host changes the parameters between render calls, on its own schedule.
      if (block % 97 == 0) p.UpdateParameterNormalizedValue("1", (block / 97) % 2 ? 0.0 : 1.0);
      if (block % 211 == 0) p.UpdateParameterNormalizedValue("MasterBypassID", (block / 211) % 2 ? 1.0 : 0.0);
      allocations.Begin();
      RenderBatch(proc, {&context}, frames);
      allocations.End();
      passed = passed && std::equal(context.Input(0), context.Input(0) + frames, context.Output(0));
      transport.Advance(frames, 48000.0);
    }
    EXPECT_EQ(allocations.Count(), 0);
    EXPECT_TRUE(passed);
    // The instance metered all along: it still publishes the position of
    // each block.
    ProductBlock view;
    ASSERT_NE(view.Get(), nullptr);
    const auto feed = [&] {
      RenderBatch(proc, {&context}, 64);
      return (double)transport.sampleLocation;
    };
    EXPECT_GE(FeedAndFindSlot(view.Get(), feed), 0);
  }
}

// --- the chunk -------------------------------------------------------------

TEST(AAXChunk, OneChunkNamedByTheProductCode)
{
  HostInstance instance;
  ASSERT_EQ(instance.Create(Effect()), AAX_SUCCESS);
  AAX_IEffectParameters& p = *instance.Parameters();

  int32_t count = 0;
  EXPECT_EQ(p.GetNumberOfChunks(&count), AAX_SUCCESS);
  EXPECT_EQ(count, 1);

  struct IndexCase
  {
    int32_t index;
    AAX_Result result;
    AAX_CTypeID id;
  };
  for (const IndexCase& c : {IndexCase{0, AAX_SUCCESS, kNuSa}, IndexCase{1, AAX_ERROR_INVALID_CHUNK_INDEX, 0},
                             IndexCase{-1, AAX_ERROR_INVALID_CHUNK_INDEX, 0}})
  {
    AAX_CTypeID id = 0xDEADBEEF;
    EXPECT_EQ(p.GetChunkIDFromIndex(c.index, &id), c.result) << c.index;
    EXPECT_EQ(id, c.id) << c.index;
  }

  uint32_t size = 99;
  EXPECT_EQ(p.GetChunkSize(kNuSa, &size), AAX_SUCCESS);
  EXPECT_EQ(size, 12u);

  // Other identifiers: every operation refuses and touches nothing.
  for (AAX_CTypeID other : {AAX_FourCC("NuSb"), kVdRk, AAX_CTypeID(0)})
  {
    size = 99;
    EXPECT_EQ(p.GetChunkSize(other, &size), AAX_ERROR_INVALID_CHUNK_ID);
    EXPECT_EQ(size, 0u);
    ChunkRecord record(64);
    const std::vector<uint8_t> before = record.Bytes();
    EXPECT_EQ(p.GetChunk(other, record.get()), AAX_ERROR_INVALID_CHUNK_ID);
    EXPECT_EQ(record.Bytes(), before);
    const std::vector<uint8_t> on = StateBytes(1.0);
    ChunkRecord set = ChunkRecord::WithData(other, on.data(), 12);
    EXPECT_EQ(p.SetChunk(other, set.get()), AAX_ERROR_INVALID_CHUNK_ID);
    AAX_CBoolean equal = 0;
    EXPECT_EQ(p.CompareActiveChunk(set.get(), &equal), AAX_SUCCESS);
    EXPECT_EQ(equal, 1);
  }
  double value = -1.0;
  p.GetParameterNormalizedValue("1", &value);
  EXPECT_EQ(value, 0.0);
}

TEST(AAXChunk, GetAndSetRoundTrip)
{
  HostInstance instance;
  ASSERT_EQ(instance.Create(Effect()), AAX_SUCCESS);
  AAX_IEffectParameters& p = *instance.Parameters();

  std::unique_ptr<ChunkRecord> saved;
  ASSERT_EQ(ReadChunk(p, kNuSa, &saved), AAX_SUCCESS);
  EXPECT_EQ(saved->Data(), StateBytes(0.0));
  EXPECT_TRUE(saved->GuardIntact());
  // Only the size and the data are the wrapper's to write.
  const AAX_SPlugInChunk* header = saved->get();
  EXPECT_EQ(header->fChunkID, 0u);
  EXPECT_EQ(header->fManID, 0u);

  // A record of the announced size whose size field the host left at 0 or
  // unset (here: any value beyond the state) gets the size and the data; a
  // positive size field smaller than the state bounds the room: refused untouched.
  for (int32_t field : {0, -1, 13, 0x7FFFFFFF})
  {
    ChunkRecord record(12);
    record.get()->fSize = field;
    EXPECT_EQ(p.GetChunk(kNuSa, record.get()), AAX_SUCCESS) << field;
    EXPECT_EQ(record.Data(), StateBytes(0.0)) << field;
    EXPECT_TRUE(record.GuardIntact()) << field;
  }
  ChunkRecord small(11);
  const std::vector<uint8_t> smallBefore = small.Bytes();
  EXPECT_EQ(p.GetChunk(kNuSa, small.get()), AAX_ERROR_INCORRECT_CHUNK_SIZE);
  EXPECT_EQ(small.Bytes(), smallBefore);

  int32_t changes = -1;
  p.GetNumberOfChanges(&changes);
  const int32_t changesBefore = changes;

  const std::vector<uint8_t> on = StateBytes(1.0);
  ChunkRecord set = ChunkRecord::WithData(kNuSa, on.data(), 12);
  AAX_CBoolean equal = 1;
  EXPECT_EQ(p.CompareActiveChunk(set.get(), &equal), AAX_SUCCESS);
  EXPECT_EQ(equal, 0);
  ASSERT_EQ(p.SetChunk(kNuSa, set.get()), AAX_SUCCESS);
  double value = 0.0;
  p.GetParameterNormalizedValue("1", &value);
  EXPECT_EQ(value, 1.0);
  p.GetNumberOfChanges(&changes);
  EXPECT_EQ(changes, changesBefore + 1);
  EXPECT_EQ(p.CompareActiveChunk(set.get(), &equal), AAX_SUCCESS);
  EXPECT_EQ(equal, 1);

  std::unique_ptr<ChunkRecord> again;
  ASSERT_EQ(ReadChunk(p, kNuSa, &again), AAX_SUCCESS);
  EXPECT_EQ(again->Data(), on);

  // The default chunk back: the same 12 bytes as at first.
  ASSERT_EQ(p.SetChunk(kNuSa, saved->get()), AAX_SUCCESS);
  ASSERT_EQ(ReadChunk(p, kNuSa, &again), AAX_SUCCESS);
  EXPECT_EQ(again->Data(), StateBytes(0.0));

  // A short chunk follows the state reader's rules and still succeeds.
  ChunkRecord shortRecord = ChunkRecord::WithData(kNuSa, on.data(), 3);
  EXPECT_EQ(p.SetChunk(kNuSa, shortRecord.get()), AAX_SUCCESS);
}

TEST(AAXChunk, AfterAnyChunkHostParameterPlugInAndTransmissionAgree)
{
  RenderedInstance i;
  ASSERT_EQ(i.Make(1, AAX_eStemFormat_Stereo, 512, 4100000000), AAX_SUCCESS);
  int64_t clock = 0;
  ProductBlock view;
  ASSERT_NE(view.Get(), nullptr);
  const int slot = FeedAndFindSlot(view.Get(), [&] { i.RenderTone(512, &clock); return 4100000000.0; });
  ASSERT_GE(slot, 0);

  struct Case
  {
    double stored;
    double value;  // what the host, the plug-in's own chunk and the flag show
  };
  const double nan = std::nan("");
  for (const Case& c : {Case{nan, 0.0}, Case{-nan, 0.0}, Case{0.7, 0.7}, Case{2.5, 1.0}, Case{-1.0, 0.0}})
  {
    // Transmission on before every chunk.
    ASSERT_EQ(i.P().UpdateParameterNormalizedValue("1", 1.0), AAX_SUCCESS);
    ASSERT_EQ(view.Get()->enableFlags[slot], 1);
    const std::vector<uint8_t> bytes = StateBytes(c.stored);
    ChunkRecord set = ChunkRecord::WithData(kNuSa, bytes.data(), 12);
    ASSERT_EQ(i.P().SetChunk(kNuSa, set.get()), AAX_SUCCESS);
    double host = -1.0;
    EXPECT_EQ(i.P().GetParameterNormalizedValue("1", &host), AAX_SUCCESS);
    EXPECT_EQ(host, c.value) << c.stored;
    std::unique_ptr<ChunkRecord> now;
    ASSERT_EQ(ReadChunk(i.P(), kNuSa, &now), AAX_SUCCESS);
    EXPECT_EQ(now->Data(), StateBytes(c.value)) << c.stored;
    EXPECT_EQ(view.Get()->enableFlags[slot], c.value >= 0.5 ? 1 : 0) << c.stored;
  }
}

TEST(AAXChunk, BrokenRecordsAreRefusedAndApplyNothing)
{
  HostInstance instance;
  ASSERT_EQ(instance.Create(Effect()), AAX_SUCCESS);
  AAX_IEffectParameters& p = *instance.Parameters();
  const std::vector<uint8_t> on = StateBytes(1.0);

  for (int32_t size : {-1, -12, int32_t(0x7FFFFFFF), (1 << 20) + 1})
  {
    ChunkRecord record = ChunkRecord::WithData(kNuSa, on.data(), 12);
    record.get()->fSize = size;
    int32_t before = 0, after = 0;
    p.GetNumberOfChanges(&before);
    EXPECT_NE(p.SetChunk(kNuSa, record.get()), AAX_SUCCESS) << size;
    p.GetNumberOfChanges(&after);
    EXPECT_EQ(after, before) << size;
    double value = -1.0;
    p.GetParameterNormalizedValue("1", &value);
    EXPECT_EQ(value, 0.0) << size;
  }
  // A record whose size field claims one byte more than the readable memory
  // behind it holds: refused, not read; the same record with its true size applies.
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const size_t page = system.dwPageSize;
  char* pages = static_cast<char*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(pages, nullptr);
  DWORD oldProtection = 0;
  ASSERT_TRUE(VirtualProtect(pages + page, page, PAGE_NOACCESS, &oldProtection));
  auto* atEnd = reinterpret_cast<AAX_SPlugInChunk*>(pages + page - AAX_PlugInChunkRecordSize(12));
  std::memset(atEnd, 0, AAX_kPlugInChunkHeaderSize);
  atEnd->fChunkID = kNuSa;
  std::memcpy(AAX_ChunkData(atEnd), on.data(), 12);
  atEnd->fSize = 13;
  EXPECT_EQ(p.SetChunk(kNuSa, atEnd), AAX_ERROR_INCORRECT_CHUNK_SIZE);
  double value = -1.0;
  p.GetParameterNormalizedValue("1", &value);
  EXPECT_EQ(value, 0.0);
  atEnd->fSize = 12;
  EXPECT_EQ(p.SetChunk(kNuSa, atEnd), AAX_SUCCESS);
  p.GetParameterNormalizedValue("1", &value);
  EXPECT_EQ(value, 1.0);
  VirtualFree(pages, 0, MEM_RELEASE);

  ChunkRecord negative = ChunkRecord::WithData(kNuSa, on.data(), 12);
  negative.get()->fSize = -1;
  AAX_CBoolean equal = 0;
  EXPECT_NE(p.CompareActiveChunk(negative.get(), &equal), AAX_SUCCESS);
  EXPECT_EQ(p.SetChunk(kNuSa, nullptr), AAX_ERROR_NULL_OBJECT);
  EXPECT_EQ(p.GetChunk(kNuSa, nullptr), AAX_ERROR_NULL_OBJECT);
}

// --- the editor ------------------------------------------------------------

namespace {

// How long a handshake waits before it counts as a deadlock. Only a hung
// module makes a wait run out; a sound one answers at once.
const DWORD kDeadlockGuardMs = 20000;

// An editor object of a new instance, initialised with it.
struct EditorObject
{
  std::unique_ptr<AAX_IObject> object = CreateObject(Effect(), AAX_eProcID_EffectGUI);
  AAX_IEffectGUI* gui = object ? object->AsEffectGUI() : nullptr;
  AAX_Result Initialize(HostInstance& instance) { return gui->Initialize(instance.Parameters(), &instance.controller); }
};

HWND EditorWindowIn(const HostWindow& window) { return GetWindow(window.Handle(), GW_CHILD); }

// The pixels of the editor's last SetDIBitsToDevice (a 32-bit top-down bitmap).
std::vector<uint32_t> gShownPixels;

int WINAPI RecordSetDIBitsToDevice(HDC, int, int, DWORD w, DWORD h, int, int, UINT, UINT lines, const VOID* bits,
                                   const BITMAPINFO* info, UINT)
{
  if (bits && info && info->bmiHeader.biBitCount == 32 && w == 256 && h == 256)
    gShownPixels.assign(static_cast<const uint32_t*>(bits), static_cast<const uint32_t*>(bits) + 256 * 256);
  return (int)lines;
}

// The frame the editor shows in the switch's place (140, 139, 100 x 50):
// 1 (off) or 2 (on) when every opaque pixel of that frame of the switch's
// bitmap is there, 0 otherwise. The editor redraws first, as at a tick of its
// timer.
int ShownSwitchFrame(HWND editor)
{
  static const std::unique_ptr<RasterImage> frames(DecodePngFile(VADRIK_SOURCE_DIR "/resources/img/button.png"));
  if (!frames || frames->width != 100 || frames->height != 100) return 0;
  void* real = PatchImport(gModule->Handle(), "gdi32.dll", "SetDIBitsToDevice",
                           reinterpret_cast<void*>(&RecordSetDIBitsToDevice));
  if (!real) return 0;
  gShownPixels.clear();
  SendMessageA(editor, WM_TIMER, 1, 0);
  SendMessageA(editor, WM_PAINT, 0, 0);
  PatchImport(gModule->Handle(), "gdi32.dll", "SetDIBitsToDevice", real);
  if (gShownPixels.size() != 256u * 256u) return 0;
  for (int frame = 1; frame <= 2; ++frame)
  {
    bool same = true;
    for (int y = 0; y < 50 && same; ++y)
      for (int x = 0; x < 100 && same; ++x)
      {
        const uint32_t src = frames->pixels[(size_t)((frame - 1) * 50 + y) * 100 + (size_t)x];
        if ((src >> 24) == 255) same = (gShownPixels[(size_t)(139 + y) * 256 + (size_t)(140 + x)] & 0xFFFFFF) == (src & 0xFFFFFF);
      }
    if (same) return frame;
  }
  return 0;
}

// The module's critical-section exits, watched on one thread: right after
// the first exit that leaves a section free, that thread stops until the
// test lets it go on.
void* gRealLeaveCriticalSection = nullptr;
std::atomic<DWORD> gStopAfterRelease{0};
HANDLE gReleased = nullptr, gGoOn = nullptr;

void WINAPI StoppingLeaveCriticalSection(CRITICAL_SECTION* cs)
{
  reinterpret_cast<void(WINAPI*)(CRITICAL_SECTION*)>(gRealLeaveCriticalSection)(cs);
  const DWORD me = GetCurrentThreadId();
  if (gStopAfterRelease.load() != me) return;
  if (cs->RecursionCount > 0 && (DWORD)(ULONG_PTR)cs->OwningThread == me) return;  // still held
  gStopAfterRelease = 0;
  SetEvent(gReleased);
  WaitForSingleObject(gGoOn, INFINITE);
}

}  // namespace

// One editor, one window: while one editor object shows the editor, a second
// one cannot take it, and the second's detach leaves the first's window alone.
TEST(AAXEditor, ASecondEditorObjectIsRefusedWhileTheFirstShowsTheEditor)
{
  HostInstance instance;
  ASSERT_EQ(instance.Create(Effect()), AAX_SUCCESS);
  EditorObject first, second;
  ASSERT_TRUE(first.gui && second.gui);
  ASSERT_EQ(first.Initialize(instance), AAX_SUCCESS);
  ASSERT_EQ(second.Initialize(instance), AAX_SUCCESS);
  HostWindow windows[2];
  for (const HostWindow& w : windows) ASSERT_TRUE(w.Handle() && !w.IsMessageOnly());

  ASSERT_EQ(first.gui->AttachView(windows[0].Handle()), AAX_SUCCESS);
  // Each refusal says why, once.
  testing::internal::CaptureStderr();
  EXPECT_NE(second.gui->AttachView(windows[1].Handle()), AAX_SUCCESS);
  EXPECT_NE(first.gui->AttachView(windows[1].Handle()), AAX_SUCCESS);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "AAX editor refused: another editor of this instance is open\n"
            "AAX editor refused: this editor object shows the editor already\n");
  EXPECT_TRUE(EditorWindowIn(windows[1]) == nullptr);
  EXPECT_TRUE(EditorWindowIn(windows[0]) != nullptr);
  EXPECT_TRUE(EditorWindowIn(windows[1]) == nullptr);
  EXPECT_EQ(second.gui->DetachView(), AAX_SUCCESS);
  EXPECT_TRUE(EditorWindowIn(windows[0]) != nullptr);
  EXPECT_EQ(first.gui->DetachView(), AAX_SUCCESS);
  EXPECT_TRUE(EditorWindowIn(windows[0]) == nullptr);
  // Once the first lets go, the second shows the editor.
  EXPECT_EQ(second.gui->AttachView(windows[1].Handle()), AAX_SUCCESS);
  EXPECT_TRUE(EditorWindowIn(windows[1]) != nullptr);
  EXPECT_EQ(second.gui->Uninitialize(), AAX_SUCCESS);
  EXPECT_TRUE(EditorWindowIn(windows[1]) == nullptr);
  EXPECT_EQ(first.gui->Uninitialize(), AAX_SUCCESS);
}

// A host's value that lands while a click goes on: the host's thread has set
// the parameter and let go of the plug-in's lock when a click comes, and goes
// on afterwards. Whatever came last, the switch shows the parameter.
TEST(AAXEditor, TheSwitchShowsTheParameterWhenAClickComesRightAfterAHostsValue)
{
  HostInstance instance;
  ASSERT_EQ(instance.Create(Effect()), AAX_SUCCESS);
  AAX_IEffectParameters& p = *instance.Parameters();  // answers the editor's requests at once
  EditorObject editor;
  ASSERT_TRUE(editor.gui);
  ASSERT_EQ(editor.Initialize(instance), AAX_SUCCESS);
  HostWindow window;
  ASSERT_TRUE(window.Handle() && !window.IsMessageOnly());
  ASSERT_EQ(editor.gui->AttachView(window.Handle()), AAX_SUCCESS);
  HWND shown = EditorWindowIn(window);
  ASSERT_TRUE(shown);

  gReleased = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  gGoOn = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  gRealLeaveCriticalSection = PatchImport(gModule->Handle(), "kernel32.dll", "LeaveCriticalSection",
                                          reinterpret_cast<void*>(&StoppingLeaveCriticalSection));
  ASSERT_TRUE(gRealLeaveCriticalSection);
  for (double value : {0.0, 1.0})
  {
    SCOPED_TRACE(value);
    ASSERT_EQ(p.UpdateParameterNormalizedValue("1", value), AAX_SUCCESS);
    ASSERT_EQ(ShownSwitchFrame(shown), value == 1.0 ? 2 : 1);
    // The host sets the value the parameter already has.
    std::thread host([&] {
      gStopAfterRelease = GetCurrentThreadId();
      p.UpdateParameterNormalizedValue("1", value);
    });
    const bool stopped = WaitForSingleObject(gReleased, kDeadlockGuardMs) == WAIT_OBJECT_0;
    EXPECT_TRUE(stopped);
    SendMessageA(shown, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(190, 164));
    SetEvent(gGoOn);
    host.join();
    gStopAfterRelease = 0;
    double param = -1.0;
    ASSERT_EQ(p.GetParameterNormalizedValue("1", &param), AAX_SUCCESS);
    EXPECT_EQ(param, 1.0 - value);  // the click came last
    EXPECT_EQ(ShownSwitchFrame(shown), param == 1.0 ? 2 : 1);
  }
  PatchImport(gModule->Handle(), "kernel32.dll", "LeaveCriticalSection", gRealLeaveCriticalSection);
  CloseHandle(gReleased);
  CloseHandle(gGoOn);
  EXPECT_EQ(editor.gui->Uninitialize(), AAX_SUCCESS);
}

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  if (argc < 2)
  {
    std::fprintf(stderr, "usage: %s <module path> [gtest options]\n", argv[0]);
    return 2;
  }
  gModulePath = argv[1];
  Module module;
  if (!module.Load(gModulePath))
  {
    std::fprintf(stderr, "%s\n", module.Error().c_str());
    return 1;
  }
  gModule = &module;
  const int result = RUN_ALL_TESTS();
  gModule = nullptr;
  return result;
}
