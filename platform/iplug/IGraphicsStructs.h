// Plain records of the framework's editor: rectangles, colours, blending,
// mouse modifiers and the bitmaps controls draw from.
#pragma once

#include <cstdint>
#include <vector>

// A rectangle in editor pixels, origin at the top left; R and B lie outside.
struct IRECT
{
  int L = 0, T = 0, R = 0, B = 0;

  IRECT() = default;
  IRECT(int l, int t, int r, int b) : L(l), T(t), R(r), B(b) {}

  int W() const { return R - L; }
  int H() const { return B - T; }
  bool Empty() const { return R <= L || B <= T; }
  bool Contains(int x, int y) const { return x >= L && x < R && y >= T && y < B; }
  bool Contains(const IRECT& r) const { return !r.Empty() && r.L >= L && r.T >= T && r.R <= R && r.B <= B; }
  bool Intersects(const IRECT& r) const { return !Intersect(r).Empty(); }
  IRECT Intersect(const IRECT& r) const
  {
    IRECT o(L > r.L ? L : r.L, T > r.T ? T : r.T, R < r.R ? R : r.R, B < r.B ? B : r.B);
    return o.Empty() ? IRECT() : o;
  }
  IRECT Union(const IRECT& r) const
  {
    if (Empty()) return r;
    if (r.Empty()) return *this;
    return IRECT(L < r.L ? L : r.L, T < r.T ? T : r.T, R > r.R ? R : r.R, B > r.B ? B : r.B);
  }
  bool operator==(const IRECT& r) const { return L == r.L && T == r.T && R == r.R && B == r.B; }
  bool operator!=(const IRECT& r) const { return !(*this == r); }
};

// A colour, each channel 0-255; A is the opacity.
struct IColor
{
  int A = 255, R = 0, G = 0, B = 0;

  IColor() = default;
  IColor(int a, int r, int g, int b) : A(a), R(r), G(g), B(b) {}
  bool operator==(const IColor& c) const { return A == c.A && R == c.R && G == c.G && B == c.B; }
};

// How a control's bitmap lands on what lies beneath it.
struct IChannelBlend
{
  enum EBlendMethod
  {
    kBlendNone = 0,     // copy through the bitmap's alpha channel
    kBlendClobber = 1,  // copy, replacing what lies beneath
  };

  EBlendMethod mMethod = kBlendNone;
  float mWeight = 1.0f;

  IChannelBlend() = default;
  IChannelBlend(EBlendMethod method, float weight = 1.0f) : mMethod(method), mWeight(weight) {}
};

struct IMouseMod
{
  bool L = true, R = false, S = false, C = false, A = false;
};

// Decoded pixels: premultiplied ARGB, one 32-bit word per pixel (alpha in the
// top byte), rows top down without padding.
struct RasterImage
{
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  bool opaque = false;  // every pixel's alpha is 255 (then drawn by copying rows)
};

// A bitmap of one or more frames of equal size, stacked vertically or side by
// side. The editor that loaded it owns the pixels.
struct FrameBitmap
{
  const RasterImage* bitmap = nullptr;  // null when the bitmap could not be loaded
  int W = 0, H = 0;                     // the whole bitmap
  int N = 1;                            // frame count
  bool framesAreHorizontal = false;

  int FrameW() const { return framesAreHorizontal && N > 0 ? W / N : W; }
  int FrameH() const { return !framesAreHorizontal && N > 0 ? H / N : H; }
};
