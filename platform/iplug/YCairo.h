// The cairo drawing additions: the surface host through which text controls
// draw into the editor's bitmap.
#pragma once

class IPlugBase;

class CairoSurfaceHost
{
public:
  explicit CairoSurfaceHost(IPlugBase* plug) : mPlug(plug) {}
  virtual ~CairoSurfaceHost() = default;

private:
  IPlugBase* mPlug;
};
