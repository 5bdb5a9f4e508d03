// The Windows editor: bitmaps and font found among a module's resources (this
// program's own, from a resource script the build writes), the composed
// editor drawn offscreen, and the editor's window with its redraw timer.
#include "Editor.h"
#include "ICairoText.h"
#include "IControl.h"
#include "IGraphicsWin.h"
#include "IPlugBase.h"
#include "PlugIdentity.h"
#include "YCairo.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

HINSTANCE Self() { return GetModuleHandleA(nullptr); }

// A framework base with the plug-in's one parameter and version, recording
// the parameter notifications it gets.
struct EditorOwner : IPlugBase
{
  EditorOwner()
    : IPlugBase(HostInstanceInfo(), 1, "2-2", 0, "Owner", "", "Test", PLUG_VERSION, 0, 0, 0, false, false, false, 0)
  {
    GetParam(0)->SetupBoolean("Enable transmission", false);
  }
  std::vector<std::pair<int, int>> changes;
  void HandleParamChange(int paramIdx, int source) override { changes.emplace_back(paramIdx, source); }
};

// Dispatches the thread's messages as they arrive until done() holds: the
// window's redraw timer posts one FPS() times a second. Waits for messages,
// never for a time; false when done() still fails after 10 s of them.
template <class Done>
bool PumpUntil(Done done)
{
  const DWORD start = GetTickCount();
  MSG msg;
  for (;;)
  {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    if (done()) return true;
    const DWORD waited = GetTickCount() - start;
    if (waited >= 10000) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10000 - waited, QS_ALLINPUT);
  }
}

}  // namespace

TEST(WinEditorResources, PngResourcesAreFoundByIdAndRefusedWhenShortOrMisnamed)
{
  const struct
  {
    int id;
    const char* name;
    int width;  // 0: no bitmap
  } cases[] = {
    {100, "resources/img/bkg.png", 256}, {101, "resources/img/button.PNG", 100}, {101, "button.pNg", 100},
    {100, "resources/img/bkg.jpg", 0},   {100, "resources/img/bkg", 0},          {200, "short.png", 0},
    {150, "missing.png", 0},             {102, "resources/ELEKTRA_.png", 0},  // the font is no "PNG" resource
  };
  for (const auto& c : cases)
  {
    IGraphicsWin gui(nullptr, 256, 256, 0);
    gui.SetHInstance(Self());
    std::unique_ptr<RasterImage> image(gui.LoadPngResource(c.id, c.name));
    EXPECT_EQ(image ? image->width : 0, c.width) << c.id << " " << c.name;
  }
  IGraphicsWin none(nullptr, 256, 256, 0);  // no module recorded
  std::unique_ptr<RasterImage> image(none.LoadPngResource(100, "resources/img/bkg.png"));
  EXPECT_EQ(image, nullptr);
}

TEST(WinEditorResources, EachTextOpensTheFontFromTheModulesRawData)
{
  IGraphicsWin gui(nullptr, 256, 256, 0);
  CairoSurfaceHost host(nullptr);
  host.SetResourceLocation(Self());
  ICairoText* a = new ICairoText(nullptr, &host, IRECT(0, 0, 10, 10), "a", IColor());
  gui.AddControl(a);
  EXPECT_TRUE(a->HasFont());

  CairoSurfaceHost noModule(nullptr);
  ICairoText* b = new ICairoText(nullptr, &noModule, IRECT(0, 0, 10, 10), "b", IColor());
  gui.AddControl(b);
  EXPECT_FALSE(b->HasFont());
}

class WinEditorTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    PluginModuleHandle = Self();
    readout = ComposeEditor(&owner);
    gui = dynamic_cast<IGraphicsWin*>(owner.GetGUI());
    ASSERT_NE(gui, nullptr);
  }
  void TearDown() override { PluginModuleHandle = nullptr; }

  EditorOwner owner;
  ICairoText* readout = nullptr;
  IGraphicsWin* gui = nullptr;
};

TEST_F(WinEditorTest, ComposesTheSameEditorFromTheModulesResources)
{
  EXPECT_EQ(gui->GetHInstance(), Self());
  ASSERT_EQ(gui->NControls(), 4);
  const IRECT rects[] = {IRECT(0, 0, 256, 256), IRECT(140, 139, 240, 189), IRECT(15, 139, 115, 189),
                         IRECT(178, 232, 236, 252)};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(gui->GetControl(i)->GetRECT(), rects[i]) << i;
  EXPECT_EQ(gui->GetControl(2), readout);
  ICairoText* label = dynamic_cast<ICairoText*>(gui->GetControl(3));
  ASSERT_NE(label, nullptr);
  EXPECT_STREQ(label->GetText(), "v1.1.0");
  EXPECT_TRUE(readout->HasFont());
  EXPECT_TRUE(label->HasFont());

  readout->UpdateText("-23.4");
  EXPECT_TRUE(gui->Draw());
  int solid = 0;
  for (int y = 139; y < 189; ++y)
    for (int x = 15; x < 115; ++x) solid += gui->Pixel(x, y) == 0xFFFFCD40u;
  EXPECT_GT(solid, 10);
  EXPECT_TRUE(gui->WriteDrawingPNG("win_editor.png"));
}

TEST_F(WinEditorTest, WindowRedrawsOnItsTimerAndPassesClicksOn)
{
  void* window = gui->OpenWindow(nullptr);
  if (!window) GTEST_SKIP() << "no window can be made here (wine without a display driver)";
  EXPECT_FALSE(gui->IsDirty());  // opening drew everything

  readout->UpdateText("-7.5");
  EXPECT_TRUE(readout->IsDirty());
  EXPECT_TRUE(PumpUntil([&] { return !readout->IsDirty(); })) << "the redraw timer never drew the readout";
  EXPECT_STREQ(readout->DrawnText(), "-7.5");

  SendMessageA((HWND)window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(190, 164));
  EXPECT_EQ(owner.GetParam(0)->Value(), 1.0);
  SendMessageA((HWND)window, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(190, 164));
  EXPECT_EQ(owner.GetParam(0)->Value(), 0.0);
  SendMessageA((HWND)window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(65, 164));  // the readout
  EXPECT_EQ(owner.GetParam(0)->Value(), 0.0);
  EXPECT_EQ(owner.changes, (std::vector<std::pair<int, int>>{{0, 3}, {0, 3}}));

  // The window shows the drawing bitmap, once the switch is redrawn and the
  // window has painted what is pending.
  EXPECT_TRUE(PumpUntil([&] { return !gui->IsDirty(); }));
  UpdateWindow((HWND)window);
  HDC dc = GetDC((HWND)window);
  const COLORREF c = GetPixel(dc, 5, 5);
  ReleaseDC((HWND)window, dc);
  const uint32_t p = gui->Pixel(5, 5);
  EXPECT_EQ(c, RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF));

  gui->CloseWindow();
  EXPECT_FALSE(gui->WindowIsOpen());
  EXPECT_NE(gui->OpenWindow(nullptr), nullptr);  // opens again after closing
}
