// The AAX description steps with other values than the product's, and the
// framework's AAX wrapper with a test plug-in that records what the wrapper
// calls: resets, blocks, transport, parameter notifications.
#include "AAXDescription.h"
#include "TestSupport.h"

#include "aaxhost/AAXHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace aaxhost;

namespace {

// Yields no object; Values() passes this function for its last two fields.
AAX_IObject* NoObject() { return nullptr; }

// Baseline values each test copies and edits: both name lists end in a line feed, and the channel
// string declares two configurations, "1-1" and "2-2".
AAXEffectValues Values()
{
  return {"Effect\n", "Maker\n", 0, "1-1 2-2", "Effect Midi", "com.example.effect", 0x00010100,
          AAX_FourCC("VdRk"), AAX_FourCC("NuSa"), NoObject, NoObject};
}

// Non-null only while a Described constructor or the failing-name test runs registration;
// GetEffectDescriptions reads it.
const AAXEffectValues* gValues = nullptr;

// Runs one registration with the given values, then keeps the recording host services, the
// collection, the result and everything printed to stdout for the checks.
struct Described
{
  RecordingHostServices services;
  RecordingCollection collection;
  AAX_Result result = AAX_SUCCESS;
  std::string printed;

  // The values only need to outlive the constructor, because gValues points at them just around
  // ACFRegisterPlugin and is cleared straight after.
  explicit Described(const AAXEffectValues& values)
  {
    gValues = &values;
    StdoutCapture capture;
    result = ACFRegisterPlugin(&services, &collection);
    printed = capture.Finish();
    gValues = nullptr;
  }
  // The first registered effect; at() throws if the description registered none.
  const RecordingEffect& Effect() const { return *collection.madeEffects.at(0); }
  // Reads a property from the given component's NativeProc properties; at() throws for a component
  // index beyond those declared.
  AAX_CPropertyValue Property(size_t component, AAX_CPropertyID id) const
  {
    return Effect().components.at(component)->NativeProc()->properties->Value(id, 0xBAD);
  }
};

}  // namespace

// The library asks for the description through this.
AAX_Result GetEffectDescriptions(AAX_ICollection* collection)
{
  // The library calls this during ACFRegisterPlugin. When gValues is unset it returns
  // AAX_ERROR_NULL_OBJECT rather than describing anything, so a registration outside Described or
  // the failing-name test never reads values that have gone out of scope.
  return gValues ? DescribeAAXEffect(collection, *gValues) : AAX_ERROR_NULL_OBJECT;
}

// --- stem formats and the description's lists --------------------------------

TEST(StemFormat, FromChannels)
{
  // Counts 1 to 8 each map to their own format, while 0, 9, negatives, the smallest int32 and
  // 65537 share one value. That shared value is also what the "0-2 2-0" case expects for zero
  // outputs. The smallest value is written as -2147483647 - 1 because 2147483648 does not fit an
  // int.
  const std::pair<int32_t, AAX_EStemFormat> table[] = {
      {1, 0x00000001}, {2, 0x00010002}, {3, 0x00020003}, {4, 0x00040004}, {5, 0x00050005},
      {6, 0x00060006}, {7, 0x00080007}, {8, 0x000C0008}, {0, 0xFF9C0000}, {9, 0xFF9C0000},
      {-1, 0xFF9C0000}, {-2147483647 - 1, 0xFF9C0000}, {65537, 0xFF9C0000}};
  for (const auto& row : table) EXPECT_EQ(StemFormatFromChannels(row.first), row.second) << row.first;
}

TEST(DescriptionLists, ConfigurationsAreParsedAsInputsHyphenOutputs)
{
  struct Case
  {
    const char* channelIO;
    const char* printed;
    std::vector<std::pair<AAX_EStemFormat, AAX_EStemFormat>> stems;  // per declared component
  };
  // Example: in "0-2 2-0", "0-2" counts its zero inputs as one, giving the mono format 0x00000001
  // and printing "inputs 1". Then "2-0" gives the stereo-count format 0x00010002 in and the
  // no-channel value out.
  const Case cases[] = {
      // Zero inputs count as one; zero outputs give the format without channels.
      {"0-2 2-0", "***** inputs 1 *****\n***** inputs 2 *****\n",
       {{0x00000001, 0x00010002}, {0x00010002, 0xFF9C0000}}},
      // A first token that does not parse is skipped: the next gets the first identifiers.
      {"stereo 2-2", "***** inputs 2 *****\n", {{0x00010002, 0x00010002}}},
      {"x-1 1-1", "***** inputs 1 *****\n", {{0x00000001, 0x00000001}}},
      // Nothing beyond the two identifier table entries is declared.
      {"1-1 2-2 4-4 8-8", "***** inputs 1 *****\n***** inputs 2 *****\n",
       {{0x00000001, 0x00000001}, {0x00010002, 0x00010002}}},
      {"", "", {}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.channelIO);
    AAXEffectValues values = Values();
    values.channelIO = c.channelIO;
    Described d(values);
    EXPECT_EQ(d.result, AAX_SUCCESS);
    EXPECT_EQ(d.printed, c.printed);
    // ASSERT rather than EXPECT, so the loop below never indexes past the declared components.
    ASSERT_EQ(d.Effect().components.size(), c.stems.size());
    for (size_t i = 0; i < c.stems.size(); ++i)
    {
      // Properties 51 and 52 are checked against the input and output stems. Properties 13 and 14
      // are checked against the i-th entries of the two identifier tables, so component i always
      // gets the i-th identifiers.
      EXPECT_EQ(d.Property(i, 51), c.stems[i].first);
      EXPECT_EQ(d.Property(i, 52), c.stems[i].second);
      EXPECT_EQ(d.Property(i, 13), kAAXNativeIDs[i]);
      EXPECT_EQ(d.Property(i, 14), kAAXAudioSuiteIDs[i]);
    }
  }
  // Pins the table contents themselves, so changing an identifier fails here and not only through
  // the properties.
  EXPECT_EQ(kAAXNativeIDs[0], 0x45464E31u);
  EXPECT_EQ(kAAXAudioSuiteIDs[1], 0x45464132u);
}

TEST(DescriptionLists, NameListsEndAtAnEmptyName)
{
  struct Case
  {
    const char* names;
    std::vector<std::string> expected;
  };
  // A leading empty line yields no names at all, an empty line in the middle drops everything
  // after it, and a last name without a line feed still counts.
  const Case cases[] = {
      {"Effect\n", {"Effect"}},
      {"Long Effect Name\nShort\n", {"Long Effect Name", "Short"}},
      {"\nEffect\n", {}},
      {"First\n\nThird\n", {"First"}},
      {"Last without a line feed", {"Last without a line feed"}},
      {"", {}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.names);
    AAXEffectValues values = Values();
    // The same list goes into both fields; the package names are expected to equal the effect
    // names as well.
    values.effectNames = c.names;
    values.vendorNames = c.names;
    Described d(values);
    EXPECT_EQ(d.result, AAX_SUCCESS);
    EXPECT_EQ(d.Effect().names, c.expected);
    EXPECT_EQ(d.collection.packageNames, c.expected);
    EXPECT_EQ(d.collection.vendorNames, c.expected);
  }
  // Names longer than the buffer's first 128 bytes come through whole.
  const std::string longName(300, 'n');
  const std::string list = longName + "\n";
  AAXEffectValues values = Values();
  values.effectNames = list.c_str();
  Described d(values);
  EXPECT_EQ(d.Effect().names, std::vector<std::string>{longName});
}

TEST(DescriptionLists, AFailingNameIsReportedOncePerConfiguration)
{
  AAXEffectValues values = Values();
  RecordingHostServices services;
  RecordingCollection collection;
  // The recording collection is set to fail AppendEffectName. The test then expects
  // AAX_ERROR_INVALID_ARGUMENT and no RegisterEffect call.
  collection.FailCall(Op::AppendEffectName, 0);
  // gValues is set by hand instead of through Described, so the collection can be prepared before
  // registration; it is cleared afterwards in the same way.
  gValues = &values;
  StdoutCapture capture;
  const AAX_Result result = ACFRegisterPlugin(&services, &collection);
  capture.Finish();
  gValues = nullptr;
  EXPECT_EQ(result, AAX_ERROR_INVALID_ARGUMENT);
  std::vector<int32_t> lines;
  for (const auto& r : services.Reports()) lines.push_back(r.line);
  // Two reports carry the same source line, one for each declared configuration, followed by one
  // report from a different line.
  EXPECT_EQ(lines, (std::vector<int32_t>{141, 141, 161}));
  EXPECT_EQ(collection.Calls(Op::RegisterEffect), 0);
}

// --- the wrapper -------------------------------------------------------------

namespace {

// A plug-in on the AAX wrapper that records what the wrapper asks of it.
class RecordingPlug final : public IPlugAAX
{
public:
  RecordingPlug()
    : IPlugAAX(HostInstanceInfo(), 1, "1-1 2-2", 1, "Recording", "", "Vadrik", 0x00010100, (int)AAX_FourCC("NuSa"),
               (int)AAX_FourCC("VdRk"), 0, false, false, false, 0)
  {
    // Parameter 0 is the one the host addresses as "1" in UpdateParameterNormalizedValue.
    GetParam(0)->SetupBoolean("Enable transmission", false);
  }

  struct Block
  {
    int frames;
    double position;
    std::vector<double> left, right;
  };

  // Records the block size each reset saw, so the tests can tell whether the size was updated
  // before the reset.
  void ResetProcessing() override { resets.push_back(GetBlockSize()); }
  void HandleParamChange(int paramIdx, int source) override { changes.push_back({paramIdx, source}); }
  // Records the transport position and copies of both inputs, then writes each input halved. The
  // tests compare outputs against Input * 0.5f. Only channels 0 and 1 are read, so the wrapper
  // must supply two inputs even for mono.
  void ProcessDoubleBlock(double** inputs, double** outputs, int nFrames) override
  {
    TransportInfo info;
    ReadTransport(&info);
    if (probeLock)
    {
      // Another thread must not get the plug-in mutex while a block runs.
      bool got = false;
      // The lock attempt runs on a separate thread so it tests whether some other thread can take
      // the mutex. If the attempt succeeds the thread releases it at once, and join finishes
      // before got is read.
      std::thread other([&] {
        got = Mutex().TryLock();
        if (got) Unlock();
      });
      other.join();
      lockHeldDuringBlock = !got;
      probeLock = false;
    }
    blocks.push_back({nFrames, info.samplePos, std::vector<double>(inputs[0], inputs[0] + nFrames),
                      std::vector<double>(inputs[1], inputs[1] + nFrames)});
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < nFrames; ++i) outputs[c][i] = inputs[c][i] * 0.5;
  }

  std::vector<int> resets;  // block size at each reset
  std::vector<std::pair<int, int>> changes;
  std::vector<Block> blocks;
  bool probeLock = false;
  bool lockHeldDuringBlock = false;
};

// The recorded components of the standard description.
struct Components
{
  // Declared before described, so values is already built when the constructor passes it to
  // Described.
  AAXEffectValues values = Values();
  std::unique_ptr<Described> described;
  Components() { described.reset(new Described(values)); }
  const RecordingComponent& Get(int i) const { return *described->Effect().components.at((size_t)i); }
};

const Components& Standard()
{
  // Built once on first use and kept for the whole process. Every test therefore shares the same
  // recorded components, and their procs stay valid for RenderBatch.
  static Components* c = new Components;
  return *c;
}

struct WrappedInstance
{
  RecordingPlug* plug = new RecordingPlug;
  // owner deletes the plug-in through its AAX_IObject base. It is declared after plug, so the
  // pointer exists before owner takes it.
  std::unique_ptr<AAX_IObject> owner{static_cast<AAX_CIPlugParameters*>(plug)};
  HostController controller;
  HostTransport transport;
  InstanceContext context;

  // The stem and maximum buffer length go into the controller before Initialize, which reads them
  // along with the sample rate. The plug-in is attached next, and last the context for the chosen
  // component is built with room for contextFrames.
  void Make(int component, AAX_EStemFormat stem, int32_t maxBufferLength, int32_t contextFrames)
  {
    controller.inputStem = controller.outputStem = stem;
    controller.maxBufferLength = maxBufferLength;
    ASSERT_EQ(plug->Initialize(&controller), AAX_SUCCESS);
    controller.Attach(plug);
    ASSERT_EQ(context.Build(Standard().Get(component), plug, &transport, contextFrames), AAX_SUCCESS);
  }
  void Render(int frames)
  {
    for (int c = 0; c < context.InputChannels(); ++c)
      for (int i = 0; i < frames; ++i) context.Input(c)[i] = float(c + 1) * 0.25f + float(i) / 65536.0f;
    // Outputs are prefilled with 9 so any sample the render did not write still shows 9.
    context.FillOutputs(9.0f);
    // Always renders through component 0's proc, whichever component Make built the context from.
    ASSERT_EQ(RenderBatch(Standard().Get(0).NativeProc()->proc, {&context}, frames), AAX_SUCCESS);
  }
  // Detaches the plug-in before the members go. Members are destroyed in reverse order, so
  // controller is destroyed before owner deletes the plug-in.
  ~WrappedInstance() { controller.Attach(nullptr); }
};

}  // namespace

TEST(AAXWrapper, ResetsAtInitialisationAndWheneverTheBlockSizeChanges)
{
  WrappedInstance w;
  EXPECT_EQ(w.plug->GetBlockSize(), 1024);
  w.controller.sampleRate = 96000.0;
  w.Make(1, AAX_eStemFormat_Stereo, 1024, 1024);
  EXPECT_EQ(w.plug->GetSampleRate(), 96000.0);
  EXPECT_EQ(w.plug->resets, std::vector<int>{1024});

  // Trace: 512 after 1024 resets, 1024 after 512 resets, 0 is neither rendered nor reset, a
  // repeated 1024 does not reset, and 64 resets. That gives four resets in all and six blocks.
  for (int frames : {1024, 512, 512, 1024, 0, 1024, 64}) w.Render(frames);
  // A reset sees the new block size; an empty call changes nothing.
  EXPECT_EQ(w.plug->resets, (std::vector<int>{1024, 512, 1024, 64}));
  EXPECT_EQ(w.plug->GetBlockSize(), 64);
  EXPECT_EQ(w.plug->blocks.size(), 6u);
}

TEST(AAXWrapper, RendersUnderThePlugInMutexWithTheHostsPosition)
{
  WrappedInstance w;
  w.Make(1, AAX_eStemFormat_Stereo, 512, 512);
  w.transport.sampleLocation = 123456789;
  w.plug->probeLock = true;
  w.Render(300);
  EXPECT_TRUE(w.plug->lockHeldDuringBlock);
  ASSERT_EQ(w.plug->blocks.size(), 1u);
  EXPECT_EQ(w.plug->blocks[0].position, 123456789.0);
  // The plug-in's doubles come from the host's floats and go back as floats.
  EXPECT_EQ(w.plug->blocks[0].left[7], double(w.context.Input(0)[7]));
  EXPECT_EQ(w.plug->blocks[0].right[7], double(w.context.Input(1)[7]));
  for (int c = 0; c < 2; ++c) EXPECT_EQ(w.context.Output(c)[299], w.context.Input(c)[299] * 0.5f);
  // Only 300 frames were rendered, so sample 300 keeps its prefill.
  EXPECT_EQ(w.context.Output(0)[300], 9.0f);
}

TEST(AAXWrapper, ABlockLongerThanTheRoomMadeAtInitialisationGoesInPieces)
{
  WrappedInstance w;
  w.Make(1, AAX_eStemFormat_Stereo, 256, 1000);
  w.transport.sampleLocation = 5000;
  w.Render(1000);
  ASSERT_EQ(w.plug->blocks.size(), 4u);
  // Trace: 1000 frames in room for 256 gives three blocks of 256 and a last block of 1000 - 768 =
  // 232. Their positions are 5000, 5256, 5512 and 5768.
  const int frames[] = {256, 256, 256, 232};
  for (size_t i = 0; i < 4; ++i)
  {
    EXPECT_EQ(w.plug->blocks[i].frames, frames[i]);
    EXPECT_EQ(w.plug->blocks[i].position, 5000.0 + 256.0 * double(i));
  }
  bool halved = true;
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 1000; ++i) halved = halved && w.context.Output(c)[i] == w.context.Input(c)[i] * 0.5f;
  EXPECT_TRUE(halved);
}

TEST(AAXWrapper, MonoGivesThePlugInASilentSecondInput)
{
  WrappedInstance w;
  w.Make(0, AAX_eStemFormat_Mono, 128, 128);
  ASSERT_EQ(w.context.InputChannels(), 1);
  w.Render(128);
  w.Render(128);
  ASSERT_EQ(w.plug->blocks.size(), 2u);
  for (const auto& block : w.plug->blocks)
  {
    EXPECT_EQ(block.left[5], double(w.context.Input(0)[5]));
    EXPECT_TRUE(std::all_of(block.right.begin(), block.right.end(), [](double v) { return v == 0.0; }));
  }
  EXPECT_EQ(w.context.Output(0)[5], w.context.Input(0)[5] * 0.5f);
}

TEST(AAXWrapper, SkipsContextsWithoutThePlugInAndPassesAudioWhileBypassed)
{
  WrappedInstance a, b, c;
  a.Make(1, AAX_eStemFormat_Stereo, 64, 64);
  b.Make(1, AAX_eStemFormat_Stereo, 64, 64);
  c.Make(1, AAX_eStemFormat_Stereo, 64, 64);
  // b's private data no longer names a plug-in, c has no field 8 at all;
  // a in the same batch still renders.
  *static_cast<void**>(b.context.PrivateData(AAX_kField_PrivateData)) = nullptr;
  c.context.SetSlot(AAX_kField_PrivateData, nullptr);
  for (WrappedInstance* w : {&a, &b, &c}) w->context.FillOutputs(9.0f);
  // b and c come before a in the batch, so skipping contexts does not stop the render of the
  // contexts that follow.
  ASSERT_EQ(RenderBatch(Standard().Get(1).NativeProc()->proc, {&b.context, &c.context, &a.context}, 64),
            AAX_SUCCESS);
  EXPECT_EQ(a.plug->blocks.size(), 1u);
  EXPECT_TRUE(b.plug->blocks.empty());
  EXPECT_TRUE(c.plug->blocks.empty());
  EXPECT_EQ(b.context.Output(0)[0], 9.0f);
  EXPECT_EQ(c.context.Output(0)[0], 9.0f);

  // After bypass the block count stays at one, and output 1 matches input 1 sample for sample.
  ASSERT_EQ(a.plug->UpdateParameterNormalizedValue(kAAXMasterBypassID, 1.0), AAX_SUCCESS);
  a.Render(64);
  EXPECT_EQ(a.plug->blocks.size(), 1u);
  EXPECT_TRUE(std::equal(a.context.Input(1), a.context.Input(1) + 64, a.context.Output(1)));
  EXPECT_TRUE(a.plug->changes.empty());  // the bypass is the wrapper's own
}

TEST(AAXWrapper, HostAndEditorChangesReachThePlugIn)
{
  WrappedInstance w;
  w.Make(1, AAX_eStemFormat_Stereo, 64, 64);
  // "1" names parameter 0, "2" names no parameter, and a null identifier gets its own error.
  ASSERT_EQ(w.plug->UpdateParameterNormalizedValue("1", 1.0), AAX_SUCCESS);
  EXPECT_EQ(w.plug->GetParam(0)->Value(), 1.0);
  EXPECT_EQ(w.plug->changes, (std::vector<std::pair<int, int>>{{0, kSourceHost}}));
  EXPECT_EQ(w.plug->UpdateParameterNormalizedValue("2", 1.0), AAX_ERROR_INVALID_PARAMETER_ID);
  EXPECT_EQ(w.plug->UpdateParameterNormalizedValue(nullptr, 1.0), AAX_ERROR_NULL_OBJECT);

  // The editor asks the host, which answers through the update.
  w.plug->changes.clear();
  w.plug->BeginInformHostOfParamChange(0);
  w.plug->SetParameterFromGUI(0, 0.0);
  w.plug->EndInformHostOfParamChange(0);
  // Begin, set and end each send one request to the controller; the middle request carries the
  // identifier and the new value.
  ASSERT_EQ(w.controller.requests.size(), 3u);
  EXPECT_EQ(w.controller.requests[1].id, "1");
  EXPECT_EQ(w.controller.requests[1].value, 0.0);
  double value = -1.0;
  w.plug->GetParameterNormalizedValue("1", &value);
  EXPECT_EQ(value, 0.0);
  // The editor's change is applied before the host hears of it.
  EXPECT_EQ(w.plug->changes, (std::vector<std::pair<int, int>>{{0, kSourceEditor}, {0, kSourceHost}}));
}
