// Inside the library: where the host's services are held.
#pragma once

#include "AAX_Interfaces.h"

namespace aaxlib {

// Held from ACFStartup until ACFShutdown (null: none).
void SetStartupServices(AAX_IHostServices* services);

// Lends services for the length of one registration call and restores what
// was lent before when it goes, so no pointer outlives the call that lent it.
// Null lends nothing.
class ScopedRegistrationServices {
 public:
  explicit ScopedRegistrationServices(AAX_IHostServices* services);
  ~ScopedRegistrationServices();
  ScopedRegistrationServices(const ScopedRegistrationServices&) = delete;
  ScopedRegistrationServices& operator=(const ScopedRegistrationServices&) = delete;

 private:
  AAX_IHostServices* mPrevious;
  bool mActive;
};

}  // namespace aaxlib
