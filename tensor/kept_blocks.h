#pragma once

#include <cstdint>

namespace tavro {

// Blocks from this size on start on a huge-page boundary, and are kept for
// reuse when tensor memory frees them: even with huge pages, the kernel's
// zeroing of fresh pages costs more than a large element-wise operation
// itself, and loops that make results of the same sizes again and again are
// the common case.
inline constexpr uint64_t kHugePage = uint64_t{2} << 20;
inline constexpr uint64_t kLargeBlock = uint64_t{4} << 20;

// A kept block of at least nbytes and not much more, taken out of the kept
// ones; null when none fits.
void* take_kept_block(uint64_t nbytes);

// Keeps a freed large block of `size` usable bytes for reuse, or frees it.
void keep_or_free(void* block, uint64_t size);

// Gives every kept block back to the C allocator; false when none was kept.
bool release_kept_blocks();

// Before a request of about count items of item_bytes each that does not
// come from tensor memory (Python objects, bookkeeping): gives the kept
// blocks back where they could make it fail (see kept_blocks.cpp).
void make_room_for(double count, double item_bytes);

}  // namespace tavro
