#include "IPlugBase.h"

#include "IGraphics.h"
#include "YCairo.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

IPlugBase::IPlugBase(HostInstanceInfo instanceInfo, int nParams, const char* channelIOStr, int nPresets,
                     const char* effectName, const char* productName, const char* mfrName, int vendorVersion,
                     int uniqueID, int mfrID, int latency, bool plugDoesMidi, bool plugDoesChunks,
                     bool plugIsInst, int /*plugScChans*/)
  : mInstanceInfo(instanceInfo), mEffectName(effectName, 64), mProductName(productName, 64),
    mMfrName(mfrName, 64), mVersion(vendorVersion), mUniqueID(uniqueID), mMfrID(mfrID), mLatency(latency),
    mDoesMIDI(plugDoesMidi), mDoesChunks(plugDoesChunks), mIsInst(plugIsInst)
{
  for (int i = 0; i < nParams; ++i) mParams.push_back(new PlugParam());
  for (int i = 0; i < nPresets; ++i) mPresets.push_back(new PresetEntry());

  // "1-1 2-2": pairs separated by spaces, each read with "%d-%d".
  for (const char* p = channelIOStr; p && *p;)
  {
    ChannelIO io;
    if (std::sscanf(p, "%d-%d", &io.nIn, &io.nOut) == 2)
    {
      mChannelIO.push_back(io);
      if (io.nIn > mMaxIn) mMaxIn = io.nIn;
      if (io.nOut > mMaxOut) mMaxOut = io.nOut;
    }
    p = std::strchr(p, ' ');
    if (p) ++p;
  }
}

IPlugBase::~IPlugBase()
{
  // The editor owns its controls, which may still draw through the surface
  // host, so it goes first.
  delete mGraphics;
  mGraphics = nullptr;
  delete mCairoHost;
  mCairoHost = nullptr;
  for (PlugParam* p : mParams) delete p;
  for (PresetEntry* p : mPresets) delete p;
}

void IPlugBase::ProcessDoubleBlock(double** inputs, double** outputs, int nFrames)
{
  int n = mMaxIn < mMaxOut ? mMaxIn : mMaxOut;
  for (int c = 0; c < n; ++c)
    if (outputs[c] != inputs[c]) std::memmove(outputs[c], inputs[c], sizeof(double) * (size_t)(nFrames > 0 ? nFrames : 0));
}

void IPlugBase::NotifyAllParams(int source)
{
  ScopedLock lock(mMutex);
  for (int i = 0; i < NParams(); ++i) HandleParamChange(i, source);
}

bool IPlugBase::SerializeParams(StateChunk* chunk)
{
  ScopedLock lock(mMutex);
  int32_t n = (int32_t)NParams();
  chunk->Put(&n);
  for (int i = 0; i < n; ++i)
  {
    double v = mParams[(size_t)i]->Value();
    chunk->Put(&v);
  }
  return chunk->Size() > 0;
}

int IPlugBase::UnserializeParams(const StateChunk* chunk, int startPos)
{
  ScopedLock lock(mMutex);
  const int n = NParams();
  int pos = -1, count = n;
  int32_t stored = 0;
  if (startPos >= 0 && chunk->Get(&stored, startPos) >= 0)
  {
    pos = startPos + 4;
    count = stored < n ? stored : n;
  }
  if (pos >= 0)
  {
    for (int i = 0; i < count; ++i)
    {
      double v = 0.0;
      int next = chunk->Get(&v, pos);
      if (next < 0) v = 0.0;
      pos = next;
      mParams[(size_t)i]->Set(v);
      if (pos < 0) break;
    }
  }
  for (int i = 0; i < n; ++i) HandleParamChange(i, kSourceRestore);
  RefreshParamControls();  // the editor shows the restored values
  return pos;
}

int IPlugBase::RestoreState(const StateChunk* chunk, int startPos)
{
  ScopedLock lock(mMutex);
  const int pos = ReadState(chunk, startPos);  // its own rules: a NaN passes through
  // A NaN is no value a host can be handed back: every format answers it
  // with the parameter's minimum, which is also what a plug-in comparing
  // against it made of it, and tells the plug-in again.
  for (int i = 0; i < NParams(); ++i)
  {
    PlugParam* p = mParams[(size_t)i];
    if (!std::isnan(p->Value())) continue;
    p->Set(p->GetMin());
    HandleParamChange(i, kSourceRestore);
  }
  RefreshParamControls();
  return pos;
}

bool IPlugBase::SetParameterFromHost(int idx, double plainValue, bool notify)
{
  PlugParam* p = GetParam(idx);
  if (!p || std::isnan(plainValue)) return false;
  ScopedLock lock(mMutex);
  p->Set(plainValue);
  if (notify) HandleParamChange(idx, kSourceHost);
  // Under the same lock as the change: a click's own push of the parameter
  // cannot land between them, so the controls end on the parameter's value.
  RefreshParamControl(idx);
  return true;
}

void IPlugBase::CreateDefaultPresets(const char* name, int count)
{
  for (int k = 0; k < count; ++k)
  {
    for (PresetEntry* p : mPresets)
    {
      if (p->filled) continue;
      p->filled = true;
      p->name.Set(name ? name : "Empty");
      WriteState(&p->chunk);
      break;
    }
  }
}

void IPlugBase::DropUnusedPresets()
{
  for (size_t i = mPresets.size(); i-- > 0;)
  {
    if (mPresets[i]->filled) continue;
    delete mPresets[i];
    mPresets.erase(mPresets.begin() + (long)i);
  }
  if (mCurrentPresetIdx >= NPresets()) mCurrentPresetIdx = 0;
}

const char* IPlugBase::GetPresetName(int idx) const
{
  const PresetEntry* p = GetPreset(idx);
  return p ? p->name.Get() : "";
}

bool IPlugBase::RestorePreset(int idx)
{
  ScopedLock lock(mMutex);
  PresetEntry* p = (idx >= 0 && idx < NPresets()) ? mPresets[(size_t)idx] : nullptr;
  if (!p || !p->filled) return false;
  mCurrentPresetIdx = idx;
  RestoreState(&p->chunk, 0);
  return true;
}

bool IPlugBase::RecallPresetByName(const char* name)
{
  if (!name || !*name) return false;
  for (int i = 0; i < NPresets(); ++i)
    if (!std::strcmp(mPresets[(size_t)i]->name.Get(), name)) return RestorePreset(i);
  return false;
}

int IPlugBase::GetEffectVersion(bool decimal) const
{
  if (!decimal) return mVersion;
  int major = (mVersion >> 16) & 0xFFFF, minor = (mVersion >> 8) & 0xFF, patch = mVersion & 0xFF;
  return major * 10000 + minor * 100 + patch;
}

bool IPlugBase::GetChannelIO(int idx, int* nIn, int* nOut) const
{
  if (idx < 0 || idx >= NChannelIO()) return false;
  *nIn = mChannelIO[(size_t)idx].nIn;
  *nOut = mChannelIO[(size_t)idx].nOut;
  return true;
}

bool IPlugBase::LegalIO(int nIn, int nOut) const
{
  for (const ChannelIO& io : mChannelIO)
    if ((nIn < 0 || nIn == io.nIn) && (nOut < 0 || nOut == io.nOut)) return true;
  return false;
}

void IPlugBase::SetHostName(const char* name)
{
  mHostName.Set(name);
  // Kept in lower case so checks need not care how a host spells itself.
  char buf[256];
  std::snprintf(buf, sizeof buf, "%s", name ? name : "");
  for (char* c = buf; *c; ++c) *c = (char)std::tolower((unsigned char)*c);
  mHostName.Set(buf);
}

bool IPlugBase::HostNameContains(const char* text) const
{
  return text && std::strstr(mHostName.Get(), text) != nullptr;
}
