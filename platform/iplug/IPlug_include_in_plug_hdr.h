// Picks the plug-in base of the build: AU_API, VST3_API or AAX_API.
#pragma once

#if defined(AU_API)
#include "IPlugAU.h"
typedef IPlugAU IPlugFormatBase;
#elif defined(VST3_API)
#include "IPlugVST3.h"
typedef IPlugVST3 IPlugFormatBase;
#elif defined(AAX_API)
#include "IPlugAAX.h"
typedef IPlugAAX IPlugFormatBase;
#else
#error "define AU_API, VST3_API or AAX_API"
#endif
