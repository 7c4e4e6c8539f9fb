#include "kept_blocks.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include "cgroup_files.h"
#include "memory_cgroup.h"

namespace tavro {

namespace {

// The most recently freed large blocks, handed out again for requests of
// about their size. The cache is bounded in blocks and bytes; the oldest
// blocks make room for newer ones.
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

    bool empty() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return count_ == 0;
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
// place, without allocating: its first use may be giving kept blocks back
// after an allocation failed, where a request of its own would fail too.
LargeBlockCache& large_blocks() {
    alignas(LargeBlockCache) static unsigned char place[sizeof(LargeBlockCache)];
    static LargeBlockCache* const cache = new (place) LargeBlockCache;
    return *cache;
}

// vm.overcommit_memory 2, read once: a setting of the whole machine that
// changes when its administrator changes it, not while programs run.
bool strict_overcommit() {
    static const bool strict = [] {
        char mode[2];
        read_text("/proc/sys/vm/overcommit_memory", mode, sizeof mode);
        return mode[0] == '2';
    }();
    return strict;
}

// A kept block counts against a limit of the address space (RLIMIT_AS, and
// RLIMIT_DATA, which counts private mappings too), and under strict
// overcommit against the machine's commit limit, however little of it is
// resident: there any kept block could make a request of the process fail
// that would fit without it, the interpreter's and other libraries' too, so
// none is kept. The limits are read each time: a program may set them at
// any moment.
bool kept_blocks_could_make_requests_fail() {
    rlimit limit{};
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return true;
    }
    return strict_overcommit();
}

// Whether blocks may be kept now; where they may not, those kept before a
// limit was set are given back.
bool may_keep_blocks() {
    if (!kept_blocks_could_make_requests_fail()) return true;
    release_kept_blocks();
    return false;
}

// Under a memory cgroup's limit, kept blocks must be pages the kernel may take
// back: when the program needs that memory for anything else, the kernel
// would end the process instead. Elsewhere they stay plain pages: the advice
// and the reuse after it cost a process with a thread team up to half a
// millisecond more per 40 MB block. Blocks kept before a limit was seen are
// given back when it is.
bool kept_blocks_must_be_reclaimable() {
    static std::atomic<bool> limited_before{false};
    const bool limited = memory_cgroup_limited();
    if (limited && !limited_before.exchange(true)) release_kept_blocks();
    if (!limited) limited_before.store(false);
    return limited;
}

// Lets the kernel take back the block's pages when memory runs short; until
// then they are reused as they are. False where the kernel cannot do that:
// such a block is not kept.
bool let_kernel_reclaim(void* block, uint64_t size) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    const uintptr_t first = (start + page - 1) & ~(page - 1);
    const uintptr_t end = (start + size) & ~(page - 1);
    return first < end &&
           madvise(reinterpret_cast<void*>(first), end - first, MADV_FREE) == 0;
}

}  // namespace

// Handing out a block kept before a limit was set only makes the kept ones
// fewer, so the limits are not looked up here.
void* take_kept_block(uint64_t nbytes) { return large_blocks().take(nbytes); }

void keep_or_free(void* block, uint64_t size) {
    if (may_keep_blocks() &&
        (!kept_blocks_must_be_reclaimable() || let_kernel_reclaim(block, size))) {
        large_blocks().keep(block, size);
    } else {
        std::free(block);
    }
}

bool release_kept_blocks() { return large_blocks().release_all(); }

void make_room_for(double count, double item_bytes) {
    if (count * item_bytes >= static_cast<double>(kLargeBlock) && !large_blocks().empty()) {
        may_keep_blocks();
    }
}

}  // namespace tavro
