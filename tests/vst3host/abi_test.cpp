// Binary-interface checks of the VST3 layer: interface ids against the published bytes,
// vtable slot positions, result codes and constants, and the text helpers.
// Record sizes and offsets are checked by static_asserts in the headers.
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include "vst3sdk/vst3.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Formats the 16 bytes at id as uppercase hex pairs separated by single spaces, the same form as
// the table strings. For example, byte 0xC0 becomes digits[12] and then digits[0], which gives
// "C0". Exactly 16 bytes are read, so id must point at a full interface id.
std::string hexBytes(const char* id) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (int i = 0; i < 16; ++i) {
    // The cast to unsigned char keeps bytes of 0x80 and above in the range 0..255. The shift then
    // yields a digit index of 0..15 rather than a negative one where char is signed.
    const auto b = static_cast<unsigned char>(id[i]);
    // A space goes before every byte but the first, so 16 bytes give 47 characters with no
    // trailing space.
    if (i) s += ' ';
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Vtable slot of a virtual member function. With the Itanium C++ ABI (GCC, mingw-w64) a
// pointer to a virtual member holds 1 + the byte offset of its vtable entry.
template <class C, class F>
long slotOf(F C::*pmf) {
  // Rep mirrors the two-word member-pointer layout: the function word first, then the
  // this-adjustment.
  struct Rep {
    uintptr_t ptr;
    ptrdiff_t adj;
  } rep;
  // If member pointers are not two words on this compiler, the file fails to build instead of
  // reading the wrong bytes.
  static_assert(sizeof(pmf) == sizeof(Rep), "Itanium member pointer");
  std::memcpy(&rep, &pmf, sizeof rep);
  // A clear low bit means the word holds a plain function address, so the member is not virtual.
  // The -1 returned here can never match a published slot.
  if ((rep.ptr & 1) == 0) return -1;
  // Example on 64-bit: release sits 16 bytes into the vtable, so ptr is 17, and (17 - 1) / 8 gives
  // slot 2.
  return static_cast<long>((rep.ptr - 1) / sizeof(void*));
}

}  // namespace

// Each id is compared in the byte order it has in memory on Windows, which is the order a host
// compares when it calls queryInterface.
TEST(Vst3Abi, InterfaceIdsMatchThePublishedWindowsBytes) {
  struct Row {
    const char* name;
    const char* id;
    const char* bytes;
  };
  // The name field only labels the failure message; id and bytes are what get compared.
  const Row rows[] = {
      {"FUnknown", FUnknown::iid, "00 00 00 00 00 00 00 00 C0 00 00 00 00 00 00 46"},
      {"IPluginBase", IPluginBase::iid, "DB 8D 88 22 6E 15 AE 45 83 58 B3 48 08 19 06 25"},
      {"IPluginFactory", IPluginFactory::iid, "1C 81 4D 7A 11 52 1F 4A AE D9 D2 EE 0B 43 BF 9F"},
      {"IPluginFactory2", IPluginFactory2::iid, "50 B6 07 00 4B F2 0B 4C A4 64 ED B9 F0 0B 2A BB"},
      {"IPluginFactory3", IPluginFactory3::iid, "AB A2 55 45 23 C1 57 4E 9B 12 29 10 36 87 89 31"},
      {"IComponent", IComponent::iid, "31 FF 31 E8 D5 F2 01 43 92 8E BB EE 25 69 78 02"},
      {"IAudioProcessor", IAudioProcessor::iid, "99 3F 04 42 DA B7 3C 45 A5 69 E7 9D 9A AE C3 3D"},
      {"IProcessContextRequirements", IProcessContextRequirements::iid,
       "03 43 65 2A 76 EF 3D 4E 95 B5 FE 83 73 0E F6 D0"},
      {"IAudioPresentationLatency", IAudioPresentationLatency::iid, "78 CE 9E 30 7D EB AE 4F 8B 22 25 D9 09 FD 08 B6"},
      {"IEditController", IEditController::iid, "E3 BB D7 DC 42 77 8D 44 A8 74 AA CC 97 9C 75 9E"},
      {"IEditController2", IEditController2::iid, "59 FE 4E 7F 20 F3 67 49 AC 27 A3 AE AF B6 30 38"},
      {"IComponentHandler", IComponentHandler::iid, "A3 BE A0 93 D0 0B DB 45 8E 89 0B 0C C1 E4 6A C6"},
      {"IComponentHandler2", IComponentHandler2::iid, "B3 B4 40 F0 60 A3 EC 45 AB CD C0 45 B4 D5 A2 CC"},
      {"IUnitInfo", IUnitInfo::iid, "B5 D6 4B 3D 3A 91 D2 4F A8 86 E7 68 A5 EB 92 C1"},
      {"IUnitHandler", IUnitHandler::iid, "F8 47 51 4B 54 46 6B 48 8D AB 30 BA 16 3A 3C 56"},
      {"IMidiMapping", IMidiMapping::iid, "F7 F9 0F DF B7 49 69 46 B6 3A B7 32 7A DB F5 E5"},
      {"IConnectionPoint", IConnectionPoint::iid, "6F 15 A4 70 6E 6E 26 40 98 91 48 BF AA 60 D8 D1"},
      {"IBStream", IBStream::iid, "A2 6E BF C3 99 30 52 47 9B 6B F9 90 1E E3 3E 9B"},
      {"ISizeableStream", ISizeableStream::iid, "9E 54 F9 04 2F E0 6E 4E 87 E8 6A 87 47 F4 E1 7F"},
      {"IParameterChanges", IParameterChanges::iid, "63 96 77 A4 B6 0B 56 4A B4 43 84 A8 46 6F EB 9D"},
      {"IParamValueQueue", IParamValueQueue::iid, "18 3A 26 01 07 ED 6F 4F 98 C9 D3 56 46 86 F9 BA"},
      {"IEventList", IEventList::iid, "14 42 2C 3A 63 34 FE 49 B2 C4 F3 97 B9 69 5A 44"},
      {"IPlugView", IPlugView::iid, "07 25 C3 5B 60 D0 EA 49 A6 15 1B 52 2B 75 5B 29"},
      {"IPlugFrame", IPlugFrame::iid, "01 AF 7F 36 A9 AF 93 46 8D 4D A2 A0 ED 08 82 A3"},
      {"IPlugViewContentScaleSupport", IPlugViewContentScaleSupport::iid,
       "90 96 ED 65 C4 8A 25 45 8A AD EF 7A 72 EA 70 3F"},
      {"IParameterFinder", IParameterFinder::iid, "02 83 61 0F 5D 21 87 45 A5 12 07 3C 77 B9 D3 83"},
      {"IHostApplication", IHostApplication::iid, "CC 95 E5 58 2D DB 69 49 8B 6A AF 8C 36 A6 64 E5"},
      {"IAttributeList", IAttributeList::iid, "EB 0A 5F 1E 7F CC 33 45 A2 54 40 11 38 AD 5E E4"},
      {"IMessage", IMessage::iid, "3B 03 6F 93 C0 C6 DB 47 BB 08 82 F8 13 C1 E6 13"},
      {"IStreamAttributes", IStreamAttributes::iid, "FC 2F CE D6 AF EF 8C 4B 9E 74 F1 BB 12 DA 44 B4"},
      {"IEditControllerHostEditing", IEditControllerHostEditing::iid,
       "08 12 27 C1 59 70 98 40 B9 DD 34 B3 6B B0 19 5E"},
  };
  // EXPECT rather than ASSERT, so every wrong id in the table is reported, not just the first.
  for (const Row& r : rows) {
    EXPECT_EQ(hexBytes(r.id), r.bytes) << r.name;
  }
}

// The four words here are IComponent's id. Its Windows bytes begin 31 FF 31 E8 D5 F2 01 43 92 8E.
// The first word is stored little-endian, the two halves of the second word each little-endian,
// and the last two words in written order.
TEST(Vst3Abi, FUIDKeepsTheWordAndByteFormsApart) {
  const FUID id = FUID::fromWords(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
  EXPECT_TRUE(iidEqual(id.data(), IComponent::iid));
  // word() gives the words back exactly as passed, whatever reordering data() applies to the
  // bytes.
  EXPECT_EQ(id.word(0), 0xE831FF31u);
  EXPECT_EQ(id.word(1), 0xF2D54301u);
  EXPECT_EQ(id.word(2), 0x928EBBEEu);
  EXPECT_EQ(id.word(3), 0x25697802u);
  // 32 hex digits plus the terminating zero.
  char text[33];
  id.toString(text);
  // toString prints the word form, E831FF31..., not the memory bytes 31FF31E8....
  EXPECT_EQ(std::string(text), std::string("E831FF31F2D54301928EBBEE25697802"));
  // Building from the byte form must give back an id equal to the one built from words.
  EXPECT_TRUE(FUID::fromTUID(IComponent::iid) == id);
  EXPECT_TRUE(!FUID().isValid());
  // A null id must compare unequal rather than match or be read.
  EXPECT_TRUE(!iidEqual(IComponent::iid, nullptr));
}

// Derived interfaces continue numbering after their bases. FUnknown takes slots 0 to 2 and
// IPluginBase adds 3 and 4, so IComponent's own methods begin at 5.
TEST(Vst3Abi, VtableSlotsFollowThePublishedOrder) {
  struct Row {
    const char* name;
    long slot;
    long expected;
  };
// Stringizing gives each row a label such as "IComponent::setActive" for the failure message.
#define SLOT(C, m, n) {#C "::" #m, slotOf(&C::m), n}
  const Row rows[] = {
      SLOT(FUnknown, queryInterface, 0), SLOT(FUnknown, addRef, 1), SLOT(FUnknown, release, 2),
      SLOT(IPluginBase, initialize, 3), SLOT(IPluginBase, terminate, 4),
      SLOT(IPluginFactory, getFactoryInfo, 3), SLOT(IPluginFactory, countClasses, 4),
      SLOT(IPluginFactory, getClassInfo, 5), SLOT(IPluginFactory, createInstance, 6),
      SLOT(IPluginFactory2, getClassInfo2, 7), SLOT(IPluginFactory3, getClassInfoUnicode, 8),
      SLOT(IPluginFactory3, setHostContext, 9),
      SLOT(IComponent, getControllerClassId, 5), SLOT(IComponent, setIoMode, 6), SLOT(IComponent, getBusCount, 7),
      SLOT(IComponent, getBusInfo, 8), SLOT(IComponent, getRoutingInfo, 9), SLOT(IComponent, activateBus, 10),
      SLOT(IComponent, setActive, 11), SLOT(IComponent, setState, 12), SLOT(IComponent, getState, 13),
      SLOT(IAudioProcessor, setBusArrangements, 3), SLOT(IAudioProcessor, getBusArrangement, 4),
      SLOT(IAudioProcessor, canProcessSampleSize, 5), SLOT(IAudioProcessor, getLatencySamples, 6),
      SLOT(IAudioProcessor, setupProcessing, 7), SLOT(IAudioProcessor, setProcessing, 8),
      SLOT(IAudioProcessor, process, 9), SLOT(IAudioProcessor, getTailSamples, 10),
      SLOT(IProcessContextRequirements, getProcessContextRequirements, 3),
      SLOT(IAudioPresentationLatency, setAudioPresentationLatencySamples, 3),
      SLOT(IEditController, setComponentState, 5), SLOT(IEditController, setControllerState, 6),
      SLOT(IEditController, getControllerState, 7), SLOT(IEditController, getParameterCount, 8),
      SLOT(IEditController, getParameterInfo, 9), SLOT(IEditController, getParamStringByValue, 10),
      SLOT(IEditController, getParamValueByString, 11), SLOT(IEditController, normalizedParamToPlain, 12),
      SLOT(IEditController, plainParamToNormalized, 13), SLOT(IEditController, getParamNormalized, 14),
      SLOT(IEditController, setParamNormalized, 15), SLOT(IEditController, setComponentHandler, 16),
      SLOT(IEditController, createView, 17),
      SLOT(IEditController2, setKnobMode, 3), SLOT(IEditController2, openHelp, 4),
      SLOT(IEditController2, openAboutBox, 5),
      SLOT(IComponentHandler, beginEdit, 3), SLOT(IComponentHandler, performEdit, 4),
      SLOT(IComponentHandler, endEdit, 5), SLOT(IComponentHandler, restartComponent, 6),
      SLOT(IComponentHandler2, setDirty, 3), SLOT(IComponentHandler2, requestOpenEditor, 4),
      SLOT(IComponentHandler2, startGroupEdit, 5), SLOT(IComponentHandler2, finishGroupEdit, 6),
      SLOT(IUnitInfo, getUnitCount, 3), SLOT(IUnitInfo, getUnitInfo, 4), SLOT(IUnitInfo, getProgramListCount, 5),
      SLOT(IUnitInfo, getProgramListInfo, 6), SLOT(IUnitInfo, getProgramName, 7), SLOT(IUnitInfo, getProgramInfo, 8),
      SLOT(IUnitInfo, hasProgramPitchNames, 9), SLOT(IUnitInfo, getProgramPitchName, 10),
      SLOT(IUnitInfo, getSelectedUnit, 11), SLOT(IUnitInfo, selectUnit, 12), SLOT(IUnitInfo, getUnitByBus, 13),
      SLOT(IUnitInfo, setUnitProgramData, 14),
      SLOT(IUnitHandler, notifyUnitSelection, 3), SLOT(IUnitHandler, notifyProgramListChange, 4),
      SLOT(IMidiMapping, getMidiControllerAssignment, 3),
      SLOT(IConnectionPoint, connect, 3), SLOT(IConnectionPoint, disconnect, 4), SLOT(IConnectionPoint, notify, 5),
      SLOT(IMessage, getMessageID, 3), SLOT(IMessage, setMessageID, 4), SLOT(IMessage, getAttributes, 5),
      SLOT(IAttributeList, setInt, 3), SLOT(IAttributeList, getInt, 4), SLOT(IAttributeList, setFloat, 5),
      SLOT(IAttributeList, getFloat, 6), SLOT(IAttributeList, setString, 7), SLOT(IAttributeList, getString, 8),
      SLOT(IAttributeList, setBinary, 9), SLOT(IAttributeList, getBinary, 10),
      SLOT(IStreamAttributes, getFileName, 3), SLOT(IStreamAttributes, getAttributes, 4),
      SLOT(IBStream, read, 3), SLOT(IBStream, write, 4), SLOT(IBStream, seek, 5), SLOT(IBStream, tell, 6),
      SLOT(ISizeableStream, getStreamSize, 3), SLOT(ISizeableStream, setStreamSize, 4),
      SLOT(IParameterChanges, getParameterCount, 3), SLOT(IParameterChanges, getParameterData, 4),
      SLOT(IParameterChanges, addParameterData, 5),
      SLOT(IParamValueQueue, getParameterId, 3), SLOT(IParamValueQueue, getPointCount, 4),
      SLOT(IParamValueQueue, getPoint, 5), SLOT(IParamValueQueue, addPoint, 6),
      SLOT(IEventList, getEventCount, 3), SLOT(IEventList, getEvent, 4), SLOT(IEventList, addEvent, 5),
      SLOT(IHostApplication, getName, 3), SLOT(IHostApplication, createInstance, 4),
      SLOT(IPlugView, isPlatformTypeSupported, 3), SLOT(IPlugView, attached, 4), SLOT(IPlugView, removed, 5),
      SLOT(IPlugView, onWheel, 6), SLOT(IPlugView, onKeyDown, 7), SLOT(IPlugView, onKeyUp, 8),
      SLOT(IPlugView, getSize, 9), SLOT(IPlugView, onSize, 10), SLOT(IPlugView, onFocus, 11),
      SLOT(IPlugView, setFrame, 12), SLOT(IPlugView, canResize, 13), SLOT(IPlugView, checkSizeConstraint, 14),
      SLOT(IPlugFrame, resizeView, 3), SLOT(IPlugViewContentScaleSupport, setContentScaleFactor, 3),
      SLOT(IParameterFinder, findParameter, 3),
      SLOT(IEditControllerHostEditing, beginEditFromHost, 3), SLOT(IEditControllerHostEditing, endEditFromHost, 4),
  };
#undef SLOT
  // A member that slotOf found not to be virtual shows here as slot -1 against its expected
  // number.
  for (const Row& r : rows) EXPECT_EQ(r.slot, r.expected) << r.name;
}

// With no data members beside the vtable pointer, a host's interface pointer is the object's
// address and its first word is the vtable.
TEST(Vst3Abi, InterfacesAreOneVtablePointerAndNothingElse) {
  EXPECT_EQ(sizeof(FUnknown), sizeof(void*));
  EXPECT_EQ(sizeof(IComponent), sizeof(void*));
  EXPECT_EQ(sizeof(IEditController), sizeof(void*));
  EXPECT_EQ(sizeof(IPluginFactory3), sizeof(void*));
}

// The error codes are compared as uint32, so their negative values can be written as the familiar
// hex HRESULTs.
TEST(Vst3Abi, ResultCodesAndConstantsHaveTheWindowsValues) {
  EXPECT_EQ(static_cast<uint32>(kNoInterface), 0x80004002u);
  EXPECT_EQ(static_cast<uint32>(kInvalidArgument), 0x80070057u);
  EXPECT_EQ(static_cast<uint32>(kNotImplemented), 0x80004001u);
  EXPECT_EQ(static_cast<uint32>(kInternalError), 0x80004005u);
  EXPECT_EQ(static_cast<uint32>(kNotInitialized), 0x8000FFFFu);
  EXPECT_EQ(static_cast<uint32>(kOutOfMemory), 0x8007000Eu);
  EXPECT_EQ(kResultOk, 0);
  // kResultTrue and kResultOk share the value 0, and kResultFalse is 1.
  EXPECT_EQ(kResultTrue, 0);
  EXPECT_EQ(kResultFalse, 1);
  EXPECT_EQ(static_cast<int32>(PFactoryInfo::kUnicode), 16);
  EXPECT_EQ(static_cast<int32>(PClassInfo::kManyInstances), 0x7FFFFFFF);
  // Speaker arrangements are bit masks: kStereo is the two lowest bits, and k51 is 0x3F, six bits
  // for six speakers.
  EXPECT_EQ(SpeakerArr::kMono, 0x80000ull);
  EXPECT_EQ(SpeakerArr::kStereo, 3ull);
  EXPECT_EQ(SpeakerArr::k51, 0x3Full);
  EXPECT_EQ(SpeakerArr::k71Music, 0x63Full);
  // A 7.1 arrangement must give a count of 8 channels.
  EXPECT_EQ(SpeakerArr::getChannelCount(SpeakerArr::k71Cine), 8);
  EXPECT_EQ(static_cast<int32>(kSample32), 0);
  EXPECT_EQ(static_cast<int32>(kSample64), 1);
  EXPECT_EQ(static_cast<uint32>(ProcessContext::kContTimeValid), 0x20000u);
  EXPECT_EQ(static_cast<uint32>(ProcessContext::kChordValid), 0x40000u);
  EXPECT_EQ(static_cast<int32>(ParameterInfo::kIsBypass), 0x10000);
  EXPECT_EQ(static_cast<int32>(kLatencyChanged), 8);
  EXPECT_EQ(std::string(kVstAudioEffectClass), std::string("Audio Module Class"));
}

// The function writes at most dstUnits - 1 units, zero-fills the rest of the field and returns the
// count written. Invalid or cut input becomes U+FFFD.
TEST(Vst3Abi, UTF8ToUTF16IntoFixedFields) {
  struct Row {
    const char* src;
    size_t dstUnits;
    std::u16string expected;
  };
  const Row rows[] = {
      {"abc", 8, u"abc"},
      {"D\xC3\xBCmmy \xE2\x82\xAC", 16, u"D\u00FCmmy \u20AC"},
      {"\xF0\x9F\x8E\xB5!", 8, u"\U0001F3B5!"},          // surrogate pair
      {"abcdef", 4, u"abc"},                             // at most size-1 units
      {"ab\xF0\x9F\x8E\xB5", 4, u"ab"},                  // a pair that does not fit is left out whole
      {"a\xFF" "b", 8, u"a\uFFFD" "b"},                  // invalid byte
      {"a\xC3", 8, u"a\uFFFD"},                          // cut sequence at the end
      {"\xE0\x80\x80", 8, u"\uFFFD\uFFFD\uFFFD"},        // overlong form
      {"\xED\xA0\x80", 8, u"\uFFFD\uFFFD\uFFFD"},        // encoded surrogate
      {nullptr, 4, u""},
  };
  for (const Row& r : rows) {
    // 16 units is the largest dstUnits any row uses.
    char16 dst[16];
    // The 0x55 fill makes any unit the call left unwritten show up in the zero check below.
    std::memset(dst, 0x55, sizeof dst);
    const size_t n = utf8ToUtf16(dst, r.dstUnits, r.src);
    const bool ok = n == r.expected.size() && std::u16string(dst, n) == r.expected;
    bool zeroed = true;
    // Every unit from n up to dstUnits must be zero, which covers the terminator and the padding.
    // Row "abcdef" with 4 units, for example, needs "abc" and then one zero.
    for (size_t i = n; i < r.dstUnits; ++i) zeroed = zeroed && dst[i] == 0;
    EXPECT_TRUE(ok && zeroed) << (r.src ? r.src : "(null)") << ", n=" << n;
  }
  // The source bound is honoured for unterminated fields.
  const char field[4] = {'a', 'b', 'c', 'd'};
  char16 dst[8];
  EXPECT_EQ(utf8ToUtf16(dst, 8, field, sizeof field), 4u);
  EXPECT_TRUE(std::u16string(dst) == u"abcd");
}

// The UTF-16 to UTF-8 direction keeps the same rules: at most dstBytes - 1 bytes, then a zero, and
// no partial sequences. Example: "a€" into 4 bytes writes 'a' and drops the 3-byte euro sign,
// because only 2 bytes remain before the zero.
TEST(Vst3Abi, UTF16ToUTF8And8BitCopiesIntoFixedFields) {
  struct Row {
    std::u16string src;
    size_t dstBytes;
    const char* expected;
  };
  const Row rows[] = {
      {u"abc", 8, "abc"},
      {u"D\u00FCmmy \u20AC", 16, "D\xC3\xBCmmy \xE2\x82\xAC"},
      {u"\U0001F3B5", 8, "\xF0\x9F\x8E\xB5"},
      {u"a\u20AC", 4, "a"},              // the 3-byte character does not fit beside the zero
      {std::u16string(1, char16(0xD800)) + u"x", 8, "\xEF\xBF\xBDx"},  // unpaired surrogate
  };
  for (const Row& r : rows) {
    char dst[16];
    std::memset(dst, 0x55, sizeof dst);
    const size_t n = utf16ToUtf8(dst, r.dstBytes, r.src.c_str());
    // Comparing n + 1 bytes also checks that the terminator was written right after the text.
    EXPECT_TRUE(n == std::strlen(r.expected) && std::memcmp(dst, r.expected, n + 1) == 0) << r.expected << ", n=" << n;
  }
  char field[5];
  std::memset(field, 0x55, sizeof field);
  // No size is passed, yet the result is 4: the 5-byte field holds four characters and the zero.
  EXPECT_EQ(copyString8(field, "abcdefgh"), 4u);
  EXPECT_EQ(std::string(field), std::string("abcd"));
  // After "ab", 2 bytes remain before the zero, too few for the 3-byte euro sign, so it is left
  // out and 2 is returned.
  EXPECT_EQ(copyString8(field, "ab\xE2\x82\xAC"), 2u);  // the euro sign would be cut: left out
  // The tail must be zeroed again even though the previous call had left 'c' and 'd' there.
  EXPECT_TRUE(field[2] == 0 && field[3] == 0 && field[4] == 0);
  char16 wide[3];
  // After 'a', one unit remains before the zero. The surrogate pair needs two, so only 1 is
  // returned.
  EXPECT_EQ(copyString16(wide, u"a\U0001F3B5"), 1u);  // the pair would be cut: left out
  EXPECT_TRUE(wide[1] == 0 && wide[2] == 0);
  // The bound of 2 stops the count even though the string is 3 units long.
  EXPECT_EQ(strlen16(u"abc", 2), 2u);
}
