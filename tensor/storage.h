#pragma once

#include <cstdint>
#include <memory>

namespace tavro {

class Allocator {
public:
    virtual void* allocate(uint64_t nbytes) = 0;
    virtual void deallocate(void* ptr) = 0;
    virtual ~Allocator() = default;
};

// Memory from the C allocator (std::free gives it back); large blocks are
// aligned for huge pages. When the C allocator refuses, the blocks kept for
// reuse are given back and it is asked once more; std::bad_alloc when it
// refuses again.
void* allocate_memory(uint64_t nbytes);

// Tensor memory: allocate_memory, and recently freed large blocks kept for
// reuse (kept_blocks.h). A new one is made for every block, so no two Storage
// objects ever share an allocator.
class CPUAllocator final : public Allocator {
public:
    void* allocate(uint64_t nbytes) override;
    void deallocate(void* ptr) override;
};

// One uninitialised, never resized block of element memory. The block is
// handed back to the allocator that made it before the allocator is released.
class Storage {
public:
    Storage(uint64_t nbytes, std::shared_ptr<Allocator> allocator);
    ~Storage();

    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    void* data() const { return data_; }
    uint64_t nbytes() const { return nbytes_; }

private:
    void* data_ = nullptr;
    uint64_t nbytes_;
    std::shared_ptr<Allocator> allocator_;
};

// Bytes of physical memory in the machine. A block of bookkeeping (a list of
// pieces, a list of Python objects) larger than this can never be served, so
// such requests fail at once instead of growing until memory runs out.
double physical_memory_bytes();

// Before a request of count items of item_bytes each that tensor memory does
// not serve (bookkeeping, Python objects): std::bad_alloc unless they fit in
// physical memory, and where they do, make_room_for (kept_blocks.h).
void check_fits_in_memory(double count, double item_bytes);

}  // namespace tavro
