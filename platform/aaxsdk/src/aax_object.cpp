// Live-object bookkeeping behind ACFCanUnloadNow.
#include "AAX_Library.h"

#include <atomic>

namespace {
// Each AAX_IObject constructor adds one and its destructor removes one; ACFCanUnloadNow lets the
// module unload only when this reaches zero.
std::atomic<int64_t> gLiveObjects{0};
}

AAX_IObject::AAX_IObject() { gLiveObjects.fetch_add(1, std::memory_order_relaxed); }

// Copies count as well, since each copy's destructor also decrements.
AAX_IObject::AAX_IObject(const AAX_IObject&) { gLiveObjects.fetch_add(1, std::memory_order_relaxed); }

AAX_IObject::~AAX_IObject() { gLiveObjects.fetch_sub(1, std::memory_order_relaxed); }

int64_t AAX_LiveObjectCount() { return gLiveObjects.load(std::memory_order_relaxed); }
