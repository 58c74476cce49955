/*
 * Replaces the global operator new and delete with malloc and free, counting each request before
 * it is tried; array new forwards to the scalar form, so it counts once.
 */
#include "tests/support/alloc_counter.h"

#include <cstdlib>
#include <new>

static size_t g_allocations = 0;

size_t HeapAllocations() { return g_allocations; }

void *operator new(size_t size) {
    ++g_allocations;
    // malloc(0) may return null, which would throw here, so zero becomes one byte.
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void *operator new[](size_t size) { return operator new(size); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }
