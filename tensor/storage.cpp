#include "storage.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>

#include <unistd.h>

namespace tavro {

namespace {

// Blocks from this size on start on a huge-page boundary and ask the kernel
// for huge pages: a fresh large result then costs a few faults instead of one
// per 4 KiB page.
constexpr uint64_t kHugePage = uint64_t{2} << 20;
constexpr uint64_t kLargeBlock = uint64_t{4} << 20;

// The most recently freed large blocks, handed out again for requests of
// about their size. Even with huge pages, the kernel's zeroing of fresh pages
// costs more than a large element-wise operation itself, and loops that make
// results of the same sizes again and again are the common case. The cache is
// bounded in blocks and bytes; the oldest blocks make room for newer ones.
class LargeBlockCache {
public:
    // A kept block of at least nbytes and not much more, or null. A block's
    // usable size includes up to a huge page of alignment slack, which
    // depends on where it was mapped, so that much more is always accepted.
    void* take(uint64_t nbytes) {
        const std::lock_guard<std::mutex> lock(mutex_);
        size_t best = count_;
        for (size_t i = 0; i < count_; ++i) {
            const uint64_t size = slots_[i].size;
            if (size >= nbytes && size - nbytes <= nbytes / 4 + kHugePage &&
                (best == count_ || size < slots_[best].size)) {
                best = i;
            }
        }
        if (best == count_) return nullptr;
        void* block = slots_[best].block;
        remove(best);
        return block;
    }

    // Keeps a freed block of `size` usable bytes, freeing the oldest ones
    // that no longer fit; frees the block itself when it is too large to keep.
    void keep(void* block, uint64_t size) {
        std::array<void*, kSlots> evicted{};
        size_t evicted_count = 0;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (size > kMaxBytes) {
                evicted[evicted_count++] = block;
            } else {
                while (count_ == kSlots || size > kMaxBytes - bytes_) {
                    evicted[evicted_count++] = slots_[0].block;
                    remove(0);
                }
                slots_[count_++] = Slot{block, size};
                bytes_ += size;
            }
        }
        for (size_t i = 0; i < evicted_count; ++i) std::free(evicted[i]);
    }

    // Frees every kept block; false when there was none.
    bool release_all() {
        std::array<Slot, kSlots> kept;
        size_t kept_count = 0;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            kept = slots_;
            kept_count = count_;
            count_ = 0;
            bytes_ = 0;
        }
        for (size_t i = 0; i < kept_count; ++i) std::free(kept[i].block);
        return kept_count > 0;
    }

private:
    static constexpr size_t kSlots = 8;
    static constexpr uint64_t kMaxBytes = uint64_t{256} << 20;
    struct Slot {
        void* block;
        uint64_t size;
    };

    // Drops slot i, keeping the others oldest first.
    void remove(size_t i) {
        bytes_ -= slots_[i].size;
        std::copy(slots_.begin() + i + 1, slots_.begin() + count_, slots_.begin() + i);
        --count_;
    }

    std::mutex mutex_;
    std::array<Slot, kSlots> slots_{};
    size_t count_ = 0;
    uint64_t bytes_ = 0;
};

// Never destroyed: a Storage may still free its block while the process
// exits, after the destructors of function-local statics have run. Made in
// place, without allocating: its first use may be release_kept_blocks() after
// an allocation failed, where a request of its own would fail too and, through
// the new-handler that gives kept blocks back, ask for the cache again while
// it is being made.
LargeBlockCache& large_blocks() {
    alignas(LargeBlockCache) static unsigned char place[sizeof(LargeBlockCache)];
    static LargeBlockCache* const cache = new (place) LargeBlockCache;
    return *cache;
}

}  // namespace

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

bool release_kept_blocks() { return large_blocks().release_all(); }

void* allocate_memory(uint64_t nbytes) {
    void* block = allocated_or_retried([nbytes] { return allocate_block(nbytes); });
    // The C allocator reports a refused request by returning null, also under
    // sanitizers, so every failure becomes std::bad_alloc here.
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void* CPUAllocator::allocate(uint64_t nbytes) {
    if (nbytes >= kLargeBlock) {
        if (void* block = large_blocks().take(nbytes)) return block;
    }
    return allocate_memory(nbytes);
}

void CPUAllocator::deallocate(void* ptr) {
    const uint64_t size = malloc_usable_size(ptr);
    if (size >= kLargeBlock) {
        large_blocks().keep(ptr, size);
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
}

}  // namespace tavro
