#include "kept_blocks.h"

#include <Python.h>

#include <mutex>
#include <new>

#include "storage.h"

namespace tavro::python {

namespace {

// operator new calls the handler when it has no memory, and tries again
// when the handler returns.
void give_back_kept_blocks() {
    if (!release_kept_blocks()) throw std::bad_alloc();
}

// The interpreter's raw allocator serves its large blocks (and those of the
// object allocator), and the arena allocator the pools of its small
// objects. Both hooks forward to what was installed before them.
PyMemAllocatorEx raw{};
PyObjectArenaAllocator arenas{};

void* raw_malloc(void*, size_t size) noexcept {
    return allocated_or_retried([&] { return raw.malloc(raw.ctx, size); });
}

void* raw_calloc(void*, size_t count, size_t size) noexcept {
    return allocated_or_retried([&] { return raw.calloc(raw.ctx, count, size); });
}

// A failed realloc leaves the block as it was, so it can be asked again.
void* raw_realloc(void*, void* block, size_t size) noexcept {
    return allocated_or_retried([&] { return raw.realloc(raw.ctx, block, size); });
}

void raw_free(void*, void* block) noexcept { raw.free(raw.ctx, block); }

void* arena_alloc(void*, size_t size) noexcept {
    return allocated_or_retried([&] { return arenas.alloc(arenas.ctx, size); });
}

void arena_free(void*, void* arena, size_t size) noexcept { arenas.free(arenas.ctx, arena, size); }

}  // namespace

void release_kept_blocks_when_allocations_fail() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        if (std::get_new_handler() == nullptr) std::set_new_handler(give_back_kept_blocks);

        PyMem_GetAllocator(PYMEM_DOMAIN_RAW, &raw);
        PyMemAllocatorEx hook{nullptr, raw_malloc, raw_calloc, raw_realloc, raw_free};
        PyMem_SetAllocator(PYMEM_DOMAIN_RAW, &hook);

        PyObject_GetArenaAllocator(&arenas);
        PyObjectArenaAllocator arena_hook{nullptr, arena_alloc, arena_free};
        PyObject_SetArenaAllocator(&arena_hook);
    });
}

}  // namespace tavro::python
