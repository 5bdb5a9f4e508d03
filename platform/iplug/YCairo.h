// The cairo drawing additions to the framework's editor: a surface host
// holding the cairo surface and context over the editor's drawing bitmap, and
// the two drawing parts a text control is made of (ycairo_gui: clipping to the
// control; ycairo_text: a FreeType face and one line of text).
#pragma once

#include "IGraphicsStructs.h"

#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

class IPlugBase;
class IControl;

// Where the drawing parts find their font: the bundle identifier of the
// Audio Unit build, or the module handle (HINSTANCE) of the Windows builds.
// Two locations name the same resources when they are the same handle, or
// identifiers of the same text.
#ifdef _WIN32
typedef void* ycairo_resource_location;
inline bool ycairo_same_location(ycairo_resource_location a, ycairo_resource_location b) { return a == b; }
#else
typedef const char* ycairo_resource_location;
#include <cstring>
inline bool ycairo_same_location(ycairo_resource_location a, ycairo_resource_location b)
{
  return a == b || (a && b && std::strcmp(a, b) == 0);
}
#endif

class CairoSurfaceHost
{
public:
  // No surface and no context until CreateSurface.
  explicit CairoSurfaceHost(IPlugBase* plug);
  virtual ~CairoSurfaceHost();
  CairoSurfaceHost(const CairoSurfaceHost&) = delete;
  CairoSurfaceHost& operator=(const CairoSurfaceHost&) = delete;

  // host thread, while composing the editor: keeps the value itself (an
  // identifier is a constant text and is not copied). Text parts built later
  // copy it.
  void SetResourceLocation(ycairo_resource_location location) { mLocation = location; }
  ycairo_resource_location GetResourceLocation() const { return mLocation; }

  // host thread, from BindGraphics: a cairo image surface over the drawing
  // bitmap (ARGB32, the given stride) and a drawing context on it, replacing
  // any earlier ones. False when cairo refuses them.
  bool CreateSurface(unsigned char* bits, int width, int height, int stride);
  cairo_surface_t* GetSurface() const { return mSurface; }
  cairo_t* GetContext() const { return mContext; }
  IPlugBase* GetPlug() const { return mPlug; }

private:
  void DestroySurface();

  IPlugBase* mPlug;
  ycairo_resource_location mLocation = nullptr;
  cairo_surface_t* mSurface = nullptr;
  cairo_t* mContext = nullptr;
};

// Draws for one control, clipped to the control's rectangle. Refers to the
// control and the host without owning them.
class ycairo_gui
{
public:
  ycairo_gui(CairoSurfaceHost* host, IControl* control);

  // editor thread: takes the host's surface and context and clips to the
  // control's rectangle. Returns the context, or null when the host has none
  // (then nothing may be drawn).
  cairo_t* begin_draw();
  // editor thread: removes the clip.
  void end_draw();

protected:
  IControl* mGuiControl;
  IRECT mGuiRect;
  CairoSurfaceHost* mGuiHost;
  cairo_surface_t* mGuiSurface = nullptr;
  cairo_t* mGuiContext = nullptr;
};

struct ycairo_shared_face;

// One line of text in a FreeType face of the font resource it loads.
//
// Every part that loads the same font resource (same location, id, type and
// name) in this process uses one FreeType library and face, so cairo, which
// keys its font caches by the face, makes and keeps one font face and one
// scaled font per size for all of them, however often editors open and close.
// The face is closed when the last part that loaded it is gone and cairo has
// let go of every font face made from it.
class ycairo_text
{
public:
  enum HAlign { kAlignLeft = 0, kAlignRight = 1, kAlignCenter = 2 };
  enum VAlign { kVAlignCenter = 0, kVAlignTop = 1, kVAlignBottom = 2 };

  // Copies the host's resource location; loads no face yet.
  explicit ycairo_text(CairoSurfaceHost* host);
  // Gives up its use of the shared face (closed once nobody uses it).
  ~ycairo_text();
  ycairo_text(const ycairo_text&) = delete;
  ycairo_text& operator=(const ycairo_text&) = delete;

  // host thread: uses the process's face 0 of the font resource, opening it
  // with its FreeType library when no other part uses it: Audio Unit build:
  // the file <Resources folder of the bundle named by the location><name from
  // its last "/" on>; Windows builds: resource id of the given type in the
  // module named by the location, read in place. False when the font cannot
  // be found or opened; the part then draws nothing.
  bool LoadFontResource(int id, int type, const char* name);
  bool HasFace() const { return mFace != nullptr; }

  // editor thread: draws text in one line in rect with the part's face at
  // size pixels, in color. Centred: x = L + (W - text width - x bearing) / 2,
  // baseline y = B - (H - font height) / 2 - font descent. Draws nothing
  // without a face or for a text that cairo refuses to convert (not UTF-8, or
  // holding code points it does not accept).
  void draw_text_in_rect(cairo_t* cr, const char* text, const IColor& color, int halign, double size,
                         const IRECT& rect, int valign);

protected:
  ycairo_resource_location mTextLocation;
  ycairo_shared_face* mShared = nullptr;
  FT_Face mFace = nullptr;  // the shared face, while this part uses it
};

// The platform's font lookup (one implementation per platform): opens the
// library and face 0 of the font, or leaves both null and answers false.
bool YCairoOpenFont(ycairo_resource_location location, int id, int type, const char* name, FT_Library* library,
                    FT_Face* face);
