// Drives the dummy AAX module through its exports as a host would, to prove
// the AAX library and the test host together.
// Usage: aaxhost_test [path of the module] [gtest options]; default: aaxhost_dummy.dll
// next to this program.
#include "aaxhost/AAXHost.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace aaxhost;

namespace {

// Must match the ID the dummy module passes to RegisterEffect; Registration and Instances look the
// effect up by it.
const char kEffectId[] = "com.example.aaxhost.dummy";
// Chunk IDs the dummy module reports; the tests compare them with what GetChunkIDFromIndex and
// ReadChunk give back.
constexpr AAX_CTypeID kGainChunk = AAX_FourCC("DmGn");
constexpr AAX_CTypeID kPositionChunk = AAX_FourCC("DmPo");

// Builds the default path from the running program's own path: everything up to and including the
// last slash or backslash, then aaxhost_dummy.dll. With no slash at all, the result is the bare
// file name.
std::string DefaultModulePath() {
  char path[MAX_PATH];
  // A null module handle asks for the path of the executable itself. The returned length bounds
  // the string, so the buffer's terminator is not relied on.
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string text(path, length);
  const size_t slash = text.find_last_of("\\/");
  return (slash == std::string::npos ? std::string() : text.substr(0, slash + 1)) + "aaxhost_dummy.dll";
}

// The module, loaded once for the program as a host loads it.
Module* gModule = nullptr;

// True when tail is a suffix of text. The size check keeps the compare offset from wrapping when
// tail is the longer one. It matches an assert report's file whatever directory prefix came with
// it.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Each export must reject null pointers with an error rather than crash. The unimplemented ones
// must also clear their out-parameter, so object is preset to a non-null address to make the
// clearing visible.
TEST(DummyModule, EntryPointsAnswerNullArguments) {
  Module& module = *gModule;
  uint64_t version = 0;
  EXPECT_EQ(module.getSDKVersion(&version), AAX_SUCCESS);
  EXPECT_EQ(version, AAX_kLibraryVersion);
  EXPECT_EQ(module.getSDKVersion(nullptr), AAX_ERROR_NULL_OBJECT);

  void* object = &version;
  EXPECT_EQ(module.getClassFactory(nullptr, AAX_FourCC("DmGn"), &object), AAX_ERROR_UNIMPLEMENTED);
  EXPECT_TRUE(object == nullptr);
  object = &version;
  EXPECT_EQ(module.registerComponent(nullptr, 0, &object), AAX_ERROR_UNIMPLEMENTED);
  EXPECT_TRUE(object == nullptr);
  EXPECT_EQ(module.registerPlugin(nullptr, nullptr), AAX_ERROR_NULL_OBJECT);
}

// Registers against a recording collection, checks the whole call sequence in order, then checks
// the recorded state it left behind.
TEST(DummyModule, Registration) {
  Module& module = *gModule;
  RecordingHostServices services;
  RecordingCollection collection;
  EXPECT_EQ(module.registerPlugin(&services, &collection), AAX_SUCCESS);

  // Field numbers, sizes and property values appear in the order GetEffectDescriptions declares
  // them. AddPrivateData(8, 8, 0) is field 8 sized for one pointer, which is 8 bytes in a 64-bit
  // build.
  const std::vector<std::string> expectedLog = {
      "CreateEffectDescriptor()",
      "AppendEffectName(\"Dummy Gain\")",
      "AppendEffectName(\"DGain\")",
      "AppendPackageName(\"Dummy Gain\")",
      "AppendCategory(0x00000000)",
      "NewComponentDescriptor()",
      "AddMIDINode(7, 3, \"Transport\", 0x0000FFFF)",
      "AddAudioIn(0)",
      "AddAudioOut(1)",
      "AddAudioBufferLength(3)",
      "AddPrivateData(8, 8, 0)",
      "NewPropertyMap()",
      "AddProperty(11, 0x446D4D66)",
      "AddProperty(12, 0x446D5072)",
      "AddProperty(13, 0x446D4E31)",
      "AddProperty(51, 0x00010002)",
      "AddProperty(52, 0x00010002)",
      "AddProcessProc_Native(proc, map 5, null, null, null)",
      "AddComponent(component 0)",
      "RegisterProcedure(proc, 0)",
      "RegisterEffect(\"com.example.aaxhost.dummy\", effect)",
      "SetVendorName(\"Example\")",
      "SetBundleVersion(0x00010000)",
  };
  // The full log is compared, so any added, dropped or reordered host call fails here.
  EXPECT_EQ(collection.Log(), expectedLog);

  EXPECT_EQ(collection.vendorNames, std::vector<std::string>{"Example"});
  EXPECT_EQ(collection.packageNames, std::vector<std::string>{"Dummy Gain"});
  EXPECT_EQ(collection.bundleVersions, std::vector<uint32_t>{0x00010000});
  const RegisteredEffect* registered = collection.FindEffect(kEffectId);
  ASSERT_TRUE(registered != nullptr);
  const RecordingEffect& effect = *registered->effect;
  EXPECT_EQ(effect.names, (std::vector<std::string>{"Dummy Gain", "DGain"}));
  EXPECT_EQ(effect.categories, std::vector<uint32_t>{0});
  ASSERT_EQ(effect.components.size(), 1u);

  const RecordingComponent& component = *effect.components[0];
  std::vector<int> fieldOrder;
  for (const FieldRecord& field : component.fields) fieldOrder.push_back(field.field);
  // Fields keep declaration order: transport 7, audio in 0, audio out 1, buffer length 3, private
  // data 8.
  EXPECT_EQ(fieldOrder, (std::vector<int>{7, 0, 1, 3, 8}));
  const FieldRecord* transport = component.FindField(AAX_kField_Transport);
  EXPECT_TRUE(transport && transport->kind == FieldRecord::Kind::MIDINode &&
        transport->midiType == AAX_eMIDINodeType_Transport && transport->name == "Transport" &&
        transport->mask == 0xFFFFu);
  const FieldRecord* privateData = component.FindField(AAX_kField_PrivateData);
  EXPECT_TRUE(privateData && privateData->kind == FieldRecord::Kind::PrivateData && privateData->size == 8);

  const ProcessProcRecord* proc = component.NativeProc();
  ASSERT_TRUE(proc != nullptr);
  // The render procedure's address has to lie inside the loaded module, showing it came from the
  // dummy and not from the host.
  EXPECT_TRUE(module.Contains(reinterpret_cast<const void*>(proc->proc)));
  // The native procedure must be bound to the component's first property map, the one the module
  // filled.
  EXPECT_TRUE(proc->properties == component.propertyMaps.at(0).get());
  EXPECT_EQ(proc->properties->Value(AAX_eProperty_ManufacturerID), AAX_FourCC("DmMf"));
  EXPECT_EQ(proc->properties->Value(AAX_eProperty_InputStemFormat), AAX_eStemFormat_Stereo);
  // Only properties the module added are present; it never declared an AudioSuite ID.
  EXPECT_TRUE(!proc->properties->Has(AAX_eProperty_PlugInID_AudioSuite));
  EXPECT_TRUE(module.Contains(reinterpret_cast<const void*>(effect.Procedure(AAX_eProcID_EffectParameters))));
  EXPECT_TRUE(effect.Procedure(AAX_eProcID_EffectGUI) == nullptr);
  // A clean registration raises no assert report.
  EXPECT_TRUE(services.Reports().empty());
}

// A declaration the host refuses makes the description fail: the result
// comes back from ACFRegisterPlugin unchanged, nothing is registered, the
// failure is reported, and the vendor and version are declared all the same.
TEST(DummyModule, DescriptionFailures) {
  Module& module = *gModule;
  // In each case, one host call, chosen by its kind and zero-based occurrence, is made to fail;
  // the case then checks what the registration returns and leaves behind.
  struct Case {
    Op op;
    int occurrence;
    AAX_Result planted;   // what the host answers (objects: null)
    AAX_Result expected;  // what ACFRegisterPlugin returns
    bool describesOnward; // false when the description stops at once
  };
  // Calls that create objects answer with null instead of a code, so the module substitutes
  // AAX_ERROR_NULL_OBJECT; other codes pass straight through. Only a null effect descriptor ends
  // the description before the report, vendor name and bundle version.
  const Case cases[] = {
      {Op::CreateEffectDescriptor, 0, AAX_ERROR_INVALID_ARGUMENT, AAX_ERROR_NULL_OBJECT, false},
      {Op::AppendEffectName, 1, -1, -1, true},
      {Op::AddAudioIn, 0, AAX_ERROR_INVALID_ARGUMENT, AAX_ERROR_INVALID_ARGUMENT, true},
      {Op::AddProperty, 2, AAX_ERROR_INVALID_FIELD_INDEX, AAX_ERROR_INVALID_FIELD_INDEX, true},
      {Op::NewPropertyMap, 0, AAX_ERROR_INVALID_ARGUMENT, AAX_ERROR_NULL_OBJECT, true},
      {Op::AddComponent, 0, AAX_ERROR_NOT_INITIALIZED, AAX_ERROR_NOT_INITIALIZED, true},
      {Op::RegisterProcedure, 0, AAX_ERROR_UNIMPLEMENTED, AAX_ERROR_UNIMPLEMENTED, true},
      {Op::RegisterEffect, 0, AAX_ERROR_DUPLICATE_EFFECT_ID, AAX_ERROR_DUPLICATE_EFFECT_ID, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("description failure at ") + OpName(c.op) + " #" + std::to_string(c.occurrence));
    // Fresh services and a fresh collection per case keep one case's reports and counts out of the
    // next.
    RecordingHostServices services;
    RecordingCollection collection;
    collection.FailCall(c.op, c.occurrence, c.planted);
    EXPECT_EQ(module.registerPlugin(&services, &collection), c.expected);
    EXPECT_TRUE(collection.effects.empty());
    // RegisterEffect is reached only when every earlier declaration succeeded, so it is called
    // only in the case that makes it fail.
    EXPECT_EQ(collection.Calls(Op::RegisterEffect), c.op == Op::RegisterEffect ? 1 : 0);
    const std::vector<RecordingHostServices::Report> reports = services.Reports();
    EXPECT_EQ(reports.size(), c.describesOnward ? 1u : 0u);
    EXPECT_EQ(collection.vendorNames.size(), c.describesOnward ? 1u : 0u);
    EXPECT_EQ(collection.bundleVersions.size(), c.describesOnward ? 1u : 0u);
  }
}

// Follows where the module's assert reports go over its life: nowhere before startup, to the
// startup services after it, to services lent by a registration while that call lasts, and nowhere
// after shutdown.
TEST(DummyModule, AssertReports) {
  Module& module = *gModule;
  // One registration whose first AddAudioOut fails, which makes the module raise exactly one
  // report.
  auto failingRegistration = [&module](AAX_IHostServices* lent) {
    RecordingCollection collection;
    collection.FailCall(Op::AddAudioOut, 0);
    return module.registerPlugin(lent, &collection);
  };

  SCOPED_TRACE("assert reports without services");
  RecordingHostServices startupServices;
  // Before startup, with no services lent, the report has nowhere to go and is dropped.
  EXPECT_EQ(failingRegistration(nullptr), AAX_ERROR_INVALID_ARGUMENT);
  EXPECT_TRUE(startupServices.Reports().empty());

  SCOPED_TRACE("assert reports after startup");
  // Startup hands the module services that it keeps until shutdown.
  EXPECT_EQ(module.startup(&startupServices), AAX_SUCCESS);
  failingRegistration(nullptr);
  std::vector<RecordingHostServices::Report> reports = startupServices.Reports();
  EXPECT_EQ(reports.size(), 1u);
  if (reports.size() == 1) {
    // The report carries the condition text, flags, line and file of the module's ReportAAXAssert
    // call.
    EXPECT_EQ(reports[0].condition, std::string("err == AAX_SUCCESS"));
    EXPECT_EQ(reports[0].flags, AAX_eAssertFlags_Report);
    EXPECT_TRUE(reports[0].line > 0);
    EXPECT_TRUE(EndsWith(reports[0].file, "dummy_module.cpp"));
  }

  SCOPED_TRACE("assert reports go to the services lent by the registration");
  RecordingHostServices registrationServices;
  failingRegistration(&registrationServices);
  EXPECT_EQ(registrationServices.Reports().size(), 1u);
  // Lent services take precedence over the startup ones, so the startup count stays at 1.
  EXPECT_EQ(startupServices.Reports().size(), 1u);
  failingRegistration(nullptr);  // lent only for that call
  EXPECT_EQ(registrationServices.Reports().size(), 1u);
  EXPECT_EQ(startupServices.Reports().size(), 2u);

  SCOPED_TRACE("assert reports after shutdown");
  // After shutdown, the kept services no longer receive reports, so the count stays at 2.
  EXPECT_EQ(module.shutdown(&startupServices), AAX_SUCCESS);
  failingRegistration(nullptr);
  EXPECT_EQ(startupServices.Reports().size(), 2u);
}

// Creates objects through the registered procedures, renders a two-instance batch and exercises
// the chunk calls. It checks that the module reports itself in use exactly while an object it made
// is alive.
TEST(DummyModule, Instances) {
  Module& module = *gModule;
  RecordingCollection collection;
  // Null services: this test expects no assert reports.
  ASSERT_EQ(module.registerPlugin(nullptr, &collection), AAX_SUCCESS);
  const RecordingEffect& effect = *collection.FindEffect(kEffectId)->effect;
  const RecordingComponent& component = *effect.components.at(0);
  EXPECT_EQ(module.canUnloadNow(nullptr), AAX_SUCCESS);
  // The GUI procedure was never registered, so there is nothing to create.
  EXPECT_TRUE(CreateObject(effect, AAX_eProcID_EffectGUI) == nullptr);  // none registered
  {
    std::unique_ptr<AAX_IObject> object = CreateObject(effect, AAX_eProcID_EffectParameters);
    EXPECT_TRUE(object && object->AsEffectParameters() && !object->AsEffectGUI());
    // A live object keeps the module from unloading; leaving the block destroys it.
    EXPECT_EQ(module.canUnloadNow(nullptr), AAX_ERROR_MODULE_IN_USE);
  }
  EXPECT_EQ(module.canUnloadNow(nullptr), AAX_SUCCESS);

  {
    HostInstance instance;
    ASSERT_EQ(instance.Create(effect), AAX_SUCCESS);
    AAX_IEffectParameters* parameters = instance.Parameters();
    EXPECT_EQ(module.canUnloadNow(nullptr), AAX_ERROR_MODULE_IN_USE);
    // The dummy exposes one parameter, identified by the string 1, with a normalized default of
    // 1.0.
    EXPECT_EQ(ParameterIds(*parameters), std::vector<std::string>{"1"});
    AAX_IParameter* gain = FindParameter(*parameters, "1");
    EXPECT_TRUE(gain != nullptr);
    if (gain) { EXPECT_EQ(gain->GetNormalizedDefaultValue(), 1.0); }
    EXPECT_TRUE(FindParameter(*parameters, "2") == nullptr);
    // The host answers a value request by setting the value.
    EXPECT_EQ(instance.controller.RequestParameterValue("1", 0.5), AAX_SUCCESS);
    double value = 0.0;
    EXPECT_EQ(parameters->GetParameterNormalizedValue("1", &value), AAX_SUCCESS);
    EXPECT_EQ(value, 0.5);

    SCOPED_TRACE("render");
    HostTransport transport;
    // The render copies this location into the position chunk, which is read back further down.
    transport.sampleLocation = 48000;
    InstanceContext first, second;
    // Both contexts come from the same component and the same parameters object, so the batch
    // renders two instances with one gain. Each context gets room for 128 frames.
    EXPECT_EQ(first.Build(component, parameters, &transport, 128), AAX_SUCCESS);
    EXPECT_EQ(second.Build(component, parameters, &transport, 128), AAX_SUCCESS);
    EXPECT_EQ(first.InputChannels(), 2);
    EXPECT_EQ(first.OutputChannels(), 2);
    void* stored = nullptr;
    // Private data holds the bytes of the parameters pointer that ResetFieldData wrote for this
    // field.
    std::memcpy(&stored, first.PrivateData(AAX_kField_PrivateData), sizeof stored);
    EXPECT_TRUE(stored == static_cast<void*>(parameters));
    EXPECT_TRUE(*static_cast<AAX_ITransport**>(first.Slot(AAX_kField_Transport)) == &transport);
    // Field 2 was never declared, so the context has no slot for it.
    EXPECT_TRUE(first.Slot(2) == nullptr);

    // The gain cannot produce this value from the non-negative inputs, so it marks samples the
    // render must leave alone.
    const float sentinel = -777.0f;
    // Channel c, sample i gets i + 1000*c. For example, channel 1, sample 3 is 1003, so with gain
    // 0.5 its output must be 501.5.
    for (InstanceContext* context : {&first, &second}) {
      for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 128; ++i) context->Input(c)[i] = float(i + 1000 * c);
      context->FillOutputs(sentinel);
    }
    // Renders only 64 of the 128 frames: samples 0 to 63 must be scaled by the 0.5 gain set above,
    // and samples 64 to 127 must still hold the sentinel.
    EXPECT_EQ(RenderBatch(component.NativeProc()->proc, {&first, &second}, 64), AAX_SUCCESS);
    bool processed = true, tailUntouched = true;
    for (InstanceContext* context : {&first, &second})
      for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 128; ++i) {
          if (i < 64)
            processed &= context->Output(c)[i] == context->Input(c)[i] * 0.5f;
          else
            tailUntouched &= context->Output(c)[i] == sentinel;
        }
    EXPECT_TRUE(processed);
    EXPECT_TRUE(tailUntouched);

    std::unique_ptr<ChunkRecord> position;
    // The render stored the transport's location of 48000, and the read-only position chunk
    // returns it as 8 bytes.
    const AAX_Result positionRead = ReadChunk(*parameters, kPositionChunk, &position);
    EXPECT_EQ(positionRead, AAX_SUCCESS);
    if (positionRead == AAX_SUCCESS) {
      int64_t location = 0;
      std::memcpy(&location, position->Data().data(), 8);
      EXPECT_EQ(location, int64_t(48000));
    }

    // An instance whose private data holds no object is skipped.
    std::memset(first.PrivateData(AAX_kField_PrivateData), 0, 8);
    first.FillOutputs(sentinel);
    second.FillOutputs(sentinel);
    // Only second is processed: first's output keeps the sentinel while second's samples are
    // scaled.
    EXPECT_EQ(RenderBatch(component.NativeProc()->proc, {&first, &second}, 32), AAX_SUCCESS);
    EXPECT_EQ(first.Output(0)[0], sentinel);
    EXPECT_EQ(second.Output(0)[1], second.Input(0)[1] * 0.5f);
    // 129 is one frame more than the 128 each context was built for.
    EXPECT_EQ(RenderBatch(component.NativeProc()->proc, {&second}, 129), AAX_ERROR_INVALID_ARGUMENT);

    SCOPED_TRACE("chunks");
    int32_t chunks = 0;
    EXPECT_EQ(parameters->GetNumberOfChunks(&chunks), AAX_SUCCESS);
    EXPECT_EQ(chunks, 2);
    // Preset to a nonzero value, so the module's reset to 0 on an invalid index shows.
    AAX_CTypeID id = 1;
    EXPECT_EQ(parameters->GetChunkIDFromIndex(0, &id), AAX_SUCCESS);
    EXPECT_EQ(id, kGainChunk);
    EXPECT_EQ(parameters->GetChunkIDFromIndex(2, &id), AAX_ERROR_INVALID_CHUNK_INDEX);
    EXPECT_EQ(id, 0u);

    std::unique_ptr<ChunkRecord> saved;
    // The gain chunk now holds 0.5, the value set by the controller request.
    const AAX_Result gainRead = ReadChunk(*parameters, kGainChunk, &saved);
    EXPECT_EQ(gainRead, AAX_SUCCESS);
    if (gainRead == AAX_SUCCESS) {
      EXPECT_EQ(saved->get()->fSize, 8);
      // The module wrote exactly 8 bytes, inside the room the record gave it.
      EXPECT_TRUE(saved->GuardIntact());
      double savedGain = 0.0;
      std::memcpy(&savedGain, saved->Data().data(), 8);
      EXPECT_EQ(savedGain, 0.5);
    }
    EXPECT_EQ(ReadChunk(*parameters, AAX_FourCC("none"), &saved), AAX_ERROR_INVALID_CHUNK_ID);
    // A failed read leaves no record behind.
    EXPECT_TRUE(saved == nullptr);

    ChunkRecord small(4);
    // 4 bytes of room is less than the 8 the chunk needs, so the module refuses without writing.
    EXPECT_EQ(parameters->GetChunk(kGainChunk, small.get()), AAX_ERROR_INCORRECT_CHUNK_SIZE);
    EXPECT_TRUE(small.GuardIntact());

    ChunkRecord untouched(8);
    // Snapshot to show that an unknown ID leaves the caller's buffer untouched.
    const std::vector<uint8_t> before = untouched.Bytes();
    EXPECT_EQ(parameters->GetChunk(AAX_FourCC("none"), untouched.get()), AAX_ERROR_INVALID_CHUNK_ID);
    EXPECT_TRUE(untouched.Bytes() == before);

    const double quarter = 0.25;
    ChunkRecord restore = ChunkRecord::WithData(kGainChunk, &quarter, 8);
    // Preset outside 0 and 1, so the comparison's answer shows.
    AAX_CBoolean equal = 2;
    // The current gain of 0.5 differs from the chunk's 0.25, so the answer is not equal.
    EXPECT_EQ(parameters->CompareActiveChunk(restore.get(), &equal), AAX_SUCCESS);
    EXPECT_EQ(equal, 0);
    int32_t changes = -1;
    // Setting the gain chunk counts one change and moves parameter 1 to 0.25, after which the same
    // chunk compares equal.
    EXPECT_EQ(parameters->SetChunk(kGainChunk, restore.get()), AAX_SUCCESS);
    EXPECT_EQ(parameters->GetNumberOfChanges(&changes), AAX_SUCCESS);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(parameters->GetParameterNormalizedValue("1", &value), AAX_SUCCESS);
    EXPECT_EQ(value, 0.25);
    EXPECT_EQ(parameters->CompareActiveChunk(restore.get(), &equal), AAX_SUCCESS);
    EXPECT_EQ(equal, 1);
  }  // context blocks go first, then the instance

  // Released.
  EXPECT_EQ(module.canUnloadNow(nullptr), AAX_SUCCESS);
}

// The host's own refusals, which tests of real modules rely on.
TEST(Host, RefusesBadDeclarations) {
  RecordingCollection collection;
  AAX_IEffectDescriptor* effect = collection.CreateEffectDescriptor();
  AAX_IComponentDescriptor* component = effect->NewComponentDescriptor();
  // A second component supplies a property map that belongs to a different component.
  AAX_IComponentDescriptor* other = effect->NewComponentDescriptor();
  EXPECT_EQ(component->AddPrivateData(8, 8, 0), AAX_SUCCESS);
  // Field 8 is already taken by the private data, and 64 is refused too; both calls answer
  // INVALID_FIELD_INDEX.
  EXPECT_EQ(component->AddAudioIn(8), AAX_ERROR_INVALID_FIELD_INDEX);
  EXPECT_EQ(component->AddAudioIn(64), AAX_ERROR_INVALID_FIELD_INDEX);
  // Private data of size zero is refused.
  EXPECT_EQ(component->AddPrivateData(4, 0, 0), AAX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(component->AddAuxOutputStem(0, AAX_eStemFormat_Mono, "Aux"), AAX_SUCCESS);
  AAX_IPropertyMap* foreign = other->NewPropertyMap();
  // A property map created by another component cannot be bound to this component's procedure.
  EXPECT_EQ(component->AddProcessProc_Native([](void* const*, const void*) {}, foreign, nullptr, nullptr,
                                            nullptr),
           AAX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(effect->AddComponent(component), AAX_SUCCESS);
  // Adding the same component twice is refused.
  EXPECT_EQ(effect->AddComponent(component), AAX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(collection.RegisterEffect("x", effect), AAX_SUCCESS);
  // A second registration under an ID already taken is refused.
  EXPECT_EQ(collection.RegisterEffect("x", effect), AAX_ERROR_DUPLICATE_EFFECT_ID);
  // Entry 4 is the refused AddAudioIn(8). The four before it are the descriptor, the two
  // components and the private data. A refused call is logged with its result appended.
  EXPECT_EQ(collection.Log().at(4), std::string("AddAudioIn(8) -> -20025"));
}

// The room is 4 bytes. Raising fSize past it makes Data() return nothing, and writing one byte
// beyond the room spoils the guard the record keeps after it.
TEST(Host, ChunkRecordGuard) {
  ChunkRecord record(4);
  EXPECT_EQ(record.get()->fSize, 4);
  EXPECT_TRUE(record.GuardIntact());
  record.get()->fSize = 5;
  EXPECT_TRUE(record.Data().empty());
  AAX_ChunkData(record.get())[4] = 0;  // one byte past the room given
  EXPECT_TRUE(!record.GuardIntact());
}

// The host can create a native window handle for GUI work.
TEST(Host, Window) {
  HostWindow window;
  EXPECT_TRUE(window.Handle() != nullptr);
}

// Loads the module once, before any test runs, and keeps it alive on main's stack until
// RUN_ALL_TESTS returns.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);  // takes the --gtest_* options out
  // After InitGoogleTest, only the program name and an optional module path remain in argv.
  const std::string path = argc > 1 ? argv[1] : DefaultModulePath();
  Module module;
  // A module that fails to load ends the run with the loader's message, since every DummyModule
  // test dereferences gModule.
  if (!module.Load(path)) {
    std::fprintf(stderr, "%s\n", module.Error().c_str());
    return 1;
  }
  gModule = &module;
  const int result = RUN_ALL_TESTS();
  // Cleared before module is destroyed, so no pointer to it outlives the object.
  gModule = nullptr;
  return result;
}
