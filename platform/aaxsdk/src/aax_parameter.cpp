/*
 * Implements the ready-made parameter: the constructor cleans its inputs once, so the getters
 * return stored fields unchanged, while the current value sits in an atomic that
 * SetNormalizedValue writes and GetNormalizedValue reads from any thread.
 */
#include "AAX_Library.h"

#include <cmath>
#include <cstdio>

namespace {
double Clamp01(double value) { return value < 0.0 ? 0.0 : (value > 1.0 ? 1.0 : value); }
}  // namespace

// A NaN default becomes 0.0, other defaults are clamped (1.7 becomes 1.0), and a negative step
// count becomes 0.
AAX_CParameter::AAX_CParameter(const char* identifier, const char* name, double normalizedDefault,
                               int32_t numberOfSteps, bool automatable)
    : mIdentifier(identifier ? identifier : ""),
      mName(name ? name : ""),
      mDefault(std::isnan(normalizedDefault) ? 0.0 : Clamp01(normalizedDefault)),
      mSteps(numberOfSteps < 0 ? 0 : numberOfSteps),
      mAutomatable(automatable),
      mValue(mDefault) {}

AAX_CParameter::~AAX_CParameter() = default;

const char* AAX_CParameter::Identifier() const { return mIdentifier.c_str(); }

const char* AAX_CParameter::Name() const { return mName.c_str(); }

double AAX_CParameter::GetNormalizedValue() const { return mValue.load(std::memory_order_relaxed); }

double AAX_CParameter::GetNormalizedDefaultValue() const { return mDefault; }

int32_t AAX_CParameter::GetNumberOfSteps() const { return mSteps; }

AAX_Result AAX_CParameter::GetValueString(double normalizedValue, char* text, int32_t capacity) const {
  if (!text) return AAX_ERROR_NULL_OBJECT;
  if (capacity <= 0) return AAX_ERROR_INVALID_ARGUMENT;
  const double value = std::isnan(normalizedValue) ? 0.0 : Clamp01(normalizedValue);
  // The text uses the argument, not the stored value: with exactly two steps 0.5 and above read
  // On, otherwise 0.257 prints "25.7 %", cut by snprintf to capacity minus one characters.
  if (mSteps == 2)
    std::snprintf(text, size_t(capacity), "%s", value >= 0.5 ? "On" : "Off");
  else
    std::snprintf(text, size_t(capacity), "%.1f %%", value * 100.0);
  return AAX_SUCCESS;
}

AAX_CBoolean AAX_CParameter::IsAutomatable() const { return mAutomatable ? 1 : 0; }

AAX_Result AAX_CParameter::SetNormalizedValue(double value) {
  // NaN must be refused here because every comparison with it is false, so Clamp01 would return it
  // unchanged and store it.
  if (std::isnan(value)) return AAX_ERROR_INVALID_ARGUMENT;
  mValue.store(Clamp01(value), std::memory_order_relaxed);
  return AAX_SUCCESS;
}
