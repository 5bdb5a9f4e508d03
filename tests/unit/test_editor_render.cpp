// The editor's picture: drawn offscreen, written as PNG files beside this
// program's bundle for people to look at, and checked pixel by pixel: texts
// centred by the placement formulas, nothing drawn outside the controls, the
// background beneath an empty readout.
#include "TestBundle.h"
#include "TestPlug.h"

#include "ICairoText.h"
#include "IControl.h"
#include "IGraphics.h"
#include "PngCodec.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#ifndef _WIN32
#include <unistd.h>
#endif
#include <vector>

namespace {

std::string Resource(const char* file) { return TestBundleFolder() + "/Contents/Resources/" + file; }
// The pictures go next to the bundle, in the build tree.
std::string OutputPath(const char* file) { return TestBundleFolder() + "/../" + file; }

using Picture = std::vector<uint32_t>;

Picture Snapshot(const IGraphics* gui)
{
  Picture p;
  for (int y = 0; y < gui->Height(); ++y)
    for (int x = 0; x < gui->Width(); ++x) p.push_back(gui->Pixel(x, y));
  return p;
}

// The box of pixels that differ between two pictures (empty when none).
IRECT Changed(const Picture& a, const Picture& b)
{
  IRECT box;
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x)
      if (a[(size_t)y * 256 + (size_t)x] != b[(size_t)y * 256 + (size_t)x]) box = box.Union(IRECT(x, y, x + 1, y + 1));
  return box;
}

// Where the placement formulas put the ink of text, measured with the shipped
// font the way the control measures it.
struct Ink
{
  double l, t, r, b;
};

Ink ExpectedInk(const char* text, const IRECT& rect)
{
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  EXPECT_EQ(FT_Init_FreeType(&lib), 0);
  EXPECT_EQ(FT_New_Face(lib, Resource("ELEKTRA_.ttf").c_str(), 0, &face), 0);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 256, 256);
  cairo_t* cr = cairo_create(s);
  cairo_font_face_t* ff = cairo_ft_font_face_create_for_ft_face(face, 0);
  cairo_set_font_face(cr, ff);
  cairo_set_font_size(cr, 0.6 * rect.H());
  cairo_font_extents_t fe;
  cairo_text_extents_t te;
  cairo_font_extents(cr, &fe);
  cairo_text_extents(cr, text, &te);
  const double x = rect.L + (rect.W() - te.width - te.x_bearing) * 0.5;
  const double y = rect.B - (rect.H() - fe.height) * 0.5 - fe.descent;
  cairo_set_font_face(cr, nullptr);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  static const cairo_user_data_key_t key = {0};
  struct Owner
  {
    FT_Library lib;
    FT_Face face;
  };
  cairo_font_face_set_user_data(ff, &key, new Owner{lib, face}, [](void* p) {
    Owner* o = (Owner*)p;
    FT_Done_Face(o->face);
    FT_Done_FreeType(o->lib);
    delete o;
  });
  cairo_font_face_destroy(ff);
  return {x + te.x_bearing, y + te.y_bearing, x + te.x_bearing + te.width, y + te.y_bearing + te.height};
}

void ExpectInkMatches(const IRECT& drawn, const Ink& ink)
{
  EXPECT_NEAR(drawn.L, std::floor(ink.l), 1.0);
  EXPECT_NEAR(drawn.T, std::floor(ink.t), 1.0);
  EXPECT_NEAR(drawn.R, std::ceil(ink.r), 1.0);
  EXPECT_NEAR(drawn.B, std::ceil(ink.b), 1.0);
}

uint32_t Over(const IColor& c, uint32_t dst)
{
  // Premultiplied source-over of an opaque-coverage pixel of colour c.
  const double a = c.A / 255.0;
  const int src[4] = {c.A, c.R, c.G, c.B};
  uint32_t out = 0;
  for (int k = 0; k < 4; ++k)
  {
    const int sh = 24 - 8 * k;
    const double s = k == 0 ? src[k] : src[k] * a;
    out |= (uint32_t)std::lround(s + ((dst >> sh) & 0xFF) * (1.0 - a)) << sh;
  }
  return out;
}

bool Near(uint32_t a, uint32_t b, int tolerance)
{
  for (int sh = 0; sh < 32; sh += 8)
    if (std::abs((int)((a >> sh) & 0xFF) - (int)((b >> sh) & 0xFF)) > tolerance) return false;
  return true;
}

class EditorPictureTest : public ::testing::Test
{
protected:
  PlugChannelGuard guard;
  std::unique_ptr<TestPlug> plug = std::make_unique<TestPlug>();
  IGraphics* gui = plug->GetGUI();
  std::unique_ptr<RasterImage> background{DecodePngFile(Resource("bkg.png").c_str())};

  ICairoText* Readout() const { return dynamic_cast<ICairoText*>(gui->GetControl(2)); }
  ICairoText* Label() const { return dynamic_cast<ICairoText*>(gui->GetControl(3)); }
  uint32_t Bkg(int x, int y) const { return background->pixels[(size_t)y * 256 + (size_t)x]; }
};

}  // namespace

TEST_F(EditorPictureTest, FirstPictureIsTheBackgroundWithSwitchAndVersionOnly)
{
  ASSERT_NE(background, nullptr);
  ASSERT_TRUE(gui->Draw());
  EXPECT_FALSE(gui->IsDirty());
  EXPECT_TRUE(gui->WriteDrawingPNG(OutputPath("editor_initial.png").c_str()));

  // Outside the switch and the label, and everywhere in the empty readout's
  // rectangle, the picture is exactly the background.
  const IRECT sw = gui->GetControl(1)->GetRECT(), label = Label()->GetRECT();
  int labelInk = 0;
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x)
    {
      if (sw.Contains(x, y)) continue;
      if (label.Contains(x, y))
      {
        labelInk += gui->Pixel(x, y) != Bkg(x, y);
        continue;
      }
      ASSERT_EQ(gui->Pixel(x, y), Bkg(x, y)) << x << "," << y;
    }
  EXPECT_GT(labelInk, 20);
}

TEST_F(EditorPictureTest, TextsLandCentredByThePlacementFormulas)
{
  ASSERT_NE(background, nullptr);
  gui->Draw();
  const Picture empty = Snapshot(gui);

  // The label against a picture without it.
  {
    Picture noLabel = empty;
    const IRECT r = Label()->GetRECT();
    for (int y = r.T; y < r.B; ++y)
      for (int x = r.L; x < r.R; ++x) noLabel[(size_t)y * 256 + (size_t)x] = Bkg(x, y);
    const IRECT drawn = Changed(noLabel, empty);
    SCOPED_TRACE("label");
    ASSERT_FALSE(drawn.Empty());
    EXPECT_TRUE(r.Contains(drawn));
    ExpectInkMatches(drawn, ExpectedInk("v1.1.0", r));
    // Fully covered pixels are white at opacity 200 over the background.
    int solid = 0;
    for (int y = drawn.T; y < drawn.B; ++y)
      for (int x = drawn.L; x < drawn.R; ++x) solid += Near(gui->Pixel(x, y), Over(IColor(200, 255, 255, 255), Bkg(x, y)), 1);
    EXPECT_GT(solid, 5);
  }

  for (const char* text : {"-23.4", "-inf", "-160.0", "0.0", "8"})
  {
    SCOPED_TRACE(text);
    Readout()->UpdateText(text);
    IRECT redrawn;
    ASSERT_TRUE(gui->Draw(&redrawn));
    EXPECT_EQ(redrawn, Readout()->GetRECT());
    const Picture now = Snapshot(gui);
    const IRECT drawn = Changed(empty, now);
    ASSERT_FALSE(drawn.Empty());
    EXPECT_TRUE(Readout()->GetRECT().Contains(drawn));
    ExpectInkMatches(drawn, ExpectedInk(text, Readout()->GetRECT()));
    int solid = 0;
    for (int y = drawn.T; y < drawn.B; ++y)
      for (int x = drawn.L; x < drawn.R; ++x) solid += gui->Pixel(x, y) == 0xFFFFCD40u;  // A 255, R 255, G 205, B 64
    EXPECT_GT(solid, 10);
  }
  Readout()->UpdateText("-23.4");
  gui->Draw();
  EXPECT_TRUE(gui->WriteDrawingPNG(OutputPath("editor_readout.png").c_str()));

  // Back to the empty text: only the background shows in the readout again.
  Readout()->UpdateText("");
  gui->Draw();
  EXPECT_EQ(Changed(empty, Snapshot(gui)), IRECT());
}

TEST_F(EditorPictureTest, SwitchOnChangesOnlyTheSwitchsRectangle)
{
  gui->Draw();
  const Picture off = Snapshot(gui);
  gui->OnMouseDown(190, 164);
  gui->Draw();
  EXPECT_TRUE(gui->WriteDrawingPNG(OutputPath("editor_switch_on.png").c_str()));
  const IRECT changed = Changed(off, Snapshot(gui));
  EXPECT_FALSE(changed.Empty());
  EXPECT_TRUE(gui->GetControl(1)->GetRECT().Contains(changed));
  gui->OnMouseDown(190, 164);
  gui->Draw();
  EXPECT_EQ(Changed(off, Snapshot(gui)), IRECT());
}

// Texts cairo will not convert draw nothing, and the readout goes on drawing
// the texts that follow: a refused text must not leave the shared drawing
// context in an error state.
TEST_F(EditorPictureTest, RefusedTextsDrawNothingAndLaterTextsStillDraw)
{
  gui->Draw();
  const Picture empty = Snapshot(gui);
  const struct
  {
    const char* what;
    const char* text;
  } refused[] = {
    {"surrogate", "\xED\xA0\x80"},        {"overlong NUL", "\xC0\x80"},          {"overlong slash", "\xE0\x80\xAF"},
    {"U+FFFF", "\xEF\xBF\xBF"},           {"U+FDD0", "\xEF\xB7\x90"},            {"above U+10FFFF", "\xF4\x90\x80\x80"},
    {"lone continuation", "\x80"},        {"cut sequence", "-2\xE2\x82"},        {"byte FF", "\xFF"},
    {"five bytes", "\xF8\x88\x80\x80\x80"}, {"valid then surrogate", "-23\xED\xBF\xBF"},
  };
  for (const auto& r : refused)
  {
    SCOPED_TRACE(r.what);
    Readout()->UpdateText(r.text);
    ASSERT_TRUE(gui->Draw());
    EXPECT_EQ(Changed(empty, Snapshot(gui)), IRECT());
    EXPECT_EQ(cairo_status(plug->GetCairoSurfaceHost()->GetContext()), CAIRO_STATUS_SUCCESS);

    Readout()->UpdateText("-23.4");
    ASSERT_TRUE(gui->Draw());
    const IRECT drawn = Changed(empty, Snapshot(gui));
    ASSERT_FALSE(drawn.Empty());
    ExpectInkMatches(drawn, ExpectedInk("-23.4", Readout()->GetRECT()));
  }
}
