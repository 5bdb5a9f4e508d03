// Plain records of the framework: parameters, presets, the host's time
// information and the per-instance information a format hands the plug-in.
#pragma once

#include "Containers.h"

#include <cstdint>

// Who changed a parameter, as the framework reports it to HandleParamChange.
enum ParamChangeSource
{
  kSourceAUInit = 0,   // Audio Unit initialisation
  kSourceHost = 1,     // a value set by the host
  kSourceRestore = 2,  // after a state restore
  kSourceEditor = 3    // the editor changed the value
};

class PlugParam
{
public:
  enum Type { kTypeNone, kTypeBool, kTypeDouble };

  PlugParam() = default;

  // A two-state parameter: range 0..1, display texts "off" and "on".
  void SetupBoolean(const char* name, bool defaultValue, const char* label = "", const char* group = "");
  void SetupDouble(const char* name, double defaultValue, double minVal, double maxVal, const char* label = "",
                   const char* group = "");

  Type GetType() const { return mType; }
  double Value() const { return mValue; }
  // Sets the plain value, clamped into the range; a NaN passes unchanged.
  void Set(double value);
  double GetDefault() const { return mDefault; }
  double GetMin() const { return mMin; }
  double GetMax() const { return mMax; }
  double GetStep() const { return mType == kTypeBool ? 1.0 : 0.0; }
  int GetNumSteps() const { return mType == kTypeBool ? 1 : 0; }

  double ToNormalized(double plain) const;
  double FromNormalized(double normalized) const;
  double GetNormalized() const { return ToNormalized(mValue); }
  void SetNormalized(double normalized) { Set(FromNormalized(normalized)); }

  const char* GetName() const { return mName.Get(); }
  const char* GetLabel() const { return mLabel.Get(); }
  const char* GetGroup() const { return mGroup.Get(); }
  // Display text of a plain value: "off"/"on" for a boolean, else "%.2f".
  void GetDisplayForHost(double plain, HeapString* out) const;
  // Parses a display text back to a plain value; false when it means nothing.
  bool ParseDisplay(const char* text, double* plain) const;

private:
  Type mType = kTypeNone;
  HeapString mName{"", 32};
  HeapString mLabel{"", 32};
  HeapString mGroup{"", 32};
  double mValue = 0.0, mDefault = 0.0, mMin = 0.0, mMax = 1.0;
};

struct PresetEntry
{
  bool filled = false;
  HeapString name{"", 32};
  StateChunk chunk;
};

// The host's time information; the plug-in sets every field before asking.
struct TransportInfo
{
  double tempo = 120.0;
  double samplePos = -1.0;
  double ppqPos = -1.0;
  double lastBar = -1.0;
  double cycleStart = -1.0;
  double cycleEnd = -1.0;
  int32_t numerator = 4;
  int32_t denominator = 4;
  bool transportIsRunning = false;
  bool transportLoopEnabled = false;
};

// What a format's creation function hands the plug-in's constructor.
struct HostInstanceInfo
{
  HeapString bundleID{"", 64};
  HeapString cocoaViewFactoryClassName{"", 64};

  HostInstanceInfo() = default;
  HostInstanceInfo(const char* bundle, const char* viewClass) : bundleID(bundle, 64), cocoaViewFactoryClassName(viewClass, 64) {}
};

struct ChannelIO
{
  int nIn = 0;
  int nOut = 0;
};
