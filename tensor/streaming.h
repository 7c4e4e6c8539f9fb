#pragma once

// Writing large results past the caches. A result far larger than the caches
// cannot stay there anyway; ordinary stores would first read every line they
// overwrite, while streaming stores send the new bytes straight to memory.
// SSE2 is part of every x86-64 processor, so no run-time dispatch is needed.

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tavro {

// Results from this many bytes on are streamed.
inline constexpr uint64_t kStreamingBytes = uint64_t{16} << 20;

// Copies nbytes from src to dst, the 16-byte-aligned middle of dst with
// streaming stores. Bits are copied unchanged.
inline void stream_copy(void* dst, const void* src, uint64_t nbytes) {
    auto* d = static_cast<char*>(dst);
    const auto* s = static_cast<const char*>(src);
    const uint64_t misalign = reinterpret_cast<uintptr_t>(d) % 16;
    const uint64_t head = std::min<uint64_t>(nbytes, misalign == 0 ? 0 : 16 - misalign);
    std::memcpy(d, s, head);
    d += head;
    s += head;
    nbytes -= head;
    for (; nbytes >= 16; nbytes -= 16, d += 16, s += 16) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(d),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
    }
    std::memcpy(d, s, nbytes);
}

// Streaming stores are weakly ordered: a thread fences after its last one, so
// its writes are in memory before the team's join makes them visible.
inline void stream_fence() { _mm_sfence(); }

}  // namespace tavro
