#include "IPlugAU.h"

IPlugAU::IPlugAU(HostInstanceInfo instanceInfo, int nParams, const char* channelIOStr, int nPresets,
                 const char* effectName, const char* productName, const char* mfrName, int vendorVersion,
                 int uniqueID, int mfrID, int latency, bool plugDoesMidi, bool plugDoesChunks, bool plugIsInst,
                 int plugScChans)
  : IPlugBase(instanceInfo, nParams, channelIOStr, nPresets, effectName, productName, mfrName, vendorVersion,
              uniqueID, mfrID, latency, plugDoesMidi, plugDoesChunks, plugIsInst, plugScChans),
    mBundleID(instanceInfo.bundleID.Get(), 64), mCocoaViewFactoryClassName(instanceInfo.cocoaViewFactoryClassName.Get(), 64)
{
}

IPlugAU::~IPlugAU() = default;
