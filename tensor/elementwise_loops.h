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
#include "streamed_results.h"

namespace tavro {

// Below this many elements a thread team does not pay for a math library call
// per element.
inline constexpr int64_t kCostlyParallelGrain = 2048;

template <typename Op>
constexpr int64_t grain_for() {
    return Op::costly ? kCostlyParallelGrain : kParallelGrain;
}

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

// The loops below are unrolled: a short vector loop that moves one register
// per iteration runs up to half as fast again when it happens to straddle a
// cache line of code, which any change elsewhere can bring about; four
// registers per iteration make that cost small. Every element is still
// computed alone, so the results are unchanged.

// out[i] = f(in[i]) for i in [0, n), computed in C.
template <typename C, typename O, typename A, typename F>
void map_unary(const A* in, O* out, int64_t n, F f, int64_t grain) {
    const bool in_place = static_cast<const void*>(out) == static_cast<const void*>(in);
    write_results(out, in_place, n, grain, [=](O* dst, int64_t from, int64_t to, int64_t shift) {
#pragma GCC unroll 4
        for (int64_t i = from; i < to; ++i) write_value(dst, i - shift, f(read_as<C>(in, i)));
    });
}

// out[i] = f(a[i], b[i]) for i in [0, n), computed in C.
template <typename C, typename O, typename A, typename B, typename F>
void map_binary(const A* a, const B* b, O* out, int64_t n, F f, int64_t grain) {
    const bool in_place = static_cast<const void*>(out) == static_cast<const void*>(a) ||
                          static_cast<const void*>(out) == static_cast<const void*>(b);
    write_results(out, in_place, n, grain, [=](O* dst, int64_t from, int64_t to, int64_t shift) {
#pragma GCC unroll 4
        for (int64_t i = from; i < to; ++i) {
            write_value(dst, i - shift, f(read_as<C>(a, i), read_as<C>(b, i)));
        }
    });
}

}  // namespace tavro
