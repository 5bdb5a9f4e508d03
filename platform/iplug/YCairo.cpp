#include "YCairo.h"

#include "IControl.h"

#include <cairo-ft.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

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

struct ycairo_shared_face
{
  ycairo_resource_location location;
  int id, type;
  std::string name;
  FT_Library library;
  FT_Face face;
  int users;        // text parts that loaded it
  int cairoFaces;   // cairo font faces made from it that cairo still keeps
};

namespace {

// The process's shared faces. Made on first use and never destroyed, so a
// text part freed by an exit handler still finds it.
struct FaceRegistry
{
  std::mutex lock;
  std::vector<ycairo_shared_face*> faces;
  std::vector<ycairo_shared_face> refused;  // fonts that could not be opened, named on stderr once
};

FaceRegistry& Registry()
{
  static FaceRegistry* registry = new FaceRegistry;
  return *registry;
}

const cairo_user_data_key_t kSharedFaceKey = {0};

// Under the registry's lock: takes the face out of the registry when nobody
// uses it any more, and answers it then (the caller closes it after
// unlocking), else null.
ycairo_shared_face* UnlinkIfUnused(FaceRegistry& r, ycairo_shared_face* shared)
{
  if (shared->users > 0 || shared->cairoFaces > 0) return nullptr;
  r.faces.erase(std::find(r.faces.begin(), r.faces.end(), shared));
  return shared;
}

void CloseFace(ycairo_shared_face* shared)
{
  if (!shared) return;
  FT_Done_Face(shared->face);
  FT_Done_FreeType(shared->library);
  delete shared;
}

// cairo frees a font face made from a shared face: it no longer refers to
// the face through it. Runs without any of cairo's locks held.
void CairoFaceFreed(void* data)
{
  FaceRegistry& r = Registry();
  ycairo_shared_face* unused;
  {
    std::lock_guard<std::mutex> guard(r.lock);
    ycairo_shared_face* shared = (ycairo_shared_face*)data;
    --shared->cairoFaces;
    unused = UnlinkIfUnused(r, shared);
  }
  CloseFace(unused);
}

// The first time cairo hands out a given font face for a shared face, counts
// it, so the face stays open as long as cairo can still draw with it.
void CountCairoFace(ycairo_shared_face* shared, cairo_font_face_t* ff)
{
  if (cairo_font_face_status(ff) != CAIRO_STATUS_SUCCESS) return;
  FaceRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  if (cairo_font_face_get_user_data(ff, &kSharedFaceKey)) return;
  if (cairo_font_face_set_user_data(ff, &kSharedFaceKey, shared, CairoFaceFreed) == CAIRO_STATUS_SUCCESS)
    ++shared->cairoFaces;
}

}  // namespace

ycairo_text::ycairo_text(CairoSurfaceHost* host) : mTextLocation(host ? host->GetResourceLocation() : nullptr) {}

ycairo_text::~ycairo_text()
{
  if (!mShared) return;
  FaceRegistry& r = Registry();
  ycairo_shared_face* unused;
  {
    std::lock_guard<std::mutex> guard(r.lock);
    --mShared->users;
    unused = UnlinkIfUnused(r, mShared);
  }
  CloseFace(unused);
  mShared = nullptr;
  mFace = nullptr;
}

bool ycairo_text::LoadFontResource(int id, int type, const char* name)
{
  if (mShared) return true;
  const std::string key = name ? name : "";
  FaceRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  for (ycairo_shared_face* f : r.faces)
    if (ycairo_same_location(f->location, mTextLocation) && f->id == id && f->type == type && f->name == key)
      mShared = f;
  if (!mShared)
  {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (!YCairoOpenFont(mTextLocation, id, type, name, &library, &face))
    {
      for (const ycairo_shared_face& f : r.refused)
        if (ycairo_same_location(f.location, mTextLocation) && f.id == id && f.type == type && f.name == key)
          return false;
      r.refused.push_back({mTextLocation, id, type, key, nullptr, nullptr, 0, 0});
      std::fprintf(stderr, "editor: cannot load the font %s (id %d): it is missing or no font; its texts are not drawn\n",
                   key.c_str(), id);
      return false;
    }
    mShared = new ycairo_shared_face{mTextLocation, id, type, key, library, face, 0, 0};
    r.faces.push_back(mShared);
  }
  ++mShared->users;
  mFace = mShared->face;
  return true;
}

void ycairo_text::draw_text_in_rect(cairo_t* cr, const char* text, const IColor& color, int halign, double size,
                                    const IRECT& rect, int valign)
{
  if (!cr || !mFace || !text) return;

  cairo_set_source_rgba(cr, color.R / 255.0, color.G / 255.0, color.B / 255.0, color.A / 255.0);
  // cairo answers the font face it already keeps for the shared face, if any.
  cairo_font_face_t* ff = cairo_ft_font_face_create_for_ft_face(mFace, 0);
  CountCairoFace(mShared, ff);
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
