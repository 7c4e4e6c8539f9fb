#include "storage.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <utility>

#include "kept_blocks.h"

namespace tavro {

namespace {

// A block from the C allocator, or null when it refuses.
void* allocate_block(uint64_t nbytes) {
    // Zero bytes still get a block of their own, as the global allocation
    // function gives.
    if (nbytes < kLargeBlock) return std::malloc(nbytes == 0 ? 1 : nbytes);
    void* block = nullptr;
    if (posix_memalign(&block, kHugePage, nbytes) != 0) return nullptr;
    // Only advice: a kernel without huge pages leaves the block as it is.
    madvise(block, nbytes & ~(kHugePage - 1), MADV_HUGEPAGE);
    return block;
}

}  // namespace

void* allocate_memory(uint64_t nbytes) {
    void* block = allocate_block(nbytes);
    if (block == nullptr && release_kept_blocks()) block = allocate_block(nbytes);
    // The C allocator reports a refused request by returning null, also under
    // sanitizers, so every failure becomes std::bad_alloc here.
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void* CPUAllocator::allocate(uint64_t nbytes) {
    if (nbytes >= kLargeBlock) {
        if (void* block = take_kept_block(nbytes)) return block;
    }
    return allocate_memory(nbytes);
}

void CPUAllocator::deallocate(void* ptr) {
    const uint64_t size = malloc_usable_size(ptr);
    if (size >= kLargeBlock) {
        keep_or_free(ptr, size);
    } else {
        std::free(ptr);
    }
}

Storage::Storage(uint64_t nbytes, std::shared_ptr<Allocator> allocator)
    : nbytes_(nbytes), allocator_(std::move(allocator)) {
    // If allocate throws, the destructor never runs and nothing is freed.
    data_ = allocator_->allocate(nbytes_);
}

Storage::~Storage() {
    if (data_ != nullptr) allocator_->deallocate(data_);
}

double physical_memory_bytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return 0x1p62;
    return static_cast<double>(pages) * static_cast<double>(page_size);
}

void check_fits_in_memory(double count, double item_bytes) {
    if (!(count * item_bytes < physical_memory_bytes())) throw std::bad_alloc();
    make_room_for(count, item_bytes);
}

}  // namespace tavro
