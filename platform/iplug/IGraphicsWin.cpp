/*
 * Shows the editor's drawing bitmap in a Win32 window and loads the editor's PNG bitmaps from the
 * resources of the module set with SetHInstance. OpenWindow registers the window class if it is
 * not already registered, creates the window with this object as its create parameter, draws
 * everything and starts a redraw timer. WndProc turns timer ticks into invalidations of the dirty
 * area, paints by copying the whole bitmap, and forwards mouse presses to the editor. CloseWindow
 * stops the timer, detaches the window from this object and unregisters the class once the last
 * window of the process is gone.
 */
#include "IGraphicsWin.h"

#include "PngCodec.h"

#include <windowsx.h>

namespace {

const char kWindowClass[] = "VadrikIGraphicsWindow";
const UINT_PTR kRedrawTimer = 1;
int gOpenWindows = 0;  // windows of this class in the process (UI thread)

// With no module set, the class is registered under the process's executable module instead.
HINSTANCE ClassModule(HINSTANCE module) { return module ? module : GetModuleHandleA(nullptr); }

}  // namespace

IGraphicsWin::IGraphicsWin(IPlugBase* plug, int width, int height, int refreshRate)
  : IGraphics(plug, width, height, refreshRate)
{
}

IGraphicsWin::~IGraphicsWin() { CloseWindow(); }

RasterImage* IGraphicsWin::LoadPngResource(int id, const char* name)
{
  if (!HasPngExtension(name) || !mHInstance) return nullptr;
  HRSRC res = FindResourceA(mHInstance, MAKEINTRESOURCEA(id), "PNG");
  if (!res) return nullptr;
  const DWORD size = SizeofResource(mHInstance, res);
  // Eight bytes is the length of the PNG signature, so a shorter resource cannot be a PNG.
  if (size < 8) return nullptr;
  HGLOBAL handle = LoadResource(mHInstance, res);
  const void* data = handle ? LockResource(handle) : nullptr;
  return data ? DecodePngMemory(data, (size_t)size) : nullptr;
}

void* IGraphicsWin::OpenWindow(void* parent)
{
  // Each object owns at most one window, so opening again first closes the current one.
  if (mWnd) CloseWindow();
  HINSTANCE module = ClassModule(mHInstance);
  WNDCLASSEXA wc;
  // The class is registered once per module and reused while any window of it is open.
  if (!GetClassInfoExA(module, kWindowClass, &wc))
  {
    ZeroMemory(&wc, sizeof wc);
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = WndProc;
    wc.hInstance = module;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = kWindowClass;
    if (!RegisterClassExA(&wc)) return nullptr;
  }
  // this travels as lpCreateParams; WndProc stores it in GWLP_USERDATA at WM_NCCREATE.
  HWND wnd = CreateWindowExA(0, kWindowClass, "", (parent ? WS_CHILD : WS_POPUP) | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0,
                             Width(), Height(), (HWND)parent, nullptr, module, this);
  if (!wnd)
  {
    // The class is unregistered only when no other window of this process is using it.
    if (gOpenWindows == 0) UnregisterClassA(kWindowClass, module);
    return nullptr;
  }
  ++gOpenWindows;
  mWnd = wnd;
  DrawAll();
  // Interval in milliseconds, for example 1000 / 30 = 33 at 30 frames per second; the bitmap is
  // fully drawn before the first tick.
  mTimer = SetTimer(mWnd, kRedrawTimer, (UINT)(1000 / FPS()), nullptr);
  return mWnd;
}

void IGraphicsWin::CloseWindow()
{
  if (!mWnd) return;
  if (mTimer) KillTimer(mWnd, mTimer);
  mTimer = 0;
  HWND wnd = mWnd;
  // mWnd and the user data are cleared before DestroyWindow, so messages sent during destruction
  // fall through to DefWindowProc instead of reaching this object.
  mWnd = nullptr;
  SetWindowLongPtrA(wnd, GWLP_USERDATA, 0);
  DestroyWindow(wnd);
  // A module unloaded later must not leave its window procedure registered.
  if (--gOpenWindows == 0) UnregisterClassA(kWindowClass, ClassModule(mHInstance));
}

void IGraphicsWin::PaintWindow()
{
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(mWnd, &ps);
  BITMAPINFO bi;
  ZeroMemory(&bi, sizeof bi);
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = Width();
  bi.bmiHeader.biHeight = -Height();  // top down, as the drawing bitmap
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  // The whole bitmap is copied on every paint, regardless of the invalidated area in ps.
  SetDIBitsToDevice(dc, 0, 0, (DWORD)Width(), (DWORD)Height(), 0, 0, 0, (UINT)Height(), DrawingBits(), &bi,
                    DIB_RGB_COLORS);
  EndPaint(mWnd, &ps);
}

LRESULT CALLBACK IGraphicsWin::WndProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
  // WM_NCCREATE arrives inside CreateWindowExA, before OpenWindow sets mWnd.
  if (msg == WM_NCCREATE)
  {
    const CREATESTRUCTA* cs = (const CREATESTRUCTA*)lParam;
    SetWindowLongPtrA(wnd, GWLP_USERDATA, (LONG_PTR)cs->lpCreateParams);
    return DefWindowProcA(wnd, msg, wParam, lParam);
  }
  IGraphicsWin* self = (IGraphicsWin*)GetWindowLongPtrA(wnd, GWLP_USERDATA);
  // Until OpenWindow stores mWnd, and after CloseWindow clears it, messages get default handling
  // only.
  if (!self || self->mWnd != wnd) return DefWindowProcA(wnd, msg, wParam, lParam);

  switch (msg)
  {
    case WM_TIMER:
      if (wParam == kRedrawTimer)
      {
        IRECT r;
        // Draw reports whether anything changed and fills r with the dirty rectangle; only that
        // rectangle is invalidated, without erasing.
        if (self->Draw(&r))
        {
          RECT rc = {r.L, r.T, r.R, r.B};
          InvalidateRect(wnd, &rc, FALSE);
        }
        return 0;
      }
      break;
    case WM_PAINT: self->PaintWindow(); return 0;
    // Claiming the erase avoids flicker, since the paint covers the whole client area.
    case WM_ERASEBKGND: return 1;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    {
      IMouseMod mod;
      mod.L = msg == WM_LBUTTONDOWN;
      mod.R = msg == WM_RBUTTONDOWN;
      mod.S = (wParam & MK_SHIFT) != 0;
      mod.C = (wParam & MK_CONTROL) != 0;
      // GetKeyState is negative while the key is held down.
      mod.A = GetKeyState(VK_MENU) < 0;
      self->OnMouseDown(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), mod);
      return 0;
    }
    case WM_LBUTTONDBLCLK:
    {
      IMouseMod mod;
      mod.S = (wParam & MK_SHIFT) != 0;
      mod.C = (wParam & MK_CONTROL) != 0;
      mod.A = GetKeyState(VK_MENU) < 0;
      self->OnMouseDblClick(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), mod);
      return 0;
    }
    default: break;
  }
  return DefWindowProcA(wnd, msg, wParam, lParam);
}
