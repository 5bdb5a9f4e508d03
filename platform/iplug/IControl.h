// The framework's control base and the bitmap controls built on it.
#pragma once

#include "IGraphicsStructs.h"

#include <atomic>

class IPlugBase;
class IGraphics;

// MarkDirty(false) runs on the audio thread: no lock may hide in these.
static_assert(std::atomic<double>::is_always_lock_free, "control values are lock-free");
static_assert(std::atomic<bool>::is_always_lock_free, "redraw flags are lock-free");

// A rectangle of the editor, optionally bound to a parameter, with a value in
// 0..1 (normalised) and redraw flags. The editor that holds it owns it.
//
// Threads: drawing and mouse handling run on the editor's thread; the value
// may also come from the plug-in's side (host thread, under the plug-in
// mutex) and MarkDirty(false) from any thread (the audio thread among them),
// so the value and the redraw flag are atomics.
class IControl
{
public:
  IControl(IPlugBase* plug, IRECT rect, int paramIdx = -1, IChannelBlend blend = IChannelBlend());
  virtual ~IControl();

  // editor thread: draws the control into the editor; clipped to the area
  // being redrawn. Returns true when it drew.
  virtual bool Paint(IGraphics* graphics) = 0;

  // editor thread
  virtual void OnMouseDown(int x, int y, const IMouseMod& mod);
  virtual void OnMouseDblClick(int x, int y, const IMouseMod& mod);
  // plug-in side: a bound parameter's normalised value; redraws on a change
  // and sends nothing back
  virtual void SetValueFromPlug(double value);
  // editor thread: a value the user entered; sent to the plug-in
  virtual void SetValueFromUserInput(double value);
  virtual bool IsHit(int x, int y) const { return mRECT.Contains(x, y); }
  virtual void Hide(bool hide);
  virtual void GrayOut(bool gray);
  // editor thread, after a redraw: the text the control's last Paint drew,
  // as a screen reader reads it (for hosts without a screen); null for a
  // control that shows no text.
  virtual const char* DrawnText() const { return nullptr; }

  // Keeps the value within 0..1 and sets the redraw flag, so the editor draws
  // the control at its next redraw check. With push true (editor thread only)
  // a bound control also sets its parameter through SetParameterFromGUI.
  // With push false: any thread, no allocation, no lock.
  void MarkDirty(bool push);
  bool IsDirty() const { return mDirty.load(std::memory_order_acquire); }
  // editor thread: clears the redraw flag and tells whether it was set.
  bool TakeDirty() { return mDirty.exchange(false, std::memory_order_acq_rel); }

  IPlugBase* GetPlug() const { return mPlug; }
  const IRECT& GetRECT() const { return mRECT; }
  int ParamIdx() const { return mParamIdx; }
  const IChannelBlend& GetBlend() const { return mBlend; }
  double GetValue() const { return mValue.load(std::memory_order_relaxed); }
  bool IsHidden() const { return mHide.load(std::memory_order_relaxed); }
  bool IsGrayed() const { return mGrayed.load(std::memory_order_relaxed); }

protected:
  void SetValue(double value) { mValue.store(value, std::memory_order_relaxed); }

  IPlugBase* mPlug;
  IRECT mRECT;
  int mParamIdx;
  IChannelBlend mBlend;

private:
  std::atomic<double> mValue{0.0};
  std::atomic<bool> mDirty{true};  // a new control is drawn at the first check
  std::atomic<bool> mHide{false};
  std::atomic<bool> mGrayed{false};
};

// Shows one frame of a bitmap at (x, y): frame 1 + int((N - 1) * value + 0.5),
// kept within 1..N, frame 1 being the upper (or leftmost) one.
class IBitmapControl : public IControl
{
public:
  IBitmapControl(IPlugBase* plug, int x, int y, int paramIdx, const FrameBitmap& bitmap,
                 IChannelBlend blend = IChannelBlend());

  bool Paint(IGraphics* graphics) override;

  // The frame the current value shows, 1..N.
  int FrameIndex() const;
  const FrameBitmap& GetBitmap() const { return mBitmap; }

protected:
  FrameBitmap mBitmap;
};

// A bitmap control that steps through its frames on each click: a mouse-down
// or a double click adds 1 / (N - 1) to the value, wraps to 0 above 1.001 and
// sends the value to the bound parameter.
class ISwitchControl : public IBitmapControl
{
public:
  ISwitchControl(IPlugBase* plug, int x, int y, int paramIdx, const FrameBitmap& bitmap,
                 IChannelBlend blend = IChannelBlend());

  void OnMouseDown(int x, int y, const IMouseMod& mod) override;
  void OnMouseDblClick(int x, int y, const IMouseMod& mod) override;
};
