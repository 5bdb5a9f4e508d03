// The module's ACF entry points and the assertion path to the host.
#include "AAX_Library.h"

#include <atomic>

namespace {

// Services lent by ACFStartup, held until ACFShutdown.
std::atomic<AAX_IHostServices*> gStartupServices{nullptr};
// Services lent by the running ACFRegisterPlugin call, for its length only.
std::atomic<AAX_IHostServices*> gRegistrationServices{nullptr};

AAX_IHostServices* HeldServices() {
  AAX_IHostServices* services = gRegistrationServices.load(std::memory_order_acquire);
  return services ? services : gStartupServices.load(std::memory_order_acquire);
}

// Lends the registration's services for one scope and restores what was
// there before, so no pointer outlives the call that lent it.
class ScopedRegistrationServices {
 public:
  explicit ScopedRegistrationServices(AAX_IHostServices* services)
      : mPrevious(services ? gRegistrationServices.exchange(services, std::memory_order_acq_rel)
                           : nullptr),
        mActive(services != nullptr) {}
  ~ScopedRegistrationServices() {
    if (mActive) gRegistrationServices.store(mPrevious, std::memory_order_release);
  }
  ScopedRegistrationServices(const ScopedRegistrationServices&) = delete;
  ScopedRegistrationServices& operator=(const ScopedRegistrationServices&) = delete;

 private:
  AAX_IHostServices* mPrevious;
  bool mActive;
};

}  // namespace

extern "C" AAX_Result ACFRegisterPlugin(AAX_IHostServices* services, AAX_ICollection* collection) {
  if (!collection) return AAX_ERROR_NULL_OBJECT;
  ScopedRegistrationServices lend(services);
  AAX_Result result;
  try {
    result = GetEffectDescriptions(collection);
  } catch (...) {
    // An exception must not unwind into the host.
    result = AAX_ERROR_UNKNOWN_EXCEPTION;
  }
  // Only AAX_SUCCESS means the description is complete; anything else goes
  // back to the host as it is.
  return result;
}

extern "C" AAX_Result ACFRegisterComponent(AAX_IHostServices*, uint32_t, void** component) {
  if (component) *component = nullptr;
  return AAX_ERROR_UNIMPLEMENTED;
}

extern "C" AAX_Result ACFGetClassFactory(AAX_IHostServices*, AAX_CTypeID, void** factory) {
  if (factory) *factory = nullptr;
  return AAX_ERROR_UNIMPLEMENTED;
}

extern "C" AAX_Result ACFCanUnloadNow(AAX_IHostServices*) {
  return AAX_LiveObjectCount() == 0 ? AAX_SUCCESS : AAX_ERROR_MODULE_IN_USE;
}

extern "C" AAX_Result ACFStartup(AAX_IHostServices* services) {
  gStartupServices.store(services, std::memory_order_release);
  return AAX_SUCCESS;
}

extern "C" AAX_Result ACFShutdown(AAX_IHostServices*) {
  gStartupServices.store(nullptr, std::memory_order_release);
  return AAX_SUCCESS;
}

extern "C" AAX_Result ACFGetSDKVersion(uint64_t* version) {
  if (!version) return AAX_ERROR_NULL_OBJECT;
  *version = AAX_kLibraryVersion;
  return AAX_SUCCESS;
}

AAX_Result ReportAAXAssert(const char* file, int32_t line, const char* condition, int32_t flags) {
  AAX_IHostServices* services = HeldServices();
  if (!services) return AAX_ERROR_NOT_INITIALIZED;
  try {
    return services->HandleAssertFailure(file ? file : "", line, condition ? condition : "", flags);
  } catch (...) {
    return AAX_ERROR_UNKNOWN_EXCEPTION;
  }
}
