// The editor of the Windows builds: finds its bitmaps among the resources of
// a module, and shows the drawing bitmap in a child window of the host's
// window, running the redraw check on a timer.
#pragma once

#include "IGraphics.h"

#include <windows.h>

class IGraphicsWin : public IGraphics
{
public:
  IGraphicsWin(IPlugBase* plug, int width, int height, int refreshRate);
  ~IGraphicsWin() override;

  // host thread, while composing: the module whose resources hold the bitmaps.
  void SetHInstance(HINSTANCE module) { mHInstance = module; }
  HINSTANCE GetHInstance() const { return mHInstance; }

  // The resource of type "PNG" with the id in the module, decoded in place;
  // null when the name's extension is not "png" (any case), the resource is
  // missing or shorter than 8 bytes.
  RasterImage* LoadPngResource(int id, const char* name);

  // host's UI thread: a child window of parent (an HWND) of the editor's size;
  // returns the window's HWND, or null.
  void* OpenWindow(void* parent) override;
  void CloseWindow() override;
  bool WindowIsOpen() const override { return mWnd != nullptr; }

protected:
  RasterImage* OSLoadBitmap(int id, const char* name) override { return LoadPngResource(id, name); }

private:
  static LRESULT CALLBACK WndProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void PaintWindow();

  HINSTANCE mHInstance = nullptr;
  HWND mWnd = nullptr;
  UINT_PTR mTimer = 0;
};
