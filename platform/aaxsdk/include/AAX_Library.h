// The AAX library a plug-in module links (aaxlib): the module's entry points,
// assertion reports, and what the module must supply in return.
//
// A host uses a module in this order: load it, ACFStartup(services),
// ACFRegisterPlugin(services, collection) to learn its effects, create
// objects through the create procedures the description registered,
// delete them, ACFCanUnloadNow, ACFShutdown, unload. Registration without
// ACFStartup is allowed (the services are then held only during the call).
// Entry points are called by one host thread at a time.
//
// Link a module with aaxlib.def so that it exports exactly the seven ACF
// entry points below (CMake: aaxsdk_link_module(<target>)).
#pragma once

#include "AAX.h"
#include "AAX_Interfaces.h"

#include <atomic>
#include <string>

// Version of this library as ACFGetSDKVersion reports it: major in the upper
// 32 bits, minor in the lower 32 bits.
constexpr uint64_t AAX_kLibraryVersion = (uint64_t(1) << 32) | 0u;

extern "C" {
// Asks the module for its effect descriptions: calls the module's
// GetEffectDescriptions with the collection. The services are held during
// the call when given (they take precedence over those of ACFStartup).
// Returns AAX_SUCCESS, or the description's failure result unchanged; on
// failure the host must discard everything the collection gathered in this
// call. A description that throws gives AAX_ERROR_UNKNOWN_EXCEPTION.
// host's main thread, after loading, before creating objects
AAX_Result ACFRegisterPlugin(AAX_IHostServices* services, AAX_ICollection* collection);

// AAX modules carry no components beyond their effects: always
// AAX_ERROR_UNIMPLEMENTED with *component set to null.
// host's main thread, after loading
AAX_Result ACFRegisterComponent(AAX_IHostServices* services, uint32_t index, void** component);

// Objects are made only through the create procedures the description
// registered; the library keeps no class factories. Always
// AAX_ERROR_UNIMPLEMENTED with *factory set to null.
// host's main thread, after loading
AAX_Result ACFGetClassFactory(AAX_IHostServices* services, AAX_CTypeID classId, void** factory);

// AAX_SUCCESS when no object the module made (AAX_IObject) is alive,
// AAX_ERROR_MODULE_IN_USE otherwise.
// host's main thread, before unloading
AAX_Result ACFCanUnloadNow(AAX_IHostServices* services);

// The library holds the services until ACFShutdown (null: holds none).
// host's main thread, once after loading
AAX_Result ACFStartup(AAX_IHostServices* services);

// The library lets go of the services held since ACFStartup.
// host's main thread, once before unloading
AAX_Result ACFShutdown(AAX_IHostServices* services);

// Writes AAX_kLibraryVersion; AAX_ERROR_NULL_OBJECT for a null pointer.
// any host thread
AAX_Result ACFGetSDKVersion(uint64_t* version);
}

// Function types of the entry points, for hosts resolving them by name.
typedef decltype(&ACFRegisterPlugin) AAX_ACFRegisterPluginProc;
typedef decltype(&ACFRegisterComponent) AAX_ACFRegisterComponentProc;
typedef decltype(&ACFGetClassFactory) AAX_ACFGetClassFactoryProc;
typedef decltype(&ACFCanUnloadNow) AAX_ACFCanUnloadNowProc;
typedef decltype(&ACFStartup) AAX_ACFStartupProc;
typedef decltype(&ACFShutdown) AAX_ACFShutdownProc;
typedef decltype(&ACFGetSDKVersion) AAX_ACFGetSDKVersionProc;

// Hands a failed assertion to the host's services (AAX_IHostServices::
// HandleAssertFailure) when the library holds them; does nothing otherwise
// and then answers AAX_ERROR_NOT_INITIALIZED. Null texts are passed as "".
// any thread
AAX_Result ReportAAXAssert(const char* file, int32_t line, const char* condition, int32_t flags);

// Supplied by the plug-in module: describes its effects into the collection
// and answers AAX_SUCCESS, or a failure result.
// host's main thread, inside ACFRegisterPlugin
AAX_Result GetEffectDescriptions(AAX_ICollection* collection);

// Number of AAX_IObject instances alive in this module.
// any thread
int64_t AAX_LiveObjectCount();

// A ready-made parameter for modules: fixed identifier, name, default and
// step count; the value is kept atomically, so the audio thread may read it.
class AAX_CParameter : public AAX_IParameter {
 public:
  // normalizedDefault is clamped to [0, 1] and becomes the first value.
  AAX_CParameter(const char* identifier, const char* name, double normalizedDefault,
                 int32_t numberOfSteps, bool automatable = true);
  virtual ~AAX_CParameter();

  const char* Identifier() const override;
  const char* Name() const override;
  double GetNormalizedValue() const override;
  double GetNormalizedDefaultValue() const override;
  int32_t GetNumberOfSteps() const override;
  // Default text: "Off"/"On" for a two-step parameter, else the value in
  // percent with one decimal ("50.0 %"). Derived classes may say otherwise.
  AAX_Result GetValueString(double normalizedValue, char* text, int32_t capacity) const override;
  AAX_CBoolean IsAutomatable() const override;

  // Stores value clamped to [0, 1]; a NaN is refused (AAX_ERROR_INVALID_ARGUMENT).
  // any thread
  AAX_Result SetNormalizedValue(double value);

 private:
  std::string mIdentifier;
  std::string mName;
  double mDefault;
  int32_t mSteps;
  bool mAutomatable;
  std::atomic<double> mValue;
};
