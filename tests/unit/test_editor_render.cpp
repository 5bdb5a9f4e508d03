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
#include "ResourceIds.h"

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

// --- decoded bitmaps: shared within a process, drawn by rows when opaque ---

namespace {

// An editor whose platform hands out small bitmaps (none for names holding
// "missing") and counts the decodes.
class CountingEditor : public IGraphics
{
public:
  explicit CountingEditor(const char* source = nullptr, int size = 8) : IGraphics(nullptr, size, size, 0)
  {
    SetBitmapSource(source);
  }
  static int decoded;

protected:
  RasterImage* OSLoadBitmap(int id, const char* name) override
  {
    ++decoded;
    if (std::string(name).find("missing") != std::string::npos) return nullptr;
    RasterImage* image = new RasterImage;
    image->width = image->height = 2;
    image->pixels.assign(4, 0xFF000000u | (uint32_t)id);
    image->opaque = true;
    return image;
  }
};
int CountingEditor::decoded = 0;

}  // namespace

TEST(EditorBitmaps, EditorsOfOneSourceShareOneDecodedCopyFreedWithTheLast)
{
  CountingEditor::decoded = 0;
  auto a = std::make_unique<CountingEditor>("first"), b = std::make_unique<CountingEditor>("first");
  const RasterImage* shared = a->LoadFrameBitmap(1, "x.png").bitmap;
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(b->LoadFrameBitmap(1, "x.png").bitmap, shared);
  EXPECT_EQ(CountingEditor::decoded, 1);

  // Another source, another name or an editor without a source: their own.
  CountingEditor other("second"), own1, own2;
  EXPECT_NE(other.LoadFrameBitmap(1, "x.png").bitmap, shared);
  EXPECT_NE(a->LoadFrameBitmap(2, "y.png").bitmap, shared);
  EXPECT_NE(own1.LoadFrameBitmap(1, "x.png").bitmap, own2.LoadFrameBitmap(1, "x.png").bitmap);
  EXPECT_EQ(CountingEditor::decoded, 5);

  // The first editor goes: the copy stays for the second and for new ones.
  a.reset();
  EXPECT_EQ(shared->pixels[0], 0xFF000001u);
  auto c = std::make_unique<CountingEditor>("first");
  EXPECT_EQ(c->LoadFrameBitmap(1, "x.png").bitmap, shared);
  EXPECT_EQ(CountingEditor::decoded, 5);
  // The last goes: the next editor decodes it again.
  b.reset();
  c.reset();
  CountingEditor d("first");
  ASSERT_NE(d.LoadFrameBitmap(1, "x.png").bitmap, nullptr);
  EXPECT_EQ(CountingEditor::decoded, 6);
}

// A bitmap that cannot be loaded is named once however many editors ask.
TEST(EditorBitmaps, ABitmapThatCannotBeLoadedIsNamedOnce)
{
  // A name of this run's own: the process remembers what it has said.
  static int run = 0;
  const std::string name = "img/missing-" + std::to_string(++run) + ".png";
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i)
  {
    CountingEditor editor("first");
    EXPECT_EQ(editor.LoadFrameBitmap(7, name.c_str()).bitmap, nullptr);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "editor: cannot load the bitmap " + name +
                   " (id 7): it is missing or no PNG image; the editor draws without it\n");
}

// The plug-in's editors share the decoded artwork.
TEST_F(EditorPictureTest, InstancesShareTheDecodedArtwork)
{
  TestPlug second;
  for (const auto& b : {std::make_pair(BKG_ID, BKG_FN), std::make_pair(BUTTON_ID, BUTTON_FN)})
  {
    const RasterImage* mine = gui->LoadFrameBitmap(b.first, b.second).bitmap;
    ASSERT_NE(mine, nullptr) << b.second;
    EXPECT_EQ(second.GetGUI()->LoadFrameBitmap(b.first, b.second).bitmap, mine) << b.second;
  }
}

// Opaque bitmaps are copied by rows: the pixels are those the blend gives,
// for every blend, frame and clip.
TEST(EditorBitmaps, OpaqueBitmapsDrawTheSamePixelsCopiedByRows)
{
  // An opaque bitmap of two 40 x 30 frames, and a background with all kinds of
  // alpha beneath it.
  RasterImage opaque, background;
  opaque.width = 40;
  opaque.height = 60;
  background.width = background.height = 64;
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int i = 0; i < 40 * 60; ++i) opaque.pixels.push_back(0xFF000000u | (next() >> 8));
  for (int i = 0; i < 64 * 64; ++i)
  {
    const uint32_t a = next() >> 24, c = next();
    uint32_t px = a << 24;
    for (int sh = 0; sh < 24; sh += 8) px |= ((((c >> sh) & 0xFF) * a) / 255) << sh;  // premultiplied
    background.pixels.push_back(px);
  }
  opaque.opaque = true;
  RasterImage blended = opaque;
  blended.opaque = false;  // the same pixels, drawn pixel by pixel

  const IChannelBlend blends[] = {IChannelBlend(IChannelBlend::kBlendNone, 1.0f),
                                  IChannelBlend(IChannelBlend::kBlendClobber, 1.0f),
                                  IChannelBlend(IChannelBlend::kBlendNone, 0.5f),
                                  IChannelBlend(IChannelBlend::kBlendClobber, 0.25f)};
  const int places[][2] = {{10, 10}, {-15, 5}, {40, 50}, {-5, -20}};
  for (const IChannelBlend& blend : blends)
    for (const auto& place : places)
      for (const double value : {0.0, 1.0})
      {
        SCOPED_TRACE(testing::Message() << "blend " << blend.mMethod << " weight " << blend.mWeight << " at "
                                        << place[0] << "," << place[1] << " frame " << value + 1);
        Picture pictures[2];
        int i = 0;
        for (const RasterImage* image : {&opaque, &blended})
        {
          CountingEditor editor(nullptr, 64);
          FrameBitmap bg, fb;
          bg.bitmap = &background;
          bg.W = bg.H = 64;
          fb.bitmap = image;
          fb.W = 40;
          fb.H = 60;
          fb.N = 2;
          editor.AddControl(new IBitmapControl(nullptr, 0, 0, -1, bg, IChannelBlend(IChannelBlend::kBlendClobber)));
          IControl* c = new IBitmapControl(nullptr, place[0], place[1], -1, fb, blend);
          editor.AddControl(c);
          c->SetValueFromPlug(value);
          editor.DrawAll();
          for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) pictures[i].push_back(editor.Pixel(x, y));
          ++i;
        }
        EXPECT_TRUE(pictures[0] == pictures[1]);
      }
}
