#include "storage.h"

#include <new>
#include <utility>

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

}  // namespace tavro
