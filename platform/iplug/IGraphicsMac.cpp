/*
 * Runs the Audio Unit editor's window hooks and bitmap lookup. Closing a window and asking whether
 * one is open go through functions that are declared weak, so their address is tested before each
 * call. A build without the Cocoa view links anyway, and these calls then do nothing or answer
 * false. A bitmap is found by taking the last path part of its name without the extension, looking
 * the bundle up by its identifier and asking it for that png resource. The resource's URL is then
 * turned into a file path and decoded. Each created or copied CF object is released as soon as it
 * is no longer needed.
 */
#include "IGraphicsMac.h"

#include "IGraphicsMacView.h"
#include "PngCodec.h"

#include <CoreFoundation/CoreFoundation.h>

#include <climits>
#include <cstring>
#include <string>

IGraphicsMac::IGraphicsMac(IPlugBase* plug, int width, int height, int refreshRate)
  : IGraphics(plug, width, height, refreshRate)
{
}

IGraphicsMac::~IGraphicsMac() { CloseWindow(); }

// The Cocoa views exist only in a component built with Cocoa; elsewhere
// (tests of the editor alone) there are none to close.
__attribute__((weak)) void CloseEditorViews(IGraphics* editor, void (*then)(void*), void* thenArg);
__attribute__((weak)) bool EditorHasViews(const IGraphics* editor);

void* IGraphicsMac::OpenWindow(void* parent)
{
  (void)parent;
  return nullptr;
}

void IGraphicsMac::CloseWindow()
{
  if (CloseEditorViews) CloseEditorViews(this, nullptr, nullptr);
}

bool IGraphicsMac::WindowIsOpen() const { return EditorHasViews && EditorHasViews(this); }

RasterImage* IGraphicsMac::OSLoadBitmap(int id, const char* name)
{
  (void)id;
  if (!HasPngExtension(name) || mBundleID.empty()) return nullptr;

  // "resources/img/bkg.png" -> "bkg"
  const char* slash = std::strrchr(name, '/');
  std::string base = slash ? slash + 1 : name;
  // For example, "img/knob.png" becomes "knob"; the type "png" is passed to the bundle separately.
  base.erase(base.rfind('.'));

  CFStringRef bundleID = CFStringCreateWithCString(nullptr, mBundleID.c_str(), kCFStringEncodingUTF8);
  CFBundleRef bundle = bundleID ? CFBundleGetBundleWithIdentifier(bundleID) : nullptr;
  if (bundleID) CFRelease(bundleID);
  if (!bundle) return nullptr;

  CFStringRef resName = CFStringCreateWithCString(nullptr, base.c_str(), kCFStringEncodingUTF8);
  CFURLRef url = resName ? CFBundleCopyResourceURL(bundle, resName, CFSTR("png"), nullptr) : nullptr;
  if (resName) CFRelease(resName);
  if (!url) return nullptr;

  char path[PATH_MAX];
  // This fails, and the method returns null, when the path does not fit in PATH_MAX bytes.
  const bool ok = CFURLGetFileSystemRepresentation(url, true, (UInt8*)path, sizeof path);
  CFRelease(url);
  return ok ? DecodePngFile(path) : nullptr;
}
