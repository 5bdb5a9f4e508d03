/*
 * Handles a control's value and redraw flag, and adds the bitmap controls built on them. A value
 * from the plug-in or from the user is ignored when it equals the current one; otherwise it is
 * stored and MarkDirty clamps it, raises the flag and, for user input only, forwards it to the
 * bound parameter. Hide and GrayOut also raise the flag so the next redraw check shows the change.
 * IBitmapControl turns the value into a frame number that Paint hands to the editor, and
 * ISwitchControl steps that value on each click.
 */
#include "IControl.h"

#include "IGraphics.h"
#include "IPlugBase.h"

IControl::IControl(IPlugBase* plug, IRECT rect, int paramIdx, IChannelBlend blend)
  : mPlug(plug), mRECT(rect), mParamIdx(paramIdx), mBlend(blend)
{
}

IControl::~IControl() = default;

void IControl::OnMouseDown(int x, int y, const IMouseMod& mod)
{
  (void)x;
  (void)y;
  (void)mod;
}

void IControl::OnMouseDblClick(int x, int y, const IMouseMod& mod)
{
  (void)x;
  (void)y;
  (void)mod;
}

void IControl::SetValueFromPlug(double value)
{
  // An equal value returns here, so no redraw flag is set and nothing is redrawn.
  if (GetValue() == value) return;
  SetValue(value);
  MarkDirty(false);
}

void IControl::SetValueFromUserInput(double value)
{
  if (GetValue() == value) return;
  SetValue(value);
  MarkDirty(true);
}

void IControl::Hide(bool hide)
{
  mHide.store(hide, std::memory_order_relaxed);
  MarkDirty(false);
}

void IControl::GrayOut(bool gray)
{
  mGrayed.store(gray, std::memory_order_relaxed);
  MarkDirty(false);
}

void IControl::MarkDirty(bool push)
{
  double v = GetValue();
  // Out-of-range values are clamped and stored before the flag is set; for example 1.2 is stored
  // as 1.0. The flag's release store then pairs with TakeDirty's acquire, so the drawing sees the
  // clamped value.
  if (v < 0.0 || v > 1.0)
  {
    v = v < 0.0 ? 0.0 : 1.0;
    SetValue(v);
  }
  mDirty.store(true, std::memory_order_release);
  if (push && mPlug && mParamIdx >= 0) mPlug->SetParameterFromGUI(mParamIdx, v);
}

// --- IBitmapControl ---

IBitmapControl::IBitmapControl(IPlugBase* plug, int x, int y, int paramIdx, const FrameBitmap& bitmap,
                               IChannelBlend blend)
  : IControl(plug, IRECT(x, y, x + bitmap.FrameW(), y + bitmap.FrameH()), paramIdx, blend), mBitmap(bitmap)
{
}

int IBitmapControl::FrameIndex() const
{
  const int n = mBitmap.N > 0 ? mBitmap.N : 1;
  const double v = GetValue();
  int i = 1;
  // Checking v == v rejects NaN, which keeps frame 1. For example, N = 5 and v = 0.6 give 1 +
  // int(0.5 + 2.4) = 3.
  if (n > 1 && v == v) i = 1 + (int)(0.5 + v * (double)(n - 1));
  return i < 1 ? 1 : (i > n ? n : i);
}

bool IBitmapControl::Paint(IGraphics* graphics)
{
  return graphics->DrawBitmap(mBitmap, mRECT, FrameIndex(), mBlend);
}

// --- ISwitchControl ---

ISwitchControl::ISwitchControl(IPlugBase* plug, int x, int y, int paramIdx, const FrameBitmap& bitmap,
                               IChannelBlend blend)
  : IBitmapControl(plug, x, y, paramIdx, bitmap, blend)
{
}

void ISwitchControl::OnMouseDown(int x, int y, const IMouseMod& mod)
{
  (void)x;
  (void)y;
  (void)mod;
  // With N = 3 the step is 0.5, so clicks go 0, 0.5, 1.0, then 1.5, which wraps to 0. The 1.001
  // limit keeps a sum that rounds slightly above 1.0 on the last frame.
  double v = GetValue() + (mBitmap.N > 1 ? 1.0 / (double)(mBitmap.N - 1) : 1.0);
  if (v > 1.001) v = 0.0;
  SetValue(v);
  MarkDirty(true);
}

void ISwitchControl::OnMouseDblClick(int x, int y, const IMouseMod& mod) { OnMouseDown(x, y, mod); }
