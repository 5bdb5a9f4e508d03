// The factory a VST3 module hands to the host from GetPluginFactory.
//
// The module builds it from its factory record, registers its classes with AddClass and
// returns it; the host owns the reference the factory was made with. The factory answers
// FUnknown and IPluginFactory/2/3 with one pointer and counts references with interlocked
// operations. When the last reference goes it clears PluginFactoryInstance if that still
// points to it, frees its classes and deletes itself.
#pragma once

#include <atomic>
#include <mutex>

#include "vst3sdk/ipluginbase.h"

namespace Steinberg {

class CPluginFactory final : public IPluginFactory3 {
 public:
  // Makes a new object with its first reference. Null on failure.
  using CreateFunction = FUnknown* (*)(void* context);

  // Copies info; the new factory holds one reference and no class.
  explicit CPluginFactory(const PFactoryInfo& info);

  // Module side, before the factory is handed out (not thread-safe against host calls).
  // Copies the record and makes the UTF-16 name, vendor, version and SDK version offered
  // by getClassInfoUnicode. False when info or createFunc is null or memory runs out.
  bool AddClass(const PClassInfo2* info, CreateFunction createFunc, void* context);

  // Any thread.
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
  uint32 PLUGIN_API addRef() override;
  uint32 PLUGIN_API release() override;

  // UI thread (the host's loader).
  tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override;
  int32 PLUGIN_API countClasses() override;
  tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override;
  tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override;
  tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) override;
  // First class whose id equals the 16 bytes at cid. Success: kResultOk and *obj holds the
  // object's only reference. Unknown class, null creation or unsupported iid: *obj null and
  // kNoInterface (an object made for the query is destroyed again).
  tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) override;
  // Not used on Windows: kNotImplemented.
  tresult PLUGIN_API setHostContext(FUnknown* context) override;

 private:
  struct ClassEntry {
    PClassInfo2 info8;
    PClassInfoW info16;
    CreateFunction create;
    void* context;
  };

  ~CPluginFactory();
  CPluginFactory(const CPluginFactory&) = delete;
  CPluginFactory& operator=(const CPluginFactory&) = delete;

  std::atomic<uint32> refCount_{1};
  PFactoryInfo info_;
  ClassEntry* classes_ = nullptr;
  int32 classCount_ = 0;
  int32 classCapacity_ = 0;
};

}  // namespace Steinberg

// The module's live factory, or null. GetPluginFactory sets it; the factory's last release
// clears it when it still points to that factory. Holds no reference of its own.
extern Steinberg::CPluginFactory* PluginFactoryInstance;

// Guards PluginFactoryInstance. GetPluginFactory holds it while it reads or sets the pointer
// and takes its reference; every release of the factory holds it while it drops its
// reference. So a last release and the clearing of the pointer are one step for
// GetPluginFactory, which never takes a reference on a factory that is being deleted.
std::mutex& PluginFactoryLock();
