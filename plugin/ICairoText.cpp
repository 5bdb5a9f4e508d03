#include "ICairoText.h"

#include "ResourceIds.h"

#include <cstring>

// --- TextHandOver ---

TextHandOver::TextHandOver() : middle(1u), back(2u), front(0u)
{
  std::memset(slots, 0, sizeof slots);
}

void TextHandOver::Publish(const char* text, size_t len)
{
  if (len >= kCapacity) len = kCapacity - 1;
  std::memcpy(slots[back], text, len);
  slots[back][len] = '\0';
  // Release: the reader that takes this slot sees its bytes. The slot the
  // writer gets back is one the reader has let go of.
  back = middle.exchange(back | kFresh, std::memory_order_acq_rel) & kIndexMask;
}

const char* TextHandOver::Latest()
{
  if (middle.load(std::memory_order_relaxed) & kFresh)
    front = middle.exchange(front, std::memory_order_acq_rel) & kIndexMask;
  return slots[front];
}

// --- ICairoText ---

namespace {

// The length of text kept: all of it when it fits a slot, else cut so that no
// character's bytes are split.
size_t KeptLength(const char* text)
{
  size_t n = 0;
  while (n < TextHandOver::kCapacity && text[n]) ++n;
  if (n < TextHandOver::kCapacity) return n;
  n = TextHandOver::kCapacity - 1;
  while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

ICairoText::ICairoText(IPlugBase* plug, CairoSurfaceHost* host, IRECT rect, const char* newText, IColor newColor)
  : IControl(plug, rect, -1, IChannelBlend(IChannelBlend::kBlendNone, 1.0f)),
    ycairo_gui(host, this),
    ycairo_text(host),
    color(newColor),
    text("")  // reserves 128 bytes and the terminator: UpdateText never allocates
{
  const char* t = newText ? newText : "";
  const size_t n = KeptLength(t);
  text.Append(t, (int)n);
  shown.Publish(t, n);
  LoadFontResource(ELEKTRA_ID, FONT_RESOURCE_TYPE, ELEKTRA_FN);
}

ICairoText::~ICairoText() = default;

bool ICairoText::Paint(IGraphics* graphics)
{
  (void)graphics;
  painted = shown.Latest();
  if (cairo_t* cr = begin_draw())
  {
    draw_text_in_rect(cr, painted, color, kAlignCenter, FontSize(), mRECT, kVAlignCenter);
    end_draw();
  }
  return true;
}

void ICairoText::UpdateText(const char* newText)
{
  const char* t = newText ? newText : "";
  const size_t n = KeptLength(t);
  const char* current = text.Get();
  if (std::strncmp(current, t, n) == 0 && current[n] == '\0') return;

  // The new text is handed over before the redraw flag is set: a redraw
  // check that takes the flag then draws this text or a newer one.
  text.Set("");
  text.Append(t, (int)n);
  shown.Publish(t, n);
  MarkDirty(false);
}
