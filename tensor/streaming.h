#pragma once

// Writing large results past the caches. A result far larger than the caches
// cannot stay there anyway; ordinary stores would first read every line they
// overwrite, while streaming stores send the new bytes straight to memory.
// SSE2 is part of every x86-64 processor, so no run-time dispatch is needed.

#include <emmintrin.h>

#include <cstdint>

namespace tavro {

// Results from this many bytes on are streamed.
inline constexpr uint64_t kStreamingBytes = uint64_t{16} << 20;

inline constexpr uint64_t kCacheLine = 64;
// Results are streamed from a buffer of this many bytes: a whole number of
// cache lines, small enough for the first-level cache, large enough for the
// loop that fills it to run in vectors.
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

}  // namespace tavro
