// Counts every heap allocation of the process, also those made inside shared
// libraries and loaded modules: malloc and its family are replaced here (and
// exported, whatever the build's default visibility) and forward to glibc.
#include "alloc_counter.h"

#include <atomic>
#include <cstddef>
#include <new>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
std::atomic<long> gAllocations{0};
}

long AllocationCount() { return gAllocations.load(); }

#define EXPORTED __attribute__((visibility("default")))

extern "C" {
EXPORTED void* malloc(size_t n)
{
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
EXPORTED void* calloc(size_t n, size_t m)
{
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, m);
}
EXPORTED void* realloc(void* p, size_t n)
{
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
EXPORTED void* memalign(size_t a, size_t n)
{
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(a, n);
}
EXPORTED int posix_memalign(void** out, size_t a, size_t n)
{
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  *out = __libc_memalign(a, n);
  return *out ? 0 : 12;
}
EXPORTED void* aligned_alloc(size_t a, size_t n)
{
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(a, n);
}
EXPORTED void free(void* p) { __libc_free(p); }
}
