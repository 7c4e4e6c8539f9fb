#include "storage.h"

#include <new>
#include <utility>

#include <unistd.h>

namespace tavro {

void* CPUAllocator::allocate(uint64_t nbytes) {
    // The non-throwing form, so that a refused request is always reported as
    // std::bad_alloc, also under allocators (such as sanitizers') that abort
    // instead of throwing.
    void* block = ::operator new(static_cast<std::size_t>(nbytes), std::nothrow);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void CPUAllocator::deallocate(void* ptr) { ::operator delete(ptr); }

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
}

}  // namespace tavro
