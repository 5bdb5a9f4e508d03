// The module's ACF entry points.
#include "AAX_Library.h"

#include "aax_services.h"

extern "C" AAX_Result ACFRegisterPlugin(AAX_IHostServices* services, AAX_ICollection* collection) {
  if (!collection) return AAX_ERROR_NULL_OBJECT;
  aaxlib::ScopedRegistrationServices lend(services);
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
  aaxlib::SetStartupServices(services);
  return AAX_SUCCESS;
}

extern "C" AAX_Result ACFShutdown(AAX_IHostServices*) {
  aaxlib::SetStartupServices(nullptr);
  return AAX_SUCCESS;
}

extern "C" AAX_Result ACFGetSDKVersion(uint64_t* version) {
  if (!version) return AAX_ERROR_NULL_OBJECT;
  *version = AAX_kLibraryVersion;
  return AAX_SUCCESS;
}
