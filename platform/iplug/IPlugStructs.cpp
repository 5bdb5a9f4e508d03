/*
 * Sets up PlugParam records and converts their values. Set clamps into mMin..mMax, ToNormalized
 * and FromNormalized map that range onto 0..1, and GetDisplayForHost and ParseDisplay turn a plain
 * value into text and back.
 */
#include "IPlugStructs.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void PlugParam::SetupBoolean(const char* name, bool defaultValue, const char* label, const char* group)
{
  mType = kTypeBool;
  mName.Set(name);
  mLabel.Set(label);
  mGroup.Set(group);
  mMin = 0.0;
  mMax = 1.0;
  mDefault = mValue = defaultValue ? 1.0 : 0.0;
}

void PlugParam::SetupDouble(const char* name, double defaultValue, double minVal, double maxVal, const char* label,
                            const char* group)
{
  mType = kTypeDouble;
  mName.Set(name);
  mLabel.Set(label);
  mGroup.Set(group);
  mMin = minVal;
  mMax = maxVal;
  mDefault = 0.0;
  Set(defaultValue);
  // The default is read back after Set, so it is clamped too: a default of 15 in 0..10 becomes 10.
  mDefault = mValue;
}

void PlugParam::Set(double value)
{
  if (value < mMin)
    mValue = mMin;
  else if (value > mMax)
    mValue = mMax;
  else
    mValue = value;  // also a NaN, which compares false both ways
}

double PlugParam::ToNormalized(double plain) const
{
  // A range with no width, or an inverted one, maps every value to 0 instead of dividing by zero
  // or a negative.
  if (mMax <= mMin) return 0.0;
  double n = (plain - mMin) / (mMax - mMin);
  return n < 0.0 ? 0.0 : (n > 1.0 ? 1.0 : n);
}

double PlugParam::FromNormalized(double normalized) const
{
  double v = mMin + normalized * (mMax - mMin);
  // Rounds to the nearest state: 0.4 gives 0, and 0.5 gives floor(1.0), which is 1.
  if (mType == kTypeBool) v = std::floor(v + 0.5);
  return v;
}

void PlugParam::GetDisplayForHost(double plain, HeapString* out) const
{
  if (mType == kTypeBool)
  {
    out->Set(plain >= 0.5 ? "on" : "off");
    return;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", plain);
  out->Set(buf);
}

bool PlugParam::ParseDisplay(const char* text, double* plain) const
{
  if (!text) return false;
  if (mType == kTypeBool)
  {
    if (!std::strcmp(text, "on")) { *plain = 1.0; return true; }
    if (!std::strcmp(text, "off")) { *plain = 0.0; return true; }
  }
  // A boolean's other texts fall through to number parsing, so "1" gives 1.0. Text after a leading
  // number is ignored, so "3.5 dB" gives 3.5.
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (end == text) return false;
  *plain = v;
  return true;
}
