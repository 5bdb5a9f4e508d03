// The framework's Audio Unit wrapper: the plug-in base of the macOS build.
#pragma once

#include "IPlugBase.h"

class IPlugAU : public IPlugBase
{
public:
  IPlugAU(HostInstanceInfo instanceInfo, int nParams, const char* channelIOStr, int nPresets,
          const char* effectName, const char* productName, const char* mfrName, int vendorVersion, int uniqueID,
          int mfrID, int latency, bool plugDoesMidi, bool plugDoesChunks, bool plugIsInst, int plugScChans);
  ~IPlugAU() override;

  const char* GetBundleID() const { return mBundleID.Get(); }
  const char* GetCocoaViewFactoryClassName() const { return mCocoaViewFactoryClassName.Get(); }

private:
  HeapString mBundleID{"", 64};
  HeapString mCocoaViewFactoryClassName{"", 64};
};
