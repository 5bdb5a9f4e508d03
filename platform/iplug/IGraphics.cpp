#include "IGraphics.h"

#include "IControl.h"
#include "PngCodec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// One decoded bitmap of a source, used by `users` editors.
struct SharedBitmap
{
  std::string source;
  int id;
  std::string name;
  RasterImage* image;
  int users;
};

// The process's shared bitmaps and the bitmaps it could not load (each named
// on stderr once). Made on first use and never destroyed, so editors that
// close while the process exits still find it.
struct BitmapRegistry
{
  std::mutex lock;
  std::vector<SharedBitmap> shared;
  std::vector<std::string> refused;
};

BitmapRegistry& Registry()
{
  static BitmapRegistry* registry = new BitmapRegistry;
  return *registry;
}

// Says once in the process that the bitmap cannot be loaded; the registry's
// lock is held.
void SayRefused(BitmapRegistry& r, const std::string& source, int id, const char* name)
{
  const std::string key = source + '\n' + std::to_string(id) + '\n' + name;
  if (std::find(r.refused.begin(), r.refused.end(), key) != r.refused.end()) return;
  r.refused.push_back(key);
  std::fprintf(stderr, "editor: cannot load the bitmap %s (id %d): it is missing or no PNG image; the editor draws without it\n",
               name, id);
}

}  // namespace

IGraphics::IGraphics(IPlugBase* plug, int width, int height, int refreshRate)
  : mPlug(plug), mWidth(width > 0 ? width : 0), mHeight(height > 0 ? height : 0),
    mFPS(refreshRate > 0 ? refreshRate : 30), mBits((size_t)mWidth * (size_t)mHeight, 0u)
{
}

IGraphics::~IGraphics()
{
  for (IControl* c : mControls) delete c;
  mControls.clear();
  BitmapRegistry& r = Registry();
  for (LoadedBitmap& b : mBitmaps)
  {
    if (!b.shared)
    {
      delete b.image;
      continue;
    }
    RasterImage* unused = nullptr;
    {
      std::lock_guard<std::mutex> guard(r.lock);
      for (size_t i = 0; i < r.shared.size(); ++i)
        if (r.shared[i].image == b.image && --r.shared[i].users == 0)
        {
          unused = b.image;
          r.shared.erase(r.shared.begin() + (long)i);
          break;
        }
    }
    delete unused;
  }
  mBitmaps.clear();
}

FrameBitmap IGraphics::LoadFrameBitmap(int id, const char* name, int nStates, bool framesAreHorizontal)
{
  FrameBitmap fb;
  fb.N = nStates > 0 ? nStates : 1;
  fb.framesAreHorizontal = framesAreHorizontal;
  if (!HasPngExtension(name)) return fb;

  const RasterImage* image = nullptr;
  for (const LoadedBitmap& b : mBitmaps)
    if (b.id == id) image = b.image;
  if (!image)
  {
    const bool share = !mBitmapSource.empty();
    BitmapRegistry& r = Registry();
    // Decoded under the lock: an editor that wants the same bitmap meanwhile
    // waits for this copy instead of decoding its own.
    std::lock_guard<std::mutex> guard(r.lock);
    RasterImage* loaded = nullptr;
    if (share)
      for (SharedBitmap& s : r.shared)
        if (s.id == id && s.source == mBitmapSource && s.name == name)
        {
          ++s.users;
          loaded = s.image;
        }
    if (!loaded)
    {
      loaded = OSLoadBitmap(id, name);
      if (!loaded)
      {
        SayRefused(r, mBitmapSource, id, name);
        return fb;
      }
      if (share) r.shared.push_back({mBitmapSource, id, name, loaded, 1});
    }
    mBitmaps.push_back({id, loaded, share});
    image = loaded;
  }
  fb.bitmap = image;
  fb.W = image->width;
  fb.H = image->height;
  return fb;
}

void IGraphics::SetBackgroundBitmap(int id, const char* name)
{
  FrameBitmap bg = LoadFrameBitmap(id, name, 1, false);
  // The background replaces whatever an earlier picture left, so a redrawn
  // area starts clean.
  IControl* c = new IBitmapControl(mPlug, 0, 0, -1, bg, IChannelBlend(IChannelBlend::kBlendClobber));
  mControls.insert(mControls.begin(), c);
}

int IGraphics::AddControl(IControl* control)
{
  mControls.push_back(control);
  return NControls() - 1;
}

void IGraphics::SetParameterFromPlug(int paramIdx, double normalizedValue)
{
  for (IControl* c : mControls)
    if (c->ParamIdx() == paramIdx) c->SetValueFromPlug(normalizedValue);
}

bool IGraphics::IsDirty(IRECT* area) const
{
  IRECT u;
  bool dirty = false;
  for (IControl* c : mControls)
  {
    if (!c->IsDirty()) continue;
    dirty = true;
    u = u.Union(c->GetRECT());
  }
  if (area) *area = u;
  return dirty;
}

bool IGraphics::Draw(IRECT* drawn)
{
  // Every flag is taken before anything is drawn: a control marked again
  // while this check draws keeps its new flag for the next check, and what it
  // published before its flag was taken is what gets drawn now.
  std::vector<IRECT> areas;
  for (IControl* c : mControls)
    if (c->TakeDirty() && !c->GetRECT().Empty()) areas.push_back(c->GetRECT());

  IRECT total;
  std::vector<IRECT> done;
  for (const IRECT& a : areas)
  {
    bool covered = false;
    for (const IRECT& d : done) covered = covered || d.Contains(a);
    if (covered) continue;
    DrawArea(a);
    done.push_back(a);
    total = total.Union(a);
  }
  if (drawn) *drawn = total;
  return !done.empty();
}

void IGraphics::DrawAll()
{
  for (IControl* c : mControls) c->TakeDirty();
  DrawArea(IRECT(0, 0, mWidth, mHeight));
}

void IGraphics::DrawArea(const IRECT& area)
{
  mDrawArea = area.Intersect(IRECT(0, 0, mWidth, mHeight));
  if (mDrawArea.Empty()) return;
  for (IControl* c : mControls)
    if (!c->IsHidden() && c->GetRECT().Intersects(mDrawArea)) c->Paint(this);
  mDrawArea = IRECT();
}

bool IGraphics::DrawBitmap(const FrameBitmap& bitmap, const IRECT& dest, int frame, const IChannelBlend& blend)
{
  const RasterImage* img = bitmap.bitmap;
  if (!img || bitmap.N <= 0) return false;
  const int fw = bitmap.FrameW(), fh = bitmap.FrameH();
  if (frame < 1) frame = 1;
  if (frame > bitmap.N) frame = bitmap.N;
  const int sx0 = bitmap.framesAreHorizontal ? (frame - 1) * fw : 0;
  const int sy0 = bitmap.framesAreHorizontal ? 0 : (frame - 1) * fh;

  const IRECT target(dest.L, dest.T, dest.L + fw, dest.T + fh);
  const IRECT clip = target.Intersect(dest).Intersect(mDrawArea);
  if (clip.Empty()) return false;

  const uint32_t weight = blend.mWeight >= 1.0f ? 256u : (blend.mWeight <= 0.0f ? 0u : (uint32_t)(blend.mWeight * 256.0f));
  // At full weight, replacing, or laying an opaque bitmap over, gives the
  // bitmap's own pixels: rows are copied whole.
  if (weight == 256u && (blend.mMethod == IChannelBlend::kBlendClobber || img->opaque))
  {
    const size_t bytes = (size_t)(clip.R - clip.L) * sizeof(uint32_t);
    for (int y = clip.T; y < clip.B; ++y)
      std::memcpy(&mBits[(size_t)y * (size_t)mWidth + (size_t)clip.L],
                  &img->pixels[(size_t)(sy0 + y - dest.T) * (size_t)img->width + (size_t)(sx0 + clip.L - dest.L)], bytes);
    return true;
  }
  for (int y = clip.T; y < clip.B; ++y)
  {
    const uint32_t* src = &img->pixels[(size_t)(sy0 + y - dest.T) * (size_t)img->width + (size_t)(sx0 + clip.L - dest.L)];
    uint32_t* dst = &mBits[(size_t)y * (size_t)mWidth + (size_t)clip.L];
    for (int x = clip.L; x < clip.R; ++x, ++src, ++dst)
    {
      uint32_t s = *src;
      if (weight != 256u)
      {
        uint32_t o = 0;
        for (int sh = 0; sh < 32; sh += 8) o |= ((((s >> sh) & 0xFF) * weight) >> 8) << sh;
        s = o;
      }
      if (blend.mMethod == IChannelBlend::kBlendClobber)
      {
        *dst = s;
        continue;
      }
      // Premultiplied "over": dst = src + dst * (1 - src alpha).
      const uint32_t inv = 255u - (s >> 24), d = *dst;
      uint32_t o = 0;
      for (int sh = 0; sh < 32; sh += 8)
      {
        uint32_t v = ((s >> sh) & 0xFF) + (((d >> sh) & 0xFF) * inv + 127) / 255;
        o |= (v > 255 ? 255 : v) << sh;
      }
      *dst = o;
    }
  }
  return true;
}

uint32_t IGraphics::Pixel(int x, int y) const
{
  if (x < 0 || y < 0 || x >= mWidth || y >= mHeight) return 0;
  return mBits[(size_t)y * (size_t)mWidth + (size_t)x];
}

bool IGraphics::WriteDrawingPNG(const char* path) const
{
  return WritePngFile(path, mBits.data(), mWidth, mHeight, Stride());
}

int IGraphics::GetMouseControlIdx(int x, int y) const
{
  for (int i = NControls() - 1; i >= 0; --i)
  {
    IControl* c = mControls[(size_t)i];
    if (!c->IsHidden() && !c->IsGrayed() && c->IsHit(x, y)) return i;
  }
  return -1;
}

int IGraphics::OnMouseDown(int x, int y, const IMouseMod& mod)
{
  const int i = GetMouseControlIdx(x, y);
  if (i >= 0) mControls[(size_t)i]->OnMouseDown(x, y, mod);
  return i;
}

int IGraphics::OnMouseDblClick(int x, int y, const IMouseMod& mod)
{
  const int i = GetMouseControlIdx(x, y);
  if (i >= 0) mControls[(size_t)i]->OnMouseDblClick(x, y, mod);
  return i;
}
