// Drives the dummy AAX module through its exports as a host would, to prove
// the AAX library and the test host together.
// Usage: aaxhost_test [path of the module]; default: aaxhost_dummy.dll next to this program.
#include "aaxhost/AAXHost.h"
#include "aaxhost/Check.h"

#include <algorithm>
#include <cstring>

using namespace aaxhost;
using aaxhost::check::Section;

namespace {

const char kEffectId[] = "com.example.aaxhost.dummy";
constexpr AAX_CTypeID kGainChunk = AAX_FourCC("DmGn");
constexpr AAX_CTypeID kPositionChunk = AAX_FourCC("DmPo");

std::string DefaultModulePath() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string text(path, length);
  const size_t slash = text.find_last_of("\\/");
  return (slash == std::string::npos ? std::string() : text.substr(0, slash + 1)) + "aaxhost_dummy.dll";
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

void TestExports(Module& module) {
  Section("exports");
  std::vector<std::string> exported = module.ExportNames();
  std::vector<std::string> expected = EntryPointNames();
  std::sort(exported.begin(), exported.end());
  std::sort(expected.begin(), expected.end());
  CHECK_EQ(exported, expected);

  uint64_t version = 0;
  CHECK_EQ(module.getSDKVersion(&version), AAX_SUCCESS);
  CHECK_EQ(version, AAX_kLibraryVersion);
  CHECK_EQ(module.getSDKVersion(nullptr), AAX_ERROR_NULL_OBJECT);

  void* object = &version;
  CHECK_EQ(module.getClassFactory(nullptr, AAX_FourCC("DmGn"), &object), AAX_ERROR_UNIMPLEMENTED);
  CHECK(object == nullptr);
  object = &version;
  CHECK_EQ(module.registerComponent(nullptr, 0, &object), AAX_ERROR_UNIMPLEMENTED);
  CHECK(object == nullptr);
  CHECK_EQ(module.registerPlugin(nullptr, nullptr), AAX_ERROR_NULL_OBJECT);
}

void TestRegistration(Module& module) {
  Section("registration");
  RecordingHostServices services;
  RecordingCollection collection;
  CHECK_EQ(module.registerPlugin(&services, &collection), AAX_SUCCESS);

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
  CHECK_EQ(collection.Log(), expectedLog);

  CHECK_EQ(collection.vendorNames, std::vector<std::string>{"Example"});
  CHECK_EQ(collection.packageNames, std::vector<std::string>{"Dummy Gain"});
  CHECK_EQ(collection.bundleVersions, std::vector<uint32_t>{0x00010000});
  const RegisteredEffect* registered = collection.FindEffect(kEffectId);
  if (!CHECK(registered != nullptr)) return;
  const RecordingEffect& effect = *registered->effect;
  CHECK_EQ(effect.names, (std::vector<std::string>{"Dummy Gain", "DGain"}));
  CHECK_EQ(effect.categories, std::vector<uint32_t>{0});
  if (!CHECK_EQ(effect.components.size(), 1u)) return;

  const RecordingComponent& component = *effect.components[0];
  std::vector<int> fieldOrder;
  for (const FieldRecord& field : component.fields) fieldOrder.push_back(field.field);
  CHECK_EQ(fieldOrder, (std::vector<int>{7, 0, 1, 3, 8}));
  const FieldRecord* transport = component.FindField(AAX_kField_Transport);
  CHECK(transport && transport->kind == FieldRecord::Kind::MIDINode &&
        transport->midiType == AAX_eMIDINodeType_Transport && transport->name == "Transport" &&
        transport->mask == 0xFFFFu);
  const FieldRecord* privateData = component.FindField(AAX_kField_PrivateData);
  CHECK(privateData && privateData->kind == FieldRecord::Kind::PrivateData && privateData->size == 8);

  const ProcessProcRecord* proc = component.NativeProc();
  if (!CHECK(proc != nullptr)) return;
  CHECK(module.Contains(reinterpret_cast<const void*>(proc->proc)));
  CHECK(proc->properties == component.propertyMaps.at(0).get());
  CHECK_EQ(proc->properties->Value(AAX_eProperty_ManufacturerID), AAX_FourCC("DmMf"));
  CHECK_EQ(proc->properties->Value(AAX_eProperty_InputStemFormat), AAX_eStemFormat_Stereo);
  CHECK(!proc->properties->Has(AAX_eProperty_PlugInID_AudioSuite));
  CHECK(module.Contains(reinterpret_cast<const void*>(effect.Procedure(AAX_eProcID_EffectParameters))));
  CHECK(effect.Procedure(AAX_eProcID_EffectGUI) == nullptr);
  CHECK(services.Reports().empty());
}

// A declaration the host refuses makes the description fail: the result
// comes back from ACFRegisterPlugin unchanged, nothing is registered, the
// failure is reported, and the vendor and version are declared all the same.
void TestDescriptionFailures(Module& module) {
  struct Case {
    Op op;
    int occurrence;
    AAX_Result planted;   // what the host answers (objects: null)
    AAX_Result expected;  // what ACFRegisterPlugin returns
    bool describesOnward; // false when the description stops at once
  };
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
    Section(std::string("description failure at ") + OpName(c.op) + " #" + std::to_string(c.occurrence));
    RecordingHostServices services;
    RecordingCollection collection;
    collection.FailCall(c.op, c.occurrence, c.planted);
    CHECK_EQ(module.registerPlugin(&services, &collection), c.expected);
    CHECK(collection.effects.empty());
    CHECK_EQ(collection.Calls(Op::RegisterEffect), c.op == Op::RegisterEffect ? 1 : 0);
    const std::vector<RecordingHostServices::Report> reports = services.Reports();
    CHECK_EQ(reports.size(), c.describesOnward ? 1u : 0u);
    CHECK_EQ(collection.vendorNames.size(), c.describesOnward ? 1u : 0u);
    CHECK_EQ(collection.bundleVersions.size(), c.describesOnward ? 1u : 0u);
  }
}

void TestAssertReports(Module& module) {
  auto failingRegistration = [&module](AAX_IHostServices* lent) {
    RecordingCollection collection;
    collection.FailCall(Op::AddAudioOut, 0);
    return module.registerPlugin(lent, &collection);
  };

  Section("assert reports without services");
  RecordingHostServices startupServices;
  CHECK_EQ(failingRegistration(nullptr), AAX_ERROR_INVALID_ARGUMENT);
  CHECK(startupServices.Reports().empty());

  Section("assert reports after startup");
  CHECK_EQ(module.startup(&startupServices), AAX_SUCCESS);
  failingRegistration(nullptr);
  std::vector<RecordingHostServices::Report> reports = startupServices.Reports();
  if (CHECK_EQ(reports.size(), 1u)) {
    CHECK_EQ(reports[0].condition, std::string("err == AAX_SUCCESS"));
    CHECK_EQ(reports[0].flags, AAX_eAssertFlags_Report);
    CHECK(reports[0].line > 0);
    CHECK(EndsWith(reports[0].file, "dummy_module.cpp"));
  }

  Section("assert reports go to the services lent by the registration");
  RecordingHostServices registrationServices;
  failingRegistration(&registrationServices);
  CHECK_EQ(registrationServices.Reports().size(), 1u);
  CHECK_EQ(startupServices.Reports().size(), 1u);
  failingRegistration(nullptr);  // lent only for that call
  CHECK_EQ(registrationServices.Reports().size(), 1u);
  CHECK_EQ(startupServices.Reports().size(), 2u);

  Section("assert reports after shutdown");
  CHECK_EQ(module.shutdown(&startupServices), AAX_SUCCESS);
  failingRegistration(nullptr);
  CHECK_EQ(startupServices.Reports().size(), 2u);
}

void TestInstances(Module& module) {
  Section("instances");
  RecordingCollection collection;
  if (!CHECK_EQ(module.registerPlugin(nullptr, &collection), AAX_SUCCESS)) return;
  const RecordingEffect& effect = *collection.FindEffect(kEffectId)->effect;
  const RecordingComponent& component = *effect.components.at(0);
  CHECK_EQ(module.canUnloadNow(nullptr), AAX_SUCCESS);
  CHECK(CreateObject(effect, AAX_eProcID_EffectGUI) == nullptr);  // none registered
  {
    std::unique_ptr<AAX_IObject> object = CreateObject(effect, AAX_eProcID_EffectParameters);
    CHECK(object && object->AsEffectParameters() && !object->AsEffectGUI());
    CHECK_EQ(module.canUnloadNow(nullptr), AAX_ERROR_MODULE_IN_USE);
  }
  CHECK_EQ(module.canUnloadNow(nullptr), AAX_SUCCESS);

  {
    HostInstance instance;
    if (!CHECK_EQ(instance.Create(effect), AAX_SUCCESS)) return;
    AAX_IEffectParameters* parameters = instance.Parameters();
    CHECK_EQ(module.canUnloadNow(nullptr), AAX_ERROR_MODULE_IN_USE);
    CHECK_EQ(ParameterIds(*parameters), std::vector<std::string>{"1"});
    AAX_IParameter* gain = FindParameter(*parameters, "1");
    if (CHECK(gain != nullptr)) CHECK_EQ(gain->GetNormalizedDefaultValue(), 1.0);
    CHECK(FindParameter(*parameters, "2") == nullptr);
    // The host answers a value request by setting the value.
    CHECK_EQ(instance.controller.RequestParameterValue("1", 0.5), AAX_SUCCESS);
    double value = 0.0;
    CHECK_EQ(parameters->GetParameterNormalizedValue("1", &value), AAX_SUCCESS);
    CHECK_EQ(value, 0.5);

    Section("render");
    HostTransport transport;
    transport.sampleLocation = 48000;
    InstanceContext first, second;
    CHECK_EQ(first.Build(component, parameters, &transport, 128), AAX_SUCCESS);
    CHECK_EQ(second.Build(component, parameters, &transport, 128), AAX_SUCCESS);
    CHECK_EQ(first.InputChannels(), 2);
    CHECK_EQ(first.OutputChannels(), 2);
    void* stored = nullptr;
    std::memcpy(&stored, first.PrivateData(AAX_kField_PrivateData), sizeof stored);
    CHECK(stored == static_cast<void*>(parameters));
    CHECK(*static_cast<AAX_ITransport**>(first.Slot(AAX_kField_Transport)) == &transport);
    CHECK(first.Slot(2) == nullptr);

    const float sentinel = -777.0f;
    for (InstanceContext* context : {&first, &second}) {
      for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 128; ++i) context->Input(c)[i] = float(i + 1000 * c);
      context->FillOutputs(sentinel);
    }
    CHECK_EQ(RenderBatch(component.NativeProc()->proc, {&first, &second}, 64), AAX_SUCCESS);
    bool processed = true, tailUntouched = true;
    for (InstanceContext* context : {&first, &second})
      for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 128; ++i) {
          if (i < 64)
            processed &= context->Output(c)[i] == context->Input(c)[i] * 0.5f;
          else
            tailUntouched &= context->Output(c)[i] == sentinel;
        }
    CHECK(processed);
    CHECK(tailUntouched);

    std::unique_ptr<ChunkRecord> position;
    if (CHECK_EQ(ReadChunk(*parameters, kPositionChunk, &position), AAX_SUCCESS)) {
      int64_t location = 0;
      std::memcpy(&location, position->Data().data(), 8);
      CHECK_EQ(location, int64_t(48000));
    }

    // An instance whose private data holds no object is skipped.
    std::memset(first.PrivateData(AAX_kField_PrivateData), 0, 8);
    first.FillOutputs(sentinel);
    second.FillOutputs(sentinel);
    CHECK_EQ(RenderBatch(component.NativeProc()->proc, {&first, &second}, 32), AAX_SUCCESS);
    CHECK_EQ(first.Output(0)[0], sentinel);
    CHECK_EQ(second.Output(0)[1], second.Input(0)[1] * 0.5f);
    CHECK_EQ(RenderBatch(component.NativeProc()->proc, {&second}, 129), AAX_ERROR_INVALID_ARGUMENT);

    Section("chunks");
    int32_t chunks = 0;
    CHECK_EQ(parameters->GetNumberOfChunks(&chunks), AAX_SUCCESS);
    CHECK_EQ(chunks, 2);
    AAX_CTypeID id = 1;
    CHECK_EQ(parameters->GetChunkIDFromIndex(0, &id), AAX_SUCCESS);
    CHECK_EQ(id, kGainChunk);
    CHECK_EQ(parameters->GetChunkIDFromIndex(2, &id), AAX_ERROR_INVALID_CHUNK_INDEX);
    CHECK_EQ(id, 0u);

    std::unique_ptr<ChunkRecord> saved;
    if (CHECK_EQ(ReadChunk(*parameters, kGainChunk, &saved), AAX_SUCCESS)) {
      CHECK_EQ(saved->get()->fSize, 8);
      CHECK(saved->GuardIntact());
      double savedGain = 0.0;
      std::memcpy(&savedGain, saved->Data().data(), 8);
      CHECK_EQ(savedGain, 0.5);
    }
    CHECK_EQ(ReadChunk(*parameters, AAX_FourCC("none"), &saved), AAX_ERROR_INVALID_CHUNK_ID);
    CHECK(saved == nullptr);

    ChunkRecord small(4);
    CHECK_EQ(parameters->GetChunk(kGainChunk, small.get()), AAX_ERROR_INCORRECT_CHUNK_SIZE);
    CHECK(small.GuardIntact());

    ChunkRecord untouched(8);
    const std::vector<uint8_t> before = untouched.Bytes();
    CHECK_EQ(parameters->GetChunk(AAX_FourCC("none"), untouched.get()), AAX_ERROR_INVALID_CHUNK_ID);
    CHECK(untouched.Bytes() == before);

    const double quarter = 0.25;
    ChunkRecord restore = ChunkRecord::WithData(kGainChunk, &quarter, 8);
    AAX_CBoolean equal = 2;
    CHECK_EQ(parameters->CompareActiveChunk(restore.get(), &equal), AAX_SUCCESS);
    CHECK_EQ(equal, 0);
    int32_t changes = -1;
    CHECK_EQ(parameters->SetChunk(kGainChunk, restore.get()), AAX_SUCCESS);
    CHECK_EQ(parameters->GetNumberOfChanges(&changes), AAX_SUCCESS);
    CHECK_EQ(changes, 1);
    CHECK_EQ(parameters->GetParameterNormalizedValue("1", &value), AAX_SUCCESS);
    CHECK_EQ(value, 0.25);
    CHECK_EQ(parameters->CompareActiveChunk(restore.get(), &equal), AAX_SUCCESS);
    CHECK_EQ(equal, 1);
  }  // context blocks go first, then the instance

  Section("release");
  CHECK_EQ(module.canUnloadNow(nullptr), AAX_SUCCESS);
}

// The host's own refusals, which tests of real modules rely on.
void TestHostRefusals() {
  Section("host refusals");
  RecordingCollection collection;
  AAX_IEffectDescriptor* effect = collection.CreateEffectDescriptor();
  AAX_IComponentDescriptor* component = effect->NewComponentDescriptor();
  AAX_IComponentDescriptor* other = effect->NewComponentDescriptor();
  CHECK_EQ(component->AddPrivateData(8, 8, 0), AAX_SUCCESS);
  CHECK_EQ(component->AddAudioIn(8), AAX_ERROR_INVALID_FIELD_INDEX);
  CHECK_EQ(component->AddAudioIn(64), AAX_ERROR_INVALID_FIELD_INDEX);
  CHECK_EQ(component->AddPrivateData(4, 0, 0), AAX_ERROR_INVALID_ARGUMENT);
  CHECK_EQ(component->AddAuxOutputStem(0, AAX_eStemFormat_Mono, "Aux"), AAX_SUCCESS);
  AAX_IPropertyMap* foreign = other->NewPropertyMap();
  CHECK_EQ(component->AddProcessProc_Native([](void* const*, const void*) {}, foreign, nullptr, nullptr,
                                            nullptr),
           AAX_ERROR_INVALID_ARGUMENT);
  CHECK_EQ(effect->AddComponent(component), AAX_SUCCESS);
  CHECK_EQ(effect->AddComponent(component), AAX_ERROR_INVALID_ARGUMENT);
  CHECK_EQ(collection.RegisterEffect("x", effect), AAX_SUCCESS);
  CHECK_EQ(collection.RegisterEffect("x", effect), AAX_ERROR_DUPLICATE_EFFECT_ID);
  CHECK_EQ(collection.Log().at(4), std::string("AddAudioIn(8) -> -20025"));

  Section("chunk record guard");
  ChunkRecord record(4);
  CHECK_EQ(record.get()->fSize, 4);
  CHECK(record.GuardIntact());
  record.get()->fSize = 5;
  CHECK(record.Data().empty());
  AAX_ChunkData(record.get())[4] = 0;  // one byte past the room given
  CHECK(!record.GuardIntact());

  Section("host window");
  HostWindow window;
  CHECK(window.Handle() != nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : DefaultModulePath();
  TestHostRefusals();
  Module module;
  Section("load");
  if (CHECK(module.Load(path))) {
    TestExports(module);
    TestRegistration(module);
    TestDescriptionFailures(module);
    TestAssertReports(module);
    TestInstances(module);
  } else {
    std::printf("%s\n", module.Error().c_str());
  }
  return aaxhost::check::Finish();
}
