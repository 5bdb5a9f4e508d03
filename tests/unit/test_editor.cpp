// The editor: composition, the switch, the readout's text updates and hand-over
// between threads, and where bitmaps and the font come from. This program runs
// from inside a bundle laid out like the Audio Unit's (Contents/MacOS,
// Contents/Resources, Info.plist with the plug-in's bundle identifier).
#include "TestBundle.h"
#include "TestPlug.h"

#include "Editor.h"
#include "ICairoText.h"
#include "IControl.h"
#include "IGraphics.h"
#ifndef _WIN32
#include "IGraphicsMac.h"
#endif
#include "PlugIdentity.h"
#include "PngCodec.h"
#include "YCairo.h"

#ifndef _WIN32
#include <CoreFoundation/CoreFoundation.h>
#endif
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#ifdef _WIN32
#include <psapi.h>
#else
#include <unistd.h>
#endif
#include <utility>
#include <vector>

namespace {

std::string ResourcesFolder() { return TestBundleFolder() + "/Contents/Resources"; }

std::vector<unsigned char> ReadFile(const std::string& path)
{
  std::ifstream f(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

// The plug-in, recording the parameter notifications it gets; a test may
// stand in for the host where the format tells it of the editor's changes.
struct RecordingPlug : TestPlug
{
  std::vector<std::pair<int, int>> changes;
  std::function<void()> hostHearsOfChange;
  void HandleParamChange(int paramIdx, int source) override
  {
    changes.emplace_back(paramIdx, source);
    TestPlug::HandleParamChange(paramIdx, source);
  }
  void InformHostOfParamChange(int paramIdx, double normalizedValue) override
  {
    TestPlug::InformHostOfParamChange(paramIdx, normalizedValue);
    if (hostHearsOfChange) hostHearsOfChange();
  }
};

class EditorTest : public ::testing::Test
{
protected:
  PlugChannelGuard guard;
  std::unique_ptr<RecordingPlug> plug = std::make_unique<RecordingPlug>();
  IGraphics* gui = plug->GetGUI();

  ISwitchControl* Switch() const { return dynamic_cast<ISwitchControl*>(gui->GetControl(1)); }
  ICairoText* Readout() const { return dynamic_cast<ICairoText*>(gui->GetControl(2)); }
  ICairoText* Label() const { return dynamic_cast<ICairoText*>(gui->GetControl(3)); }
  bool TransmitFlag() const { return BlockOf(plug->Sender())->enableFlags[plug->Sender()->Slot()] != 0; }
  std::vector<bool> DirtyFlags() const
  {
    std::vector<bool> d;
    for (int i = 0; i < gui->NControls(); ++i) d.push_back(gui->GetControl(i)->IsDirty());
    return d;
  }
};

// The process's resident memory in bytes (0 when it cannot be read).
size_t ResidentBytes()
{
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS pmc;
  return K32GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc) ? (size_t)pmc.WorkingSetSize : 0;
#else
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  const bool ok = std::fscanf(f, "%ld %ld", &pages, &resident) == 2;
  std::fclose(f);
  return ok ? (size_t)resident * (size_t)sysconf(_SC_PAGESIZE) : 0;
#endif
}

}  // namespace

#ifndef _WIN32  // the Audio Unit bundle
TEST(EditorBundle, TestProgramSitsInTheBundleWithThePluginsIdentifier)
{
  CFBundleRef bundle = CFBundleGetBundleWithIdentifier(CFSTR(PLUG_BUNDLE_ID));
  ASSERT_NE(bundle, nullptr) << "run the test program from its EditorTests.bundle";
  CFURLRef url = CFBundleCopyResourcesDirectoryURL(bundle);
  char path[PATH_MAX];
  ASSERT_TRUE(CFURLGetFileSystemRepresentation(url, true, (UInt8*)path, sizeof path));
  CFRelease(url);
  char expected[PATH_MAX];
  ASSERT_NE(realpath(ResourcesFolder().c_str(), expected), nullptr);
  EXPECT_STREQ(path, expected);
}
#endif

TEST_F(EditorTest, ComposesFourControlsInDrawingOrder)
{
  ASSERT_NE(gui, nullptr);
  EXPECT_EQ(gui->Width(), 256);
  EXPECT_EQ(gui->Height(), 256);
  EXPECT_EQ(gui->FPS(), 30);
  ASSERT_EQ(gui->NControls(), 4);

  IControl* background = gui->GetControl(0);
  EXPECT_NE(dynamic_cast<IBitmapControl*>(background), nullptr);
  EXPECT_EQ(dynamic_cast<ISwitchControl*>(background), nullptr);
  ASSERT_NE(Switch(), nullptr);
  ASSERT_NE(Readout(), nullptr);
  ASSERT_NE(Label(), nullptr);
  EXPECT_EQ(plug->Readout(), Readout());

  const struct
  {
    IRECT rect;
    int param;
  } expected[] = {
    {IRECT(0, 0, 256, 256), -1},
    {IRECT(140, 139, 240, 189), 0},
    {IRECT(15, 139, 115, 189), -1},
    {IRECT(178, 232, 236, 252), -1},
  };
  for (int i = 0; i < 4; ++i)
  {
    SCOPED_TRACE(i);
    const IRECT& r = gui->GetControl(i)->GetRECT();
    EXPECT_EQ(r, expected[i].rect) << r.L << "," << r.T << "," << r.R << "," << r.B;
    EXPECT_EQ(gui->GetControl(i)->ParamIdx(), expected[i].param);
  }

  const FrameBitmap& sw = Switch()->GetBitmap();
  EXPECT_NE(sw.bitmap, nullptr);
  EXPECT_EQ(sw.W, 100);
  EXPECT_EQ(sw.H, 100);
  EXPECT_EQ(sw.N, 2);
  EXPECT_FALSE(sw.framesAreHorizontal);
  EXPECT_EQ(Switch()->GetValue(), 0.0);

  EXPECT_STREQ(Readout()->GetText(), "");
  EXPECT_EQ(Readout()->GetColor(), IColor(255, 255, 205, 64));
  EXPECT_EQ(Readout()->FontSize(), 30.0);
  EXPECT_STREQ(Label()->GetText(), "v1.1.0");
  EXPECT_EQ(Label()->GetColor(), IColor(200, 255, 255, 255));
  EXPECT_EQ(Label()->FontSize(), 12.0);
  EXPECT_TRUE(Readout()->HasFont());
  EXPECT_TRUE(Label()->HasFont());

  // Bound: the surface host draws into the editor's own pixels.
  CairoSurfaceHost* host = plug->GetCairoSurfaceHost();
  ASSERT_NE(host, nullptr);
  ASSERT_NE(host->GetContext(), nullptr);
  EXPECT_EQ(cairo_image_surface_get_data(host->GetSurface()), gui->DrawingBits());
  EXPECT_EQ(cairo_image_surface_get_format(host->GetSurface()), CAIRO_FORMAT_ARGB32);
  EXPECT_EQ(cairo_image_surface_get_stride(host->GetSurface()), gui->Stride());
#ifdef _WIN32
  EXPECT_EQ(host->GetResourceLocation(), PluginModuleHandle);  // the module whose resources hold the font
#else
  EXPECT_STREQ(host->GetResourceLocation(), PLUG_BUNDLE_ID);
#endif

  // Composing notifies nothing.
  EXPECT_TRUE(plug->changes.empty());
}

TEST_F(EditorTest, SwitchTogglesTheParameterAndShowsItsFrame)
{
  const FrameBitmap bmp = Switch()->GetBitmap();
  // Where a frame is opaque, the editor shows exactly the frame's pixels.
  auto showsFrame = [&](int frame) {
    const IRECT r = Switch()->GetRECT();
    int compared = 0;
    for (int y = 0; y < r.H(); ++y)
      for (int x = 0; x < r.W(); ++x)
      {
        const uint32_t src = bmp.bitmap->pixels[(size_t)((frame - 1) * 50 + y) * 100 + (size_t)x];
        if ((src >> 24) != 255) continue;
        ++compared;
        if (gui->Pixel(r.L + x, r.T + y) != src) return false;
      }
    return compared > 100;
  };

  gui->Draw();
  EXPECT_EQ(Switch()->FrameIndex(), 1);
  EXPECT_TRUE(showsFrame(1));
  EXPECT_FALSE(showsFrame(2));

  const double expected[] = {1.0, 0.0, 1.0, 0.0};
  for (int click = 0; click < 4; ++click)
  {
    SCOPED_TRACE(click);
    plug->changes.clear();
    // Two plain clicks, then a double click's second press.
    const int hit = click < 2 ? gui->OnMouseDown(190, 164) : gui->OnMouseDblClick(141, 188);
    EXPECT_EQ(hit, 1);
    EXPECT_EQ(plug->GetParam(0)->Value(), expected[click]);
    EXPECT_EQ(Switch()->GetValue(), expected[click]);
    EXPECT_EQ(plug->changes, (std::vector<std::pair<int, int>>{{0, 3}}));
    EXPECT_EQ(TransmitFlag(), expected[click] == 1.0);
    EXPECT_EQ(DirtyFlags(), (std::vector<bool>{false, true, false, false}));
    IRECT drawn;
    EXPECT_TRUE(gui->Draw(&drawn));
    EXPECT_EQ(drawn, Switch()->GetRECT());
    const int frame = expected[click] == 1.0 ? 2 : 1;
    EXPECT_EQ(Switch()->FrameIndex(), frame);
    EXPECT_TRUE(showsFrame(frame));
  }
}

// A host sets the parameter the way its format does: the Audio Unit's
// parameter call, the VST3 controller's normalised set.
void HostSetsEnable(RecordingPlug& plug, double value)
{
#ifdef _WIN32
  plug.setParamNormalized(kEnableTransmission, value);
#else
  plug.DoSetParameter(kEnableTransmission, kAudioUnitScope_Global, 0, (AudioUnitParameterValue)value);
#endif
}

// A host set that lands between a click's reading of the switch and the
// click reaching the parameter: the host holds the plug-in's mutex (as it
// does around a block or a state call) while the click on the editor's
// thread has taken its value and waits; then the host sets the parameter.
// Whoever comes last, the switch ends up showing the parameter's value, and
// the shared flag follows the parameter.
TEST_F(EditorTest, SwitchShowsTheParameterWhenAHostSetLandsInsideAClick)
{
  const struct
  {
    double start, host;
  } cases[] = {{0.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}, {1.0, 0.0}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(testing::Message() << "start " << c.start << ", host " << c.host);
    HostSetsEnable(*plug, c.start);
    ASSERT_EQ(Switch()->GetValue(), c.start);
    const double clicked = 1.0 - c.start;

    plug->Lock();
    std::thread editor([&] { gui->OnMouseDown(190, 164); });
    // The click has read the switch and shows its new value.
    while (Switch()->GetValue() != clicked) std::this_thread::yield();
    HostSetsEnable(*plug, c.host);
    plug->Unlock();
    editor.join();

    const double param = plug->GetParam(kEnableTransmission)->Value();
    EXPECT_EQ(param, clicked);  // the click reached the parameter last
    EXPECT_EQ(Switch()->GetValue(), param);
    EXPECT_EQ(TransmitFlag(), param == 1.0);
    gui->Draw();
    EXPECT_EQ(Switch()->FrameIndex(), param == 1.0 ? 2 : 1);
  }
}

// The host hears of a click with the plug-in's lock free: another thread of
// the host, which takes that lock as its audio thread does, gets through
// while the host waits for it, and the value it sets there is what the
// parameter and the switch end on.
TEST_F(EditorTest, TheHostHearsOfAClickWithTheLockFreeAndItsValueMeanwhileStands)
{
  for (double start : {0.0, 1.0})
  {
    SCOPED_TRACE(start);
    HostSetsEnable(*plug, start);
    std::thread other;
    std::promise<void> done;
    std::future<void> doneSeen = done.get_future();
    bool through = false;
    plug->hostHearsOfChange = [&] {
      other = std::thread([&] {
        HostSetsEnable(*plug, start);
        done.set_value();
      });
      // Only a deadlock runs this wait out.
      through = doneSeen.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    };
    gui->OnMouseDown(190, 164);
    plug->hostHearsOfChange = nullptr;
    other.join();
    EXPECT_TRUE(through);
    EXPECT_EQ(plug->GetParam(kEnableTransmission)->Value(), start);
    EXPECT_EQ(Switch()->GetValue(), start);
  }
}

TEST_F(EditorTest, FrameRuleRoundsAndKeepsWithinTheFrames)
{
  const struct
  {
    double value;
    int frame;
  } cases[] = {{0.0, 1}, {0.49, 1}, {0.5, 2}, {1.0, 2}, {-3.0, 1}, {7.0, 2}};
  for (const auto& c : cases)
  {
    Switch()->SetValueFromPlug(c.value);
    EXPECT_EQ(Switch()->FrameIndex(), c.frame) << c.value;
  }
}

TEST_F(EditorTest, ClicksOnTheTextsAndBackgroundChangeNothing)
{
  gui->Draw();
  const struct
  {
    int x, y, control;
  } points[] = {{65, 164, 2}, {16, 140, 2}, {207, 242, 3}, {5, 5, 0}, {139, 164, 0}, {240, 164, 0}};
  for (const auto& p : points)
  {
    SCOPED_TRACE(p.x);
    EXPECT_EQ(gui->OnMouseDown(p.x, p.y), p.control);
    EXPECT_EQ(gui->OnMouseDblClick(p.x, p.y), p.control);
  }
  EXPECT_EQ(plug->GetParam(0)->Value(), 0.0);
  EXPECT_TRUE(plug->changes.empty());
  EXPECT_FALSE(gui->IsDirty());
}

TEST_F(EditorTest, HostSideValuesReachTheSwitchWithoutNotifyingBack)
{
  gui->Draw();
  StateChunk on;
  const int32_t count = 1;
  const double one = 1.0;
  on.Put(&count);
  on.Put(&one);
  plug->changes.clear();
  EXPECT_EQ(plug->ReadState(&on, 0), 12);
  EXPECT_EQ(Switch()->GetValue(), 1.0);
  EXPECT_EQ(Switch()->FrameIndex(), 2);
  EXPECT_EQ(DirtyFlags(), (std::vector<bool>{false, true, false, false}));
  // Only the restore's own notification: the switch sends nothing back.
  EXPECT_EQ(plug->changes, (std::vector<std::pair<int, int>>{{0, 2}}));
}

TEST_F(EditorTest, UpdateTextMarksTheReadoutOnlyWhenTheTextChanges)
{
  ICairoText* readout = Readout();
  gui->Draw();
  ASSERT_FALSE(gui->IsDirty());

  // A new readout holds no text, which compares as the empty text.
  readout->UpdateText("");
  EXPECT_FALSE(gui->IsDirty());

  readout->UpdateText("-23.4");
  EXPECT_STREQ(readout->GetText(), "-23.4");
  EXPECT_EQ(DirtyFlags(), (std::vector<bool>{false, false, true, false}));
  EXPECT_TRUE(plug->changes.empty());  // no value goes to the plug-in
  EXPECT_EQ(plug->GetParam(0)->Value(), 0.0);
  EXPECT_EQ(readout->GetValue(), 0.0);
  gui->Draw();
  EXPECT_STREQ(readout->DrawnText(), "-23.4");

  readout->UpdateText("-23.4");
  EXPECT_FALSE(gui->IsDirty());
  readout->UpdateText("-23.");  // a prefix is a different text
  EXPECT_TRUE(readout->IsDirty());
  gui->Draw();
  readout->UpdateText("-inf");
  readout->UpdateText("-0.0");
  gui->Draw();
  EXPECT_STREQ(readout->DrawnText(), "-0.0");
  readout->UpdateText("");
  EXPECT_TRUE(readout->IsDirty());
  EXPECT_STREQ(readout->GetText(), "");
}

TEST_F(EditorTest, LongTextsAreCutToTheReservedRoomAtACharacterBoundary)
{
  ICairoText* readout = Readout();
  const std::string longText(300, '7');
  readout->UpdateText(longText.c_str());
  EXPECT_EQ(std::string(readout->GetText()), longText.substr(0, 127));
  gui->Draw();
  EXPECT_EQ(std::string(readout->DrawnText()), longText.substr(0, 127));

  // 126 ASCII bytes and a two-byte character: the character does not fit.
  const std::string accented = std::string(126, 'a') + "\xC3\xA9" + "zz";
  readout->UpdateText(accented.c_str());
  EXPECT_EQ(std::string(readout->GetText()), std::string(126, 'a'));
  // The same long text again is no change.
  gui->Draw();
  readout->UpdateText(accented.c_str());
  EXPECT_FALSE(readout->IsDirty());
}

// Texts one thread hands to another: whole, in order, never one that was not
// published. Each text is the decimal sequence number, so a torn or stale
// read shows.
TEST(TextHandOver, ReaderSeesWholeTextsInPublishingOrder)
{
  TextHandOver handOver;
  handOver.Publish("0", 1);
  constexpr long kCount = 300000;
  std::atomic<bool> done{false}, reading{false};
  std::thread writer([&] {
    while (!reading.load()) std::this_thread::yield();
    char buf[32];
    for (long i = 1; i <= kCount; ++i)
    {
      const int n = std::snprintf(buf, sizeof buf, "%ld", i);
      handOver.Publish(buf, (size_t)n);
    }
    done.store(true);
  });
  long last = 0, reads = 0;
  bool ok = true;
  reading.store(true);
  do
  {
    // Parsed by hand, so a race detector sees every byte read.
    const char* t = handOver.Latest();
    long v = 0;
    const char* p = t;
    for (; *p >= '0' && *p <= '9'; ++p) v = v * 10 + (*p - '0');
    ok = p != t && *p == '\0' && v >= last && v <= kCount;
    last = v;
    ++reads;
  } while (ok && !done.load());
  writer.join();
  EXPECT_TRUE(ok) << "after " << last;
  EXPECT_GT(reads, 0);
  EXPECT_STREQ(handOver.Latest(), std::to_string(kCount).c_str());
}

// The audio thread updates the readout as fast as it can while the editor's
// thread runs redraw checks: every painted text is one that was set, and the
// last one set is drawn.
TEST_F(EditorTest, ReadoutHandsTextsToTheEditorThreadSafely)
{
  std::vector<std::string> texts;
  for (int k = 0; k < 64; ++k) texts.push_back(std::string((size_t)(1 + k % 7), (char)('A' + k % 26)));
  const std::set<std::string> valid(texts.begin(), texts.end());
  ICairoText* readout = Readout();
  gui->Draw();

  // The audio thread updates as fast as it can until the editor thread has
  // drawn often enough (however the two are scheduled).
  std::atomic<bool> stop{false};
  std::atomic<int> updates{0};
  std::atomic<size_t> last{0};
  std::thread audio([&] {
    for (size_t i = 0; !stop.load(); ++i)
    {
      readout->UpdateText(texts[i % texts.size()].c_str());
      last.store(i % texts.size());
      updates.fetch_add(1);
    }
  });
  constexpr int kPaints = 500;
  int paints = 0;
  std::string bad;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((paints < kPaints || updates.load() < 10000) && std::chrono::steady_clock::now() < deadline)
  {
    if (!gui->Draw()) continue;
    ++paints;
    if (!valid.count(readout->DrawnText()) && bad.empty()) bad = readout->DrawnText();
  }
  stop.store(true);
  audio.join();
  EXPECT_EQ(bad, "");
  EXPECT_GE(paints, kPaints);
  // Whether or not the last text was already drawn, one more check leaves it
  // on screen.
  gui->Draw();
  EXPECT_EQ(std::string(readout->DrawnText()), texts[last.load()]);
  EXPECT_FALSE(gui->IsDirty());
}

// Hosts open and close editors all day: each instance's editor, drawn with
// both texts, and freed again, must leave no lasting trace. The growth from
// the 50th to the 500th editor stays within a small constant.
TEST(EditorMemory, OpeningAndClosingEditorsKeepsMemoryBounded)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator keeps freed memory: the process's size says nothing here";
#endif
  PlugChannelGuard guard;
  auto openDrawClose = [] {
    TestPlug plug;
    plug.Readout()->UpdateText("-23.4");
    ASSERT_TRUE(plug.GetGUI()->Draw());
  };
  size_t before = 0;
  for (int i = 1; i <= 500; ++i)
  {
    openDrawClose();
    if (i == 50) before = ResidentBytes();
  }
  const size_t after = ResidentBytes();
  ASSERT_GT(before, 0u);
  const double grownMB = ((double)after - (double)before) / (1024.0 * 1024.0);
  EXPECT_LT(grownMB, 4.0) << "from " << before / 1024 << " KiB to " << after / 1024 << " KiB";
}

// --- where resources come from ---

#ifndef _WIN32  // the Audio Unit editor's bundle lookup
class IGraphicsMacProbe : public IGraphicsMac
{
public:
  IGraphicsMacProbe() : IGraphicsMac(nullptr, 256, 256, 0) {}
};

TEST(EditorResources, BitmapNamesMustEndInPngInAnyCase)
{
  const struct
  {
    const char* name;
    int width;  // 0: no bitmap
  } cases[] = {
    {"resources/img/bkg.png", 256},      {"resources/img/bkg.PNG", 256}, {"resources/img/bkg.pNg", 256},
    {"bkg.png", 256},                    {"resources/img/button.png", 100},
    {"resources/img/bkg.jpg", 0},        {"resources/img/bkg", 0},       {"resources/img/bkg.png.txt", 0},
    {"resources/img/bkg.pn", 0},         {"resources/img/bkg.pngg", 0},  {"resources/img.png/bkg", 0},
    {"resources/img/missing.png", 0},    {"", 0},
  };
  for (const auto& c : cases)
  {
    IGraphicsMacProbe gui;  // a new editor each time: nothing loaded before
    gui.SetBundleID(PLUG_BUNDLE_ID);
    const FrameBitmap fb = gui.LoadFrameBitmap(100, c.name);
    EXPECT_EQ(fb.bitmap != nullptr, c.width != 0) << c.name;
    EXPECT_EQ(fb.W, c.width) << c.name;
  }
  IGraphicsMacProbe gui;
  gui.SetBundleID(PLUG_BUNDLE_ID);
  EXPECT_EQ(gui.LoadFrameBitmap(100, nullptr).bitmap, nullptr);
}

TEST(EditorResources, OtherBundlesYieldNoBitmapAndNoFont)
{
  IGraphicsMacProbe gui;
  gui.SetBundleID("org.example.not.loaded");
  EXPECT_EQ(gui.LoadFrameBitmap(100, "resources/img/bkg.png").bitmap, nullptr);

  // The editor then stands without artwork: nothing fails, nothing is drawn.
  gui.SetBackgroundBitmap(100, "resources/img/bkg.png");
  CairoSurfaceHost host(nullptr);
  host.SetResourceLocation("org.example.not.loaded");
  ASSERT_TRUE(host.CreateSurface(gui.DrawingBits(), 256, 256, gui.Stride()));
  ICairoText* text = new ICairoText(nullptr, &host, IRECT(15, 139, 115, 189), "-12.0", IColor(255, 255, 0, 0));
  gui.AddControl(text);
  EXPECT_FALSE(text->HasFont());
  EXPECT_TRUE(gui.Draw());
  EXPECT_STREQ(text->DrawnText(), "-12.0");
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) ASSERT_EQ(gui.Pixel(x, y), 0u) << x << "," << y;
}

#endif

TEST(EditorResources, PngDecodingRefusesShortAndBrokenData)
{
  const std::vector<unsigned char> png = ReadFile(ResourcesFolder() + "/button.png");
  ASSERT_GT(png.size(), 100u);
  std::unique_ptr<RasterImage> whole(DecodePngMemory(png.data(), png.size()));
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole->width, 100);
  EXPECT_EQ(whole->height, 100);

  for (size_t size : {(size_t)0, (size_t)7, (size_t)8, (size_t)33, png.size() / 2})
  {
    std::unique_ptr<RasterImage> part(DecodePngMemory(png.data(), size));
    EXPECT_EQ(part, nullptr) << size;
  }
  std::unique_ptr<RasterImage> font(DecodePngFile((ResourcesFolder() + "/ELEKTRA_.ttf").c_str()));
  EXPECT_EQ(font, nullptr);
  std::unique_ptr<RasterImage> none(DecodePngFile((ResourcesFolder() + "/nothing.png").c_str()));
  EXPECT_EQ(none, nullptr);
}

#ifndef _WIN32
// How often the process maps the bundle's font file (FreeType maps a face's
// file while the face is open).
int FontMappings()
{
  std::ifstream maps("/proc/self/maps");
  int n = 0;
  for (std::string line; std::getline(maps, line);) n += line.find("/ELEKTRA_.ttf") != std::string::npos;
  return n;
}

TEST(EditorResources, TextsShareOneFaceFromTheBundleClosedWithTheLastUser)
{
  cairo_debug_reset_static_data();  // what earlier tests left in cairo's caches
  ASSERT_EQ(FontMappings(), 0);
  {
    PlugChannelGuard guard;
    std::vector<std::unique_ptr<TestPlug>> plugs;
    for (int i = 0; i < 3; ++i)
    {
      plugs.push_back(std::make_unique<TestPlug>());
      plugs.back()->Readout()->UpdateText("-1.0");
      plugs.back()->GetGUI()->Draw();
    }
    CairoSurfaceHost host(nullptr);
    host.SetResourceLocation(PLUG_BUNDLE_ID);
    IGraphicsMacProbe gui;
    ICairoText* text = new ICairoText(nullptr, &host, IRECT(0, 0, 10, 10), nullptr, IColor());
    gui.AddControl(text);
    EXPECT_TRUE(text->HasFont());
    EXPECT_STREQ(text->GetText(), "");  // null gives the empty text
    EXPECT_EQ(FontMappings(), 1);       // seven texts, one face
  }
  // Every user is gone; once cairo lets go of its caches the face is closed.
  cairo_debug_reset_static_data();
  EXPECT_EQ(FontMappings(), 0);
}
#endif
