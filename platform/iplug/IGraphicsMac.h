// The editor of the Audio Unit build: finds its bitmaps in the Resources
// folder of the bundle with the editor's bundle identifier.
#pragma once

#include "IGraphics.h"

#include <string>

class IGraphicsMac : public IGraphics
{
public:
  IGraphicsMac(IPlugBase* plug, int width, int height, int refreshRate);
  ~IGraphicsMac() override;

  // host thread, while composing: the bundle the bitmaps come from (copied).
  void SetBundleID(const char* bundleID) { mBundleID = bundleID ? bundleID : ""; }
  const char* GetBundleID() const { return mBundleID.c_str(); }

  // The Audio Unit view factory opens the window; until it does, none.
  void* OpenWindow(void* parent) override;
  // [host thread] every Cocoa view of the editor lets go of it (and tells the
  // plug-in EditorClosed): the unit is going. The destructor does it too.
  void CloseWindow() override;
  // [any thread] whether a Cocoa view still shows the editor.
  bool WindowIsOpen() const override;

protected:
  // The bundle's resource named by the last path component of name without
  // its extension, of type "png"; null when the bundle or file is missing.
  RasterImage* OSLoadBitmap(int id, const char* name) override;

private:
  std::string mBundleID;
};
