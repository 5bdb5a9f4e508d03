// The host's services as the library holds them, and the assertion path.
// Kept apart from the entry points so that code calling ReportAAXAssert does
// not pull the entry points (and their need of GetEffectDescriptions) in.
#include "aax_services.h"

#include "AAX_Library.h"

#include <atomic>

namespace aaxlib {

namespace {
std::atomic<AAX_IHostServices*> gStartupServices{nullptr};
std::atomic<AAX_IHostServices*> gRegistrationServices{nullptr};

// The registration's services take precedence over those of ACFStartup.
AAX_IHostServices* HeldServices() {
  AAX_IHostServices* services = gRegistrationServices.load(std::memory_order_acquire);
  return services ? services : gStartupServices.load(std::memory_order_acquire);
}
}  // namespace

void SetStartupServices(AAX_IHostServices* services) {
  gStartupServices.store(services, std::memory_order_release);
}

ScopedRegistrationServices::ScopedRegistrationServices(AAX_IHostServices* services)
    : mPrevious(services ? gRegistrationServices.exchange(services, std::memory_order_acq_rel) : nullptr),
      mActive(services != nullptr) {}

ScopedRegistrationServices::~ScopedRegistrationServices() {
  if (mActive) gRegistrationServices.store(mPrevious, std::memory_order_release);
}

}  // namespace aaxlib

AAX_Result ReportAAXAssert(const char* file, int32_t line, const char* condition, int32_t flags) {
  AAX_IHostServices* services = aaxlib::HeldServices();
  if (!services) return AAX_ERROR_NOT_INITIALIZED;
  try {
    return services->HandleAssertFailure(file ? file : "", line, condition ? condition : "", flags);
  } catch (...) {
    return AAX_ERROR_UNKNOWN_EXCEPTION;
  }
}
