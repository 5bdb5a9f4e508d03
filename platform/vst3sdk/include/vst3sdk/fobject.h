// Small helpers for objects that implement interfaces.
//
//   class Thing : public IComponent, public IAudioProcessor, public FObject {
//     VST3_REFCOUNT_METHODS
//     tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
//       if (queryFace<IComponent>(this, iid, obj) || queryFace<IAudioProcessor>(this, iid, obj) ||
//           queryFaceVia<FUnknown, IComponent>(this, iid, obj) ||
//           queryFaceVia<IPluginBase, IComponent>(this, iid, obj))
//         return kResultOk;
//       return noInterface(obj);
//     }
//   };
//
// Every face shares the one count of FObject; a new object starts with one reference and
// deletes itself when the last one is released.
#pragma once

#include <atomic>

#include "vst3sdk/funknown.h"

namespace Steinberg {

class FObject {
 public:
  FObject() = default;
  FObject(const FObject&) = delete;
  FObject& operator=(const FObject&) = delete;
  virtual ~FObject() = default;

  // Any thread.
  uint32 addRefImpl() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // Any thread. Deletes the object when the count reaches zero.
  uint32 releaseImpl() {
    const uint32 left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }
  uint32 refCount() const { return count_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint32> count_{1};
};

// addRef/release of every face, forwarded to FObject's one count.
#define VST3_REFCOUNT_METHODS                                                             \
  ::Steinberg::uint32 PLUGIN_API addRef() override { return this->addRefImpl(); }     \
  ::Steinberg::uint32 PLUGIN_API release() override { return this->releaseImpl(); }

// When iid is Interface's id: stores the Interface face of self with one added reference.
template <class Interface, class Object>
bool queryFace(Object* self, const void* iid, void** obj) {
  if (!iidEqual(iid, Interface::iid)) return false;
  Interface* face = static_cast<Interface*>(self);
  face->addRef();
  *obj = face;
  return true;
}

// Same for an interface reachable through several bases (FUnknown, IPluginBase): picks the
// one through Via, so the answer is the same pointer every time.
template <class Interface, class Via, class Object>
bool queryFaceVia(Object* self, const void* iid, void** obj) {
  if (!iidEqual(iid, Interface::iid)) return false;
  Interface* face = static_cast<Interface*>(static_cast<Via*>(self));
  face->addRef();
  *obj = face;
  return true;
}

// The answer for an interface that is not offered.
inline tresult noInterface(void** obj) {
  if (obj) *obj = nullptr;
  return kNoInterface;
}

// Owning interface pointer: releases its reference when it goes.
template <class I>
class IPtr {
 public:
  IPtr() = default;
  // Takes over a reference the caller already owns.
  static IPtr adopt(I* p) {
    IPtr r;
    r.p_ = p;
    return r;
  }
  // Adds a reference of its own.
  static IPtr share(I* p) {
    if (p) p->addRef();
    return adopt(p);
  }
  IPtr(const IPtr& o) : p_(o.p_) {
    if (p_) p_->addRef();
  }
  IPtr(IPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  IPtr& operator=(IPtr o) noexcept {
    I* t = p_;
    p_ = o.p_;
    o.p_ = t;
    return *this;
  }
  ~IPtr() { reset(); }

  void reset() {
    if (p_) p_->release();
    p_ = nullptr;
  }
  // Out-parameter slot for queryInterface/createInstance; drops the old reference.
  void** put() {
    reset();
    return reinterpret_cast<void**>(&p_);
  }
  I* get() const { return p_; }
  I* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  I* p_ = nullptr;
};

// Asks any interface for another; empty on failure.
template <class Wanted, class Have>
IPtr<Wanted> queryInterfaceOf(Have* from) {
  void* raw = nullptr;
  // A failed answer is never released: its pointer carries no reference.
  if (from && from->queryInterface(Wanted::iid, &raw) == kResultOk && raw)
    return IPtr<Wanted>::adopt(static_cast<Wanted*>(raw));
  return IPtr<Wanted>();
}

}  // namespace Steinberg
