#pragma once

// The parallel element loop of the element-wise operations: typed loops over
// the flat indices of contiguous tensors, one instance per combination of
// element types, so the hot loop has no per-element type switch. Element i of
// every tensor involved is at index i; each output element is written once,
// by one thread, so no result depends on the number of threads.

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "element.h"
#include "parallel.h"
#include "streaming.h"

namespace tavro {

// Below this many elements a thread team does not pay for a math library call
// per element.
inline constexpr int64_t kCostlyParallelGrain = 2048;

template <typename Op>
constexpr int64_t grain_for() {
    return Op::costly ? kCostlyParallelGrain : kParallelGrain;
}

// The C++ element type of the promoted result of two element types, mirroring
// promote_dtypes: float64 > float32 > int64 > int32 > bool (a type outside the
// five ranks with bool).
template <typename T> inline constexpr int promotion_rank = 0;
template <> inline constexpr int promotion_rank<int32_t> = 1;
template <> inline constexpr int promotion_rank<int64_t> = 2;
template <> inline constexpr int promotion_rank<float> = 3;
template <> inline constexpr int promotion_rank<double> = 4;

template <typename A, typename B>
using promoted_t =
    std::conditional_t<promotion_rank<A> == 0 && promotion_rank<B> == 0, uint8_t,
                       std::conditional_t<(promotion_rank<A> >= promotion_rank<B>), A, B>>;

// Element i read in the computing type C: a double by the element access
// rule, or a float read as it is (only from float elements).
template <typename C, typename T>
inline C read_as(const T* data, int64_t i) {
    if constexpr (std::is_same_v<C, double>) {
        return load(data, i);
    } else {
        static_assert(std::is_same_v<C, T>, "only float elements are read as float");
        return data[i];
    }
}

// A computed value stored once in the element type: a number by the element
// access rule (a float into a float element unchanged, since widening it to
// double is exact), a comparison's truth value as 1 or 0. The truth value is
// spelled as a choice so that the compiler vectorises the loop.
template <typename O, typename V>
inline void write_value(O* data, int64_t i, V value) {
    if constexpr (std::is_same_v<V, bool>) {
        store(data, i, value ? 1.0 : 0.0);
    } else {
        store(data, i, static_cast<double>(value));
    }
}

// Runs body(dst, from, to, shift) over [0, n) in parallel; the body writes
// the result of index i to dst[i - shift]. Results are written straight to
// out (dst is out, shift 0), except a fresh result too large for the caches:
// that is computed kStreamChunk bytes at a time into a buffer on the stack and
// streamed to out from there (the elements before a thread's first whole
// chunk of cache lines, and after its last, are written straight). An
// in-place result (out is also an input) is never streamed: its lines are
// read anyway, and may well be in the caches.
template <typename O, typename Body>
void write_results(O* out, bool in_place, int64_t n, int64_t grain, Body body) {
    bool streaming = false;
    if constexpr (!std::is_same_v<O, NoElement>) {
        // Whole cache lines are found only from an element-aligned start,
        // which every block from the allocator has.
        streaming = !in_place && static_cast<uint64_t>(n) >= kStreamingBytes / sizeof(O) &&
                    reinterpret_cast<uintptr_t>(out) % sizeof(O) == 0;
    }
    parallel_for(
        n,
        [=](int64_t begin, int64_t end) {
            if (!streaming) {
                body(out, begin, end, int64_t{0});
                return;
            }
            if constexpr (!std::is_same_v<O, NoElement>) {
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
            }
        },
        grain);
}

// out[i] = f(in[i]) for i in [0, n), computed in C.
template <typename C, typename O, typename A, typename F>
void map_unary(const A* in, O* out, int64_t n, F f, int64_t grain) {
    const bool in_place = static_cast<const void*>(out) == static_cast<const void*>(in);
    write_results(out, in_place, n, grain, [=](O* dst, int64_t from, int64_t to, int64_t shift) {
        for (int64_t i = from; i < to; ++i) write_value(dst, i - shift, f(read_as<C>(in, i)));
    });
}

// out[i] = f(a[i], b[i]) for i in [0, n), computed in C.
template <typename C, typename O, typename A, typename B, typename F>
void map_binary(const A* a, const B* b, O* out, int64_t n, F f, int64_t grain) {
    const bool in_place = static_cast<const void*>(out) == static_cast<const void*>(a) ||
                          static_cast<const void*>(out) == static_cast<const void*>(b);
    write_results(out, in_place, n, grain, [=](O* dst, int64_t from, int64_t to, int64_t shift) {
        for (int64_t i = from; i < to; ++i) {
            write_value(dst, i - shift, f(read_as<C>(a, i), read_as<C>(b, i)));
        }
    });
}

}  // namespace tavro
