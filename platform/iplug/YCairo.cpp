#include "YCairo.h"

#include "IControl.h"

#include <cairo-ft.h>

// --- CairoSurfaceHost ---

CairoSurfaceHost::CairoSurfaceHost(IPlugBase* plug) : mPlug(plug) {}

CairoSurfaceHost::~CairoSurfaceHost() { DestroySurface(); }

bool CairoSurfaceHost::CreateSurface(unsigned char* bits, int width, int height, int stride)
{
  DestroySurface();
  if (!bits || width <= 0 || height <= 0 || stride < cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width))
    return false;
  cairo_surface_t* s = cairo_image_surface_create_for_data(bits, CAIRO_FORMAT_ARGB32, width, height, stride);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS)
  {
    cairo_surface_destroy(s);
    return false;
  }
  cairo_t* cr = cairo_create(s);
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
  {
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return false;
  }
  mSurface = s;
  mContext = cr;
  return true;
}

void CairoSurfaceHost::DestroySurface()
{
  if (mContext) cairo_destroy(mContext);
  if (mSurface)
  {
    cairo_surface_finish(mSurface);
    cairo_surface_destroy(mSurface);
  }
  mContext = nullptr;
  mSurface = nullptr;
}

// --- ycairo_gui ---

ycairo_gui::ycairo_gui(CairoSurfaceHost* host, IControl* control)
  : mGuiControl(control), mGuiRect(control ? control->GetRECT() : IRECT()), mGuiHost(host)
{
}

cairo_t* ycairo_gui::begin_draw()
{
  mGuiSurface = mGuiHost ? mGuiHost->GetSurface() : nullptr;
  mGuiContext = mGuiHost ? mGuiHost->GetContext() : nullptr;
  if (!mGuiContext) return nullptr;
  // The editor writes bitmaps into the same pixels directly.
  if (mGuiSurface) cairo_surface_mark_dirty(mGuiSurface);
  cairo_new_path(mGuiContext);
  cairo_rectangle(mGuiContext, mGuiRect.L, mGuiRect.T, mGuiRect.W(), mGuiRect.H());
  cairo_clip(mGuiContext);
  return mGuiContext;
}

void ycairo_gui::end_draw()
{
  if (mGuiContext) cairo_reset_clip(mGuiContext);
  // The editor reads and writes the same pixels directly afterwards.
  if (mGuiSurface) cairo_surface_flush(mGuiSurface);
}

// --- ycairo_text ---

namespace {

struct FaceOwner
{
  FT_Library library;
  FT_Face face;
};

const cairo_user_data_key_t kFaceOwnerKey = {0};

void ReleaseFace(void* data)
{
  FaceOwner* owner = (FaceOwner*)data;
  FT_Done_Face(owner->face);
  FT_Done_FreeType(owner->library);
  delete owner;
}

}  // namespace

ycairo_text::ycairo_text(CairoSurfaceHost* host) : mTextLocation(host ? host->GetResourceLocation() : nullptr) {}

ycairo_text::~ycairo_text()
{
  if (!mFace) return;
  // cairo may still hold the face in its font caches after the last font face
  // made from it was destroyed. Handing the face to a cairo font face frees
  // it when cairo lets go of it: at once when nothing else holds it.
  FaceOwner* owner = new FaceOwner{mLibrary, mFace};
  cairo_font_face_t* ff = cairo_ft_font_face_create_for_ft_face(mFace, 0);
  if (cairo_font_face_status(ff) == CAIRO_STATUS_SUCCESS &&
      cairo_font_face_set_user_data(ff, &kFaceOwnerKey, owner, ReleaseFace) == CAIRO_STATUS_SUCCESS)
  {
    cairo_font_face_destroy(ff);
  }
  else
  {
    cairo_font_face_destroy(ff);
    ReleaseFace(owner);
  }
  mFace = nullptr;
  mLibrary = nullptr;
}

bool ycairo_text::LoadFontResource(int id, int type, const char* name)
{
  if (mFace) return true;
  return YCairoOpenFont(mTextLocation, id, type, name, &mLibrary, &mFace);
}

void ycairo_text::draw_text_in_rect(cairo_t* cr, const char* text, const IColor& color, int halign, double size,
                                    const IRECT& rect, int valign)
{
  if (!cr || !mFace || !text) return;

  cairo_set_source_rgba(cr, color.R / 255.0, color.G / 255.0, color.B / 255.0, color.A / 255.0);
  cairo_font_face_t* ff = cairo_ft_font_face_create_for_ft_face(mFace, 0);
  cairo_set_font_face(cr, ff);
  cairo_set_font_size(cr, size);

  // cairo judges the text: converted on the scaled font, a string it refuses
  // is reported here, whereas cairo_text_extents or cairo_show_text would put
  // the shared context into a lasting error state and end all text drawing in
  // the editor. A refused text draws nothing.
  cairo_glyph_t* glyphs = nullptr;
  int nGlyphs = 0;
  cairo_scaled_font_t* sf = cairo_get_scaled_font(cr);
  if (cairo_scaled_font_text_to_glyphs(sf, 0.0, 0.0, text, -1, &glyphs, &nGlyphs, nullptr, nullptr, nullptr) ==
      CAIRO_STATUS_SUCCESS)
  {
    cairo_font_extents_t fe;
    cairo_text_extents_t te;
    cairo_font_extents(cr, &fe);
    cairo_glyph_extents(cr, glyphs, nGlyphs, &te);

    double x, y;
    switch (halign)
    {
      case kAlignCenter: x = rect.L + (rect.W() - te.width - te.x_bearing) * 0.5; break;
      case kAlignRight: x = rect.R - te.width - te.x_bearing; break;
      default: x = rect.L; break;
    }
    switch (valign)
    {
      case kVAlignTop: y = rect.T + fe.ascent; break;
      case kVAlignBottom: y = rect.B - fe.descent; break;
      default: y = rect.B - (rect.H() - fe.height) * 0.5 - fe.descent; break;
    }
    for (int i = 0; i < nGlyphs; ++i)
    {
      glyphs[i].x += x;
      glyphs[i].y += y;
    }
    cairo_show_glyphs(cr, glyphs, nGlyphs);
  }
  cairo_glyph_free(glyphs);
  // The context lets go of the font face (and with it of the scaled font,
  // which a refused text may have marked), so only cairo's caches can still
  // refer to it.
  cairo_set_font_face(cr, nullptr);
  cairo_font_face_destroy(ff);
}
