/*
 * Implements the module's plug-in factory. AddClass fills a growable array of class entries, each
 * holding the 8-bit record, a UTF-16 copy made once up front, and a creation function with its
 * context. The info queries copy entries out by index, and createInstance searches the entries by
 * class id. Reference counting ties the factory's lifetime to the module-wide
 * PluginFactoryInstance pointer: the final release clears that pointer under PluginFactoryLock
 * before deleting the object.
 */
#include "vst3sdk/pluginfactory.h"

#include <cstring>
#include <new>

#include "vst3sdk/ustring.h"

Steinberg::CPluginFactory* PluginFactoryInstance = nullptr;

// A function-local static is built on first call, and C++11 makes that construction thread-safe,
// so the mutex exists before any caller can lock it, whatever the order of static initialization.
std::mutex& PluginFactoryLock() {
  static std::mutex lock;
  return lock;
}

namespace Steinberg {

CPluginFactory::CPluginFactory(const PFactoryInfo& info) : info_(info) {}

CPluginFactory::~CPluginFactory() { delete[] classes_; }

bool CPluginFactory::AddClass(const PClassInfo2* info, CreateFunction createFunc, void* context) {
  if (!info || !createFunc) return false;
  if (classCount_ == classCapacity_) {
    // Grows by 10 entries at a time; for example, the 11th class raises capacity from 10 to 20. If
    // the allocation fails, the old array, count and capacity stay as they were and the call
    // returns false.
    const int32 capacity = classCapacity_ + 10;
    auto* grown = new (std::nothrow) ClassEntry[capacity];
    if (!grown) return false;
    // The entries are plain records, pointers and a function pointer, so a byte copy moves them
    // into the new array.
    if (classCount_ > 0) std::memcpy(grown, classes_, sizeof(ClassEntry) * classCount_);
    delete[] classes_;
    classes_ = grown;
    classCapacity_ = capacity;
  }
  ClassEntry& e = classes_[classCount_];
  std::memcpy(&e.info8, info, sizeof e.info8);
  // Zeroing first fixes every byte the copies below do not write, so repeated getClassInfoUnicode
  // results are byte-identical.
  std::memset(&e.info16, 0, sizeof e.info16);
  std::memcpy(e.info16.cid, info->cid, sizeof(TUID));
  e.info16.cardinality = info->cardinality;
  std::memcpy(e.info16.category, info->category, sizeof e.info16.category);
  std::memcpy(e.info16.subCategories, info->subCategories, sizeof e.info16.subCategories);
  e.info16.classFlags = info->classFlags;
  // The 8-bit fields need not be terminated: bound every read by the field size.
  utf8ToUtf16(e.info16.name, PClassInfo::kNameSize, info->name, sizeof info->name);
  utf8ToUtf16(e.info16.vendor, PClassInfoW::kVendorSize, info->vendor, sizeof info->vendor);
  utf8ToUtf16(e.info16.version, PClassInfoW::kVersionSize, info->version, sizeof info->version);
  utf8ToUtf16(e.info16.sdkVersion, PClassInfoW::kVersionSize, info->sdkVersion, sizeof info->sdkVersion);
  e.create = createFunc;
  e.context = context;
  // The count rises only once the entry is complete, so an index below classCount_ always names a
  // filled entry.
  ++classCount_;
  return true;
}

tresult PLUGIN_API CPluginFactory::queryInterface(const TUID iid, void** obj) {
  if (!obj) return kInvalidArgument;
  // All four ids yield the same pointer, because each factory interface extends the previous one
  // and they share one vtable.
  if (iidEqual(iid, FUnknown::iid) || iidEqual(iid, IPluginFactory::iid) || iidEqual(iid, IPluginFactory2::iid) ||
      iidEqual(iid, IPluginFactory3::iid)) {
    // The caller receives its own reference, which it must release.
    addRef();
    *obj = static_cast<IPluginFactory3*>(this);
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}

// Relaxed ordering is enough for increments; only the decrement that can reach zero needs
// ordering.
uint32 PLUGIN_API CPluginFactory::addRef() { return refCount_.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32 PLUGIN_API CPluginFactory::release() {
  uint32 left;
  {
    // Under the module's factory lock: GetPluginFactory either took its reference before
    // this drop (and the count stays above zero) or finds the pointer already cleared.
    std::lock_guard<std::mutex> guard(PluginFactoryLock());
    // acq_rel makes every other thread's earlier use of the object visible to the thread that
    // deletes it.
    left = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    // The pointer is cleared only if it still names this object, so releasing an older factory
    // never clears a newer one.
    if (left == 0 && PluginFactoryInstance == this) PluginFactoryInstance = nullptr;
  }
  // Deletion happens after the guard is gone, so the destructor does not run while holding the
  // mutex.
  if (left == 0) delete this;
  return left;
}

tresult PLUGIN_API CPluginFactory::getFactoryInfo(PFactoryInfo* info) {
  if (!info) return kInvalidArgument;
  std::memcpy(info, &info_, sizeof info_);
  return kResultOk;
}

// Reads classCount_ without locking; this relies on AddClass having finished before the factory is
// handed out.
int32 PLUGIN_API CPluginFactory::countClasses() { return classCount_; }

tresult PLUGIN_API CPluginFactory::getClassInfo(int32 index, PClassInfo* info) {
  // Valid indices are 0 to classCount_-1; both -1 and classCount_ give kInvalidArgument.
  if (!info || index < 0 || index >= classCount_) return kInvalidArgument;
  const PClassInfo2& src = classes_[index].info8;
  // Copies only the fields PClassInfo has, taken from the stored 8-bit record.
  std::memcpy(info->cid, src.cid, sizeof(TUID));
  info->cardinality = src.cardinality;
  std::memcpy(info->category, src.category, sizeof info->category);
  std::memcpy(info->name, src.name, sizeof info->name);
  return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfo2(int32 index, PClassInfo2* info) {
  if (!info || index < 0 || index >= classCount_) return kInvalidArgument;
  std::memcpy(info, &classes_[index].info8, sizeof *info);
  return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfoUnicode(int32 index, PClassInfoW* info) {
  if (!info || index < 0 || index >= classCount_) return kInvalidArgument;
  std::memcpy(info, &classes_[index].info16, sizeof *info);
  return kResultOk;
}

tresult PLUGIN_API CPluginFactory::createInstance(FIDString cid, FIDString iid, void** obj) {
  if (!obj) return kInvalidArgument;
  *obj = nullptr;
  if (!cid || !iid) return kInvalidArgument;
  for (int32 i = 0; i < classCount_; ++i) {
    const ClassEntry& e = classes_[i];
    // The first matching entry wins; a later entry with the same class id is never reached.
    if (std::memcmp(e.info8.cid, cid, sizeof(TUID)) != 0) continue;
    // No exception may reach the host: a throwing creation counts as no object.
    FUnknown* object = nullptr;
    try {
      object = e.create(e.context);
    } catch (...) {
      object = nullptr;
    }
    // Returns kNoInterface both when creation returns null and when it throws.
    if (!object) return kNoInterface;
    void* face = nullptr;
    tresult result;
    try {
      result = object->queryInterface(iid, &face);
    } catch (...) {
      result = kNoInterface;
    }
    // Give back the creation reference: on success the host keeps the query's reference,
    // otherwise this destroys the object.
    object->release();
    // Both conditions are needed: a successful code paired with a null pointer still counts as
    // failure.
    if (result == kResultOk && face) {
      *obj = face;
      return kResultOk;
    }
    return kNoInterface;
  }
  // No registered class matched cid.
  return kNoInterface;
}

tresult PLUGIN_API CPluginFactory::setHostContext(FUnknown*) { return kNotImplemented; }

}  // namespace Steinberg
