#pragma once

// Writing the results of the element-wise loops over the thread team, large
// ones past the caches. A result far larger than the caches cannot stay there
// anyway; ordinary stores would first read every line they overwrite, while
// streaming stores send the new bytes straight to memory. SSE2 is part of
// every x86-64 processor, so no run-time dispatch is needed.

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>

#include "parallel.h"

namespace tavro {

// Results from this many bytes on are streamed.
inline constexpr uint64_t kStreamingBytes = uint64_t{16} << 20;

inline constexpr uint64_t kCacheLine = 64;
// Results are streamed from a buffer of this many bytes: a whole number of
// cache lines, small enough for the first-level cache and for a worker
// thread's stack (parallel.h), large enough for the loop that fills it to run
// in vectors.
inline constexpr uint64_t kStreamChunk = 16 * kCacheLine;

// Writes the kStreamChunk bytes of chunk to dst, which starts a cache line.
// Bits are copied unchanged.
inline void stream_lines(void* dst, const void* chunk) {
    auto* d = static_cast<__m128i*>(dst);
    const auto* s = static_cast<const __m128i*>(chunk);
    for (uint64_t k = 0; k < kStreamChunk / 16; ++k) {
        _mm_stream_si128(d + k, _mm_load_si128(s + k));
    }
}

// Streaming stores are weakly ordered: a thread fences after its last one, so
// its writes are in memory before the team's join makes them visible.
inline void stream_fence() { _mm_sfence(); }

// Runs body(dst, from, to, shift) over [0, n) in parallel; the body writes
// the result of index i to dst[i - shift]. Results are written straight to
// out (dst is out, shift 0), except a fresh result too large for the caches:
// that is computed kStreamChunk bytes at a time into a buffer on the stack and
// streamed to out from there (the elements before a thread's first whole
// chunk of cache lines, and after its last, are written straight). An
// in-place result (out is also an input) is never streamed: its lines are
// read anyway, and may well be in the caches. O is one of the five element
// types: a result of a type outside them has nothing to write.
template <typename O, typename Body>
void write_results(O* out, bool in_place, int64_t n, int64_t grain, Body body) {
    // Whole cache lines are found only from an element-aligned start, which
    // every block from the allocator has.
    const bool streaming = !in_place && static_cast<uint64_t>(n) >= kStreamingBytes / sizeof(O) &&
                           reinterpret_cast<uintptr_t>(out) % sizeof(O) == 0;
    parallel_for(
        n,
        [=](int64_t begin, int64_t end) {
            if (!streaming) {
                body(out, begin, end, int64_t{0});
                return;
            }
            constexpr int64_t kLine = kCacheLine / sizeof(O);
            constexpr int64_t kChunk = kStreamChunk / sizeof(O);
            const auto into_line = static_cast<int64_t>(
                reinterpret_cast<uintptr_t>(out + begin) % kCacheLine / sizeof(O));
            const int64_t first_line = std::min(end, begin + (kLine - into_line) % kLine);
            body(out, begin, first_line, int64_t{0});
            int64_t i = first_line;
            for (; i + kChunk <= end; i += kChunk) {
                alignas(kCacheLine) O chunk[kChunk];
                body(chunk, i, i + kChunk, i);
                stream_lines(out + i, chunk);
            }
            body(out, i, end, int64_t{0});
            stream_fence();
        },
        grain);
}

}  // namespace tavro
