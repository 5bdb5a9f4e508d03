// The recording description side of the test host.
#include "aaxhost/AAXHost.h"

#include <cstdio>
#include <string>

namespace aaxhost {

namespace {

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", unsigned(value));
  return text;
}

std::string Quote(const char* text) { return text ? std::string("\"") + text + "\"" : "null"; }

// Field sets only the kind and the context slot; callers fill the members that belong to a kind,
// such as the MIDI type or meter ids, after this returns.
FieldRecord Field(FieldRecord::Kind kind, AAX_CFieldIndex field) {
  FieldRecord record;
  record.kind = kind;
  record.field = field;
  return record;
}

}  // namespace

// OpName finds a name by the enumerator's position in kNames, so the array has to list names in
// the same order as Op; an out-of-range value gives "?".
const char* OpName(Op op) {
  static const char* const kNames[] = {
      "CreateEffectDescriptor", "RegisterEffect",   "SetVendorName",        "AppendPackageName",
      "SetBundleVersion",       "NewComponentDescriptor", "AddComponent",   "AppendEffectName",
      "AppendCategory",         "RegisterProcedure", "AddAudioIn",          "AddAudioOut",
      "AddAudioBufferLength",   "AddMIDINode",      "AddPrivateData",       "AddMeters",
      "AddAuxOutputStem",       "NewPropertyMap",   "AddProcessProc_Native", "AddProperty"};
  // This catches a difference in count between kNames and Op, but not two names listed in the
  // wrong order.
  static_assert(sizeof kNames / sizeof kNames[0] == size_t(Op::Count), "one name per operation");
  return int(op) >= 0 && op < Op::Count ? kNames[int(op)] : "?";
}

// --- Recorder --------------------------------------------------------------

Recorder::Recorder() {
  // Every per-operation counter starts at zero, so the first call of each operation is occurrence
  // 0 for FailCall.
  for (int& count : mCounts) count = 0;
}

// Rules are kept in the order added, and Enter returns the first one that matches. A negative
// occurrence fails every call of the operation; otherwise only the call with that zero-based
// number fails. For example, FailCall(Op::AddMeters, 1, e) lets the first AddMeters pass and fails
// the second.
void Recorder::FailCall(Op op, int occurrence, AAX_Result result) {
  mRules.push_back({op, occurrence, result});
}

AAX_Result Recorder::Enter(Op op) {
  // The counter goes up before the rules are checked, so calls that fail, by a rule or later by an
  // argument check, still use up an occurrence number.
  const int call = mCounts[int(op)]++;
  for (const Rule& rule : mRules)
    if (rule.op == op && (rule.occurrence < 0 || rule.occurrence == call)) return rule.result;
  return AAX_SUCCESS;
}

// A line reads like "AddAudioIn(3)" on success; on failure the result is added as a decimal
// number, as in "AddAudioIn(3) -> -N".
void Recorder::Log(Op op, const std::string& args, AAX_Result result) {
  std::string line = std::string(OpName(op)) + "(" + args + ")";
  if (result != AAX_SUCCESS) line += " -> " + std::to_string(result);
  mLines.push_back(line);
}

// --- Property map ----------------------------------------------------------

AAX_Result RecordingPropertyMap::AddProperty(AAX_CPropertyID id, AAX_CPropertyValue value) {
  // An injected failure stops the entry, but the call is logged in either case; only a successful
  // call is stored.
  const AAX_Result result = mRecorder->Enter(Op::AddProperty);
  mRecorder->Log(Op::AddProperty, std::to_string(id) + ", " + Hex(value), result);
  // Duplicate ids are allowed and are all kept in call order; Value settles which one counts.
  if (result == AAX_SUCCESS) entries.push_back({id, value});
  return result;
}

// A null value pointer only asks whether the id exists. When the id is missing, *value is left as
// it was and 0 is returned.
AAX_CBoolean RecordingPropertyMap::GetProperty(AAX_CPropertyID id, AAX_CPropertyValue* value) const {
  if (!Has(id)) return 0;
  if (value) *value = Value(id);
  return 1;
}

bool RecordingPropertyMap::Has(AAX_CPropertyID id) const {
  for (const PropertyRecord& entry : entries)
    if (entry.id == id) return true;
  return false;
}

AAX_CPropertyValue RecordingPropertyMap::Value(AAX_CPropertyID id, AAX_CPropertyValue fallback) const {
  // The last entry of an id counts, as a later declaration overrides an earlier one.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    if (it->id == id) return it->value;
  // The fallback is returned only when the id was never added.
  return fallback;
}

// --- Component -------------------------------------------------------------

AAX_Result RecordingComponent::CheckField(AAX_CFieldIndex field) const {
  // The range is checked first, so a negative slot or one above AAX_kMaxFieldIndex is refused
  // before any search for duplicates.
  if (field < 0 || field > AAX_kMaxFieldIndex) return AAX_ERROR_INVALID_FIELD_INDEX;
  if (FindField(field)) return AAX_ERROR_INVALID_FIELD_INDEX;  // one declaration per slot
  return AAX_SUCCESS;
}

// Shared path for every slot-taking field. Errors are checked in a fixed order and the first one
// wins: an injected failure from Enter, then a bad or reused slot, then the caller's own refusal.
// The call is logged with the final result, and the record is kept only on success. For example, a
// second AddAudioIn(2) logs "AddAudioIn(2) -> code", and fields still holds one record for slot 2.
AAX_Result RecordingComponent::AddField(Op op, FieldRecord record, AAX_Result refusal,
                                        const std::string& args) {
  AAX_Result result = mRecorder->Enter(op);
  if (result == AAX_SUCCESS) result = CheckField(record.field);
  if (result == AAX_SUCCESS) result = refusal;
  mRecorder->Log(op, args, result);
  if (result == AAX_SUCCESS) fields.push_back(std::move(record));
  return result;
}

AAX_Result RecordingComponent::AddAudioIn(AAX_CFieldIndex field) {
  // Audio inputs take no arguments besides the slot, so no refusal is passed.
  return AddField(Op::AddAudioIn, Field(FieldRecord::Kind::AudioIn, field), AAX_SUCCESS,
                  std::to_string(field));
}

AAX_Result RecordingComponent::AddAudioOut(AAX_CFieldIndex field) {
  return AddField(Op::AddAudioOut, Field(FieldRecord::Kind::AudioOut, field), AAX_SUCCESS,
                  std::to_string(field));
}

AAX_Result RecordingComponent::AddAudioBufferLength(AAX_CFieldIndex field) {
  return AddField(Op::AddAudioBufferLength, Field(FieldRecord::Kind::BufferLength, field), AAX_SUCCESS,
                  std::to_string(field));
}

AAX_Result RecordingComponent::AddMIDINode(AAX_CFieldIndex field, AAX_EMIDINodeType type,
                                           const char* name, uint32_t mask) {
  FieldRecord record = Field(FieldRecord::Kind::MIDINode, field);
  record.midiType = type;
  // A null name is stored as empty so the record always holds a string, even though the call will
  // be refused below and the record dropped.
  record.name = name ? name : "";
  record.mask = mask;
  AAX_Result refusal = AAX_SUCCESS;
  // A null name is checked before the type, so a call with both faults reports
  // AAX_ERROR_NULL_OBJECT. The type must lie between LocalInput and Transport inclusive.
  if (!name)
    refusal = AAX_ERROR_NULL_OBJECT;
  else if (type < AAX_eMIDINodeType_LocalInput || type > AAX_eMIDINodeType_Transport)
    refusal = AAX_ERROR_INVALID_ARGUMENT;
  return AddField(Op::AddMIDINode, std::move(record), refusal,
                  std::to_string(field) + ", " + std::to_string(int(type)) + ", " + Quote(name) +
                      ", " + Hex(mask));
}

AAX_Result RecordingComponent::AddPrivateData(AAX_CFieldIndex field, int32_t size, uint32_t options) {
  FieldRecord record = Field(FieldRecord::Kind::PrivateData, field);
  record.size = size;
  record.options = options;
  // Zero or a negative size is refused as an invalid argument; options are logged as a decimal
  // number, not in hex.
  return AddField(Op::AddPrivateData, std::move(record), size > 0 ? AAX_SUCCESS : AAX_ERROR_INVALID_ARGUMENT,
                  std::to_string(field) + ", " + std::to_string(size) + ", " + std::to_string(options));
}

AAX_Result RecordingComponent::AddMeters(AAX_CFieldIndex field, const AAX_CTypeID* ids, uint32_t count) {
  FieldRecord record = Field(FieldRecord::Kind::Meters, field);
  AAX_Result refusal = AAX_SUCCESS;
  // The count is checked before the pointer, so (nullptr, 0) reports an invalid argument, not a
  // null object. The ids are copied only when both are valid.
  if (count == 0)
    refusal = AAX_ERROR_INVALID_ARGUMENT;
  else if (!ids)
    refusal = AAX_ERROR_NULL_OBJECT;
  else
    record.meterIds.assign(ids, ids + count);
  // The log shows the slot and the count but not the meter ids themselves.
  return AddField(Op::AddMeters, std::move(record), refusal,
                  std::to_string(field) + ", " + std::to_string(count));
}

AAX_Result RecordingComponent::AddAuxOutputStem(AAX_CFieldIndex field, AAX_EStemFormat format,
                                                const char* name) {
  AAX_Result result = mRecorder->Enter(Op::AddAuxOutputStem);
  // An auxiliary output takes no context slot, so only the range is checked.
  if (result == AAX_SUCCESS && (field < 0 || field > AAX_kMaxFieldIndex))
    result = AAX_ERROR_INVALID_FIELD_INDEX;
  // A null name is checked only after the range, so a bad slot hides a null name.
  if (result == AAX_SUCCESS && !name) result = AAX_ERROR_NULL_OBJECT;
  mRecorder->Log(Op::AddAuxOutputStem, std::to_string(field) + ", " + Hex(format) + ", " + Quote(name),
                 result);
  if (result == AAX_SUCCESS) auxOutputs.push_back({field, format, name});
  return result;
}

// The component owns each map through a unique_ptr, so the pointer it returns keeps its address
// while the vector grows. An injected failure returns nullptr and creates no map.
AAX_IPropertyMap* RecordingComponent::NewPropertyMap() {
  const AAX_Result result = mRecorder->Enter(Op::NewPropertyMap);
  mRecorder->Log(Op::NewPropertyMap, "", result);
  if (result != AAX_SUCCESS) return nullptr;
  propertyMaps.push_back(std::make_unique<RecordingPropertyMap>(mRecorder));
  return propertyMaps.back().get();
}

AAX_Result RecordingComponent::AddProcessProc_Native(AAX_CProcessProc proc, AAX_IPropertyMap* properties,
                                                     AAX_CInstanceInitProc initProc,
                                                     AAX_CBackgroundProc backgroundProc,
                                                     AAX_CSelector* selectorOut) {
  AAX_Result result = mRecorder->Enter(Op::AddProcessProc);
  RecordingPropertyMap* map = nullptr;
  // The map is looked up by address among this component's own maps before any check, so the log
  // can show its entry count even when the call fails.
  for (const auto& made : propertyMaps)
    if (made.get() == properties) map = made.get();
  // Null pointers are checked before ownership, so a null map reports AAX_ERROR_NULL_OBJECT, while
  // a non-null map from elsewhere reports AAX_ERROR_INVALID_ARGUMENT.
  if (result == AAX_SUCCESS && (!proc || !properties)) result = AAX_ERROR_NULL_OBJECT;
  if (result == AAX_SUCCESS && !map) result = AAX_ERROR_INVALID_ARGUMENT;  // not one of ours
  // The log records only whether each pointer is set, plus the map's entry count at the time of
  // the call, for example "proc, map 2, init, null, selector".
  std::string args = std::string(proc ? "proc" : "null") + ", " +
                     (map ? "map " + std::to_string(map->entries.size()) : std::string("null")) + ", " +
                     (initProc ? "init" : "null") + ", " + (backgroundProc ? "background" : "null") +
                     ", " + (selectorOut ? "selector" : "null");
  mRecorder->Log(Op::AddProcessProc, args, result);
  // A failed call leaves *selectorOut untouched and takes no selector from the recorder, so the
  // selectors handed out stay consecutive over successful calls only.
  if (result != AAX_SUCCESS) return result;
  const AAX_CSelector selector = mRecorder->NextSelector();
  processProcs.push_back({proc, map, initProc, backgroundProc, selector});
  if (selectorOut) *selectorOut = selector;
  return AAX_SUCCESS;
}

const FieldRecord* RecordingComponent::FindField(AAX_CFieldIndex field) const {
  for (const FieldRecord& record : fields)
    if (record.field == field) return &record;
  return nullptr;
}

const ProcessProcRecord* RecordingComponent::NativeProc() const {
  // Only the first process procedure registered is returned; later ones are recorded but never
  // returned here.
  return processProcs.empty() ? nullptr : &processProcs.front();
}

// --- Effect ----------------------------------------------------------------

AAX_IComponentDescriptor* RecordingEffect::NewComponentDescriptor() {
  // The effect passes its recorder pointer on to each component it makes, so calls at every level
  // are counted and logged in one shared sequence.
  const AAX_Result result = mRecorder->Enter(Op::NewComponentDescriptor);
  mRecorder->Log(Op::NewComponentDescriptor, "", result);
  if (result != AAX_SUCCESS) return nullptr;
  madeComponents.push_back(std::make_unique<RecordingComponent>(mRecorder));
  return madeComponents.back().get();
}

AAX_Result RecordingEffect::AddComponent(AAX_IComponentDescriptor* component) {
  AAX_Result result = mRecorder->Enter(Op::AddComponent);
  RecordingComponent* ours = nullptr;
  int index = -1;
  // The search runs even after an injected failure, so that the log can name the component by its
  // creation index.
  for (size_t i = 0; i < madeComponents.size(); ++i)
    if (madeComponents[i].get() == component) {
      ours = madeComponents[i].get();
      index = int(i);
    }
  // The checks run in order: null, then not made by this effect, then already added.
  if (result == AAX_SUCCESS && !component) result = AAX_ERROR_NULL_OBJECT;
  if (result == AAX_SUCCESS && !ours) result = AAX_ERROR_INVALID_ARGUMENT;
  for (RecordingComponent* added : components)
    if (result == AAX_SUCCESS && added == ours) result = AAX_ERROR_INVALID_ARGUMENT;  // added twice
  // The log names a component by its creation index, not by the order it was added: "component 0"
  // is the first one made, and a foreign pointer logs as "component -1".
  mRecorder->Log(Op::AddComponent, component ? "component " + std::to_string(index) : "null", result);
  if (result == AAX_SUCCESS) components.push_back(ours);
  return result;
}

AAX_Result RecordingEffect::AppendEffectName(const char* name) {
  AAX_Result result = mRecorder->Enter(Op::AppendEffectName);
  if (result == AAX_SUCCESS && !name) result = AAX_ERROR_NULL_OBJECT;
  mRecorder->Log(Op::AppendEffectName, Quote(name), result);
  // Names are appended, so several calls give several names in call order.
  if (result == AAX_SUCCESS) names.push_back(name);
  return result;
}

AAX_Result RecordingEffect::AppendCategory(uint32_t categoryBits) {
  const AAX_Result result = mRecorder->Enter(Op::AppendCategory);
  mRecorder->Log(Op::AppendCategory, Hex(categoryBits), result);
  // A category has no checks; each successful call is recorded, duplicates included.
  if (result == AAX_SUCCESS) categories.push_back(categoryBits);
  return result;
}

AAX_Result RecordingEffect::RegisterProcedure(AAX_CCreateObjectProc proc, AAX_CProcID procId) {
  AAX_Result result = mRecorder->Enter(Op::RegisterProcedure);
  // A null procedure is checked before the id, so a null procedure with a used id reports
  // AAX_ERROR_NULL_OBJECT.
  if (result == AAX_SUCCESS && !proc) result = AAX_ERROR_NULL_OBJECT;
  if (result == AAX_SUCCESS && Procedure(procId)) result = AAX_ERROR_INVALID_ARGUMENT;  // id taken
  mRecorder->Log(Op::RegisterProcedure, std::string(proc ? "proc" : "null") + ", " + std::to_string(procId),
                 result);
  if (result == AAX_SUCCESS) procedures.push_back({proc, procId});
  return result;
}

// RegisterProcedure refuses ids that are already used, so at most one record matches; nullptr
// means the id was never registered.
AAX_CCreateObjectProc RecordingEffect::Procedure(AAX_CProcID procId) const {
  for (const ProcedureRecord& record : procedures)
    if (record.id == procId) return record.proc;
  return nullptr;
}

// --- Collection ------------------------------------------------------------

AAX_IEffectDescriptor* RecordingCollection::CreateEffectDescriptor() {
  // The collection owns both the recorder and every effect it makes, and each effect gets the
  // recorder's address, so one Recorder sees every call from the whole description.
  const AAX_Result result = recorder.Enter(Op::CreateEffectDescriptor);
  recorder.Log(Op::CreateEffectDescriptor, "", result);
  if (result != AAX_SUCCESS) return nullptr;
  madeEffects.push_back(std::make_unique<RecordingEffect>(&recorder));
  return madeEffects.back().get();
}

AAX_Result RecordingCollection::RegisterEffect(const char* effectId, AAX_IEffectDescriptor* effect) {
  AAX_Result result = recorder.Enter(Op::RegisterEffect);
  RecordingEffect* ours = nullptr;
  for (const auto& made : madeEffects)
    if (made.get() == effect) ours = made.get();
  // A null id sets a failure here, so the check on the next line never dereferences it, thanks to
  // short-circuit evaluation.
  if (result == AAX_SUCCESS && (!effectId || !effect)) result = AAX_ERROR_NULL_OBJECT;
  // An empty id counts as an invalid argument, the same as an effect not made by this collection.
  if (result == AAX_SUCCESS && (!ours || !*effectId)) result = AAX_ERROR_INVALID_ARGUMENT;
  // A duplicate id is the last check, so it is reported only for calls that are otherwise valid.
  if (result == AAX_SUCCESS && FindEffect(effectId)) result = AAX_ERROR_DUPLICATE_EFFECT_ID;
  recorder.Log(Op::RegisterEffect, Quote(effectId) + ", " + (effect ? "effect" : "null"), result);
  if (result == AAX_SUCCESS) effects.push_back({effectId, ours});
  return result;
}

AAX_Result RecordingCollection::SetVendorName(const char* name) {
  AAX_Result result = recorder.Enter(Op::SetVendorName);
  if (result == AAX_SUCCESS && !name) result = AAX_ERROR_NULL_OBJECT;
  recorder.Log(Op::SetVendorName, Quote(name), result);
  // Each call appends rather than replaces, so repeated calls keep every vendor name in order.
  if (result == AAX_SUCCESS) vendorNames.push_back(name);
  return result;
}

AAX_Result RecordingCollection::AppendPackageName(const char* name) {
  AAX_Result result = recorder.Enter(Op::AppendPackageName);
  if (result == AAX_SUCCESS && !name) result = AAX_ERROR_NULL_OBJECT;
  recorder.Log(Op::AppendPackageName, Quote(name), result);
  if (result == AAX_SUCCESS) packageNames.push_back(name);
  return result;
}

AAX_Result RecordingCollection::SetBundleVersion(uint32_t version) {
  const AAX_Result result = recorder.Enter(Op::SetBundleVersion);
  recorder.Log(Op::SetBundleVersion, Hex(version), result);
  // Like the names, every bundle version set is kept in call order.
  if (result == AAX_SUCCESS) bundleVersions.push_back(version);
  return result;
}

const RegisteredEffect* RecordingCollection::FindEffect(const std::string& id) const {
  // The id must match exactly; the comparison is byte for byte, with no change of case.
  for (const RegisteredEffect& effect : effects)
    if (effect.id == id) return &effect;
  return nullptr;
}

}  // namespace aaxhost
