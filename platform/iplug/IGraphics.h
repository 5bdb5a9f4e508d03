// The framework's editor: a fixed-size drawing bitmap, the bitmaps it loaded
// and a list of controls, all of which it owns. Each platform's editor class
// (IGraphicsMac, IGraphicsWin) finds the bitmaps and shows the drawing bitmap
// in a window.
//
// The drawing bitmap is 32 bits per pixel in cairo's ARGB32 layout
// (premultiplied, alpha in the top byte of each native-endian word, rows of
// Stride() bytes), so cairo can draw into it as an image surface and a window
// can show it as a top-down 32-bit bitmap.
//
// Redraw: controls set their redraw flag (MarkDirty); a redraw check (Draw)
// takes every flag and draws the areas of the flagged controls again, every
// control that lies in such an area in list order, so what lies beneath a
// control is drawn again first. An open window runs the check FPS() times per
// second; without a window whoever wants a picture calls it.
#pragma once

#include "IGraphicsStructs.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class IPlugBase;
class IControl;

class IGraphics
{
public:
  // A refresh rate of 0 or less selects 30 redraw checks per second.
  IGraphics(IPlugBase* plug, int width, int height, int refreshRate);
  // Closes the window (the platform class does) and frees the controls, then
  // the bitmaps.
  virtual ~IGraphics();
  IGraphics(const IGraphics&) = delete;
  IGraphics& operator=(const IGraphics&) = delete;

  IPlugBase* GetPlug() const { return mPlug; }
  int Width() const { return mWidth; }
  int Height() const { return mHeight; }
  int FPS() const { return mFPS; }

  // --- composition (host thread, while the plug-in is constructed) ---

  // host thread, before any bitmap is loaded: editors of one source (a text
  // naming where the platform finds the bitmaps) share the bitmaps they load:
  // one decoded copy per id and name in the process, counted under a lock and
  // freed with the last editor that loaded it. Without a source (the default)
  // an editor keeps its own copies.
  void SetBitmapSource(const char* source) { mBitmapSource = source ? source : ""; }

  // Loads a bitmap of nStates frames. The pixels stay valid as long as the
  // editor. Yields a FrameBitmap without pixels (W = H = 0) when the name's
  // extension is not "png" (any case) or the platform does not find it; a
  // bitmap the platform does not find or decode is named on stderr, once in
  // the process.
  FrameBitmap LoadFrameBitmap(int id, const char* name, int nStates = 1, bool framesAreHorizontal = false);
  // Loads the bitmap as one frame and puts a bitmap control of its size at
  // (0, 0), bound to no parameter, at the front of the control list.
  void SetBackgroundBitmap(int id, const char* name);
  // Appends a control; the editor owns it from then on. Returns its index.
  int AddControl(IControl* control);

  int NControls() const { return (int)mControls.size(); }
  IControl* GetControl(int idx) const { return (idx >= 0 && idx < NControls()) ? mControls[(size_t)idx] : nullptr; }

  // plug-in side: pushes a parameter's normalised value into the controls
  // bound to it.
  void SetParameterFromPlug(int paramIdx, double normalizedValue);

  // --- drawing (editor thread) ---

  // Whether any control waits for a redraw; area (may be null) receives the
  // union of their rectangles. Changes nothing.
  bool IsDirty(IRECT* area = nullptr) const;
  // The redraw check: takes every control's redraw flag, then draws the areas
  // of those that were set. Returns whether it drew; drawn (may be null)
  // receives the union of what it drew.
  bool Draw(IRECT* drawn = nullptr);
  // Draws every control again, whatever its flags (a window that opens).
  void DrawAll();

  // For controls, while they are drawn: one frame (1..N) of a bitmap at the
  // top left of dest, clipped to dest and to the area being drawn.
  bool DrawBitmap(const FrameBitmap& bitmap, const IRECT& dest, int frame, const IChannelBlend& blend);
  // The area the redraw check is drawing now.
  const IRECT& DrawArea() const { return mDrawArea; }

  // The drawing bitmap.
  unsigned char* DrawingBits() { return (unsigned char*)mBits.data(); }
  const unsigned char* DrawingBits() const { return (const unsigned char*)mBits.data(); }
  int Stride() const { return mWidth * 4; }
  uint32_t Pixel(int x, int y) const;
  // Writes the drawing bitmap as an 8-bit RGBA PNG file.
  bool WriteDrawingPNG(const char* path) const;

  // --- mouse (editor thread), in editor pixels ---
  // The topmost visible control under the point that is not greyed out gets
  // the event. Returns its index, or -1.
  int OnMouseDown(int x, int y, const IMouseMod& mod = IMouseMod());
  int OnMouseDblClick(int x, int y, const IMouseMod& mod = IMouseMod());
  int GetMouseControlIdx(int x, int y) const;

  // --- window (host's UI thread) ---
  // Opens the editor's window as a child of parent and returns the platform's
  // view or window object; null when it cannot.
  virtual void* OpenWindow(void* parent) { (void)parent; return nullptr; }
  virtual void CloseWindow() {}
  virtual bool WindowIsOpen() const { return false; }

protected:
  // The platform's bitmap lookup; the name's extension has been checked.
  // Returns decoded pixels the caller owns, or null.
  virtual RasterImage* OSLoadBitmap(int id, const char* name) = 0;

  void DrawArea(const IRECT& area);

  IPlugBase* mPlug;
  int mWidth, mHeight, mFPS;
  std::vector<IControl*> mControls;

private:
  struct LoadedBitmap
  {
    int id;
    RasterImage* image;
    bool shared;  // the process's copy, else this editor's own
  };
  std::vector<LoadedBitmap> mBitmaps;
  std::string mBitmapSource;
  std::vector<uint32_t> mBits;
  IRECT mDrawArea;
};
