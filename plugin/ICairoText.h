// A control that draws one line of text with cairo, centred in its rectangle,
// in the font that ships with the plug-in.
#pragma once

#include "Containers.h"
#include "IControl.h"
#include "YCairo.h"

#include <atomic>
#include <cstddef>

// Hands a short text from one writing thread to one reading thread without
// locks: three fixed slots, of which the writer fills one while the reader
// holds another; the third passes between them. Neither side ever waits or
// allocates, and the reader always gets a whole text that was published.
class TextHandOver
{
public:
  enum { kCapacity = 128 };  // bytes per slot, terminator included

  TextHandOver();

  // [audio thread] the writer (one thread at a time): publishes the first len bytes of text
  // (len < kCapacity).
  void Publish(const char* text, size_t len);
  // [editor thread] the reader (one thread at a time): the latest published text. It stays
  // unchanged until the reader's next call.
  const char* Latest();

private:
  enum : unsigned { kFresh = 4u, kIndexMask = 3u };

  char slots[3][kCapacity];
  std::atomic<unsigned> middle;  // index of the slot in passing, | kFresh when unread
  static_assert(std::atomic<unsigned>::is_always_lock_free, "the hand-over never locks");
  unsigned back;                 // the writer's slot
  unsigned front;                // the reader's slot
};

class ICairoText : public IControl, ycairo_gui, ycairo_text
{
public:
  // [host thread] while composing the editor (after the host's resource
  // location is set): a control at rect bound to no parameter, showing text
  // (null: empty) in color; loads the font (the face all texts of the
  // process share).
  ICairoText(IPlugBase* plug, CairoSurfaceHost* host, IRECT rect, const char* text, IColor color);
  // [host thread] when the editor is freed
  ~ICairoText() override;

  // [editor thread] at a redraw: draws the latest text; ignores graphics and
  // draws through the surface host. Always true.
  bool Paint(IGraphics* graphics) override;

  // [audio thread] once per block (one thread at a time): shows text and marks
  // the control for redraw when it differs from the current text; nothing
  // otherwise. Never allocates, locks or waits. Texts longer than 127 bytes
  // are cut at a character boundary.
  void UpdateText(const char* text);

  // The current text, as the thread that calls UpdateText sees it.
  const char* GetText() const { return text.Get(); }
  const IColor& GetColor() const { return color; }
  // 0.6 x the rectangle's height.
  double FontSize() const { return 0.6 * (double)mRECT.H(); }
  bool HasFont() const { return HasFace(); }
  // [editor thread] after Paint: the text the last Paint drew.
  const char* DrawnText() const override { return painted; }

private:
  IColor color;
  HeapString text;
  TextHandOver shown;  // what Paint draws: text, handed over to the editor's thread
  const char* painted = "";
};
