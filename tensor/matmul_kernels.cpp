/*
 * Computes small register tiles of a matrix product from packed panels of a and b, in three sizes:
 * AVX-512 at 12 by 16, AVX2 with FMA at 6 by 8, and SSE2 at 4 by 4. Each tile loads or zeroes its
 * accumulators from c. Then, for every k, it spreads one a value per row and multiplies it into
 * two b vectors. At the end it stores the accumulators back to c. supported_tile_kernels lists the
 * tiles the running CPU can run, widest first, and select_tile_kernel takes the first of them.
 */
#include "matmul_kernels.h"

#include <immintrin.h>

#include <vector>

// One register tile per instruction set. The library is built for baseline
// x86-64; the wider tiles are compiled for their own instruction set and
// chosen only when the running CPU reports it. Every variant does the same
// arithmetic: a multiply rounded to double, then an add, per k in ascending
// order. The fused multiply-add is used only under exact_products, where the
// product needs no rounding and so the fused result is the same bits.

namespace tavro {

namespace {

#pragma GCC push_options
#pragma GCC target("avx512f")
namespace avx512 {

// Twelve rows of two 8-double vectors, so the kernel reports nr = 2 * 8 = 16 and keeps 24 vector
// accumulators.
constexpr int kRows = 12;
constexpr int kVecs = 2;
constexpr int kWidth = 8;

template <bool Fused>
void tile(int64_t kc, const double* a, const double* b, double* c, int64_t ldc, bool accumulate) {
    __m512d acc[kRows][kVecs];
#pragma GCC unroll 12
    for (int r = 0; r < kRows; ++r) {
        for (int v = 0; v < kVecs; ++v) {
            // The loads and stores are unaligned, so c and ldc need no alignment, but each of the
            // kRows rows must hold kVecs * kWidth doubles.
            acc[r][v] =
                accumulate ? _mm512_loadu_pd(c + r * ldc + v * kWidth) : _mm512_setzero_pd();
        }
    }
#pragma GCC unroll 4
    // With kc of 0 this loop is skipped, so the tile writes zeros, or writes c back unchanged when
    // accumulating.
    for (int64_t k = 0; k < kc; ++k) {
        const __m512d b0 = _mm512_loadu_pd(b);
        const __m512d b1 = _mm512_loadu_pd(b + kWidth);
#pragma GCC unroll 12
        for (int r = 0; r < kRows; ++r) {
            // For each k, a holds kRows values, one per tile row; each is copied into every lane
            // and scales the same 16 b values.
            const __m512d ar = _mm512_set1_pd(a[r]);
            if constexpr (Fused) {
                acc[r][0] = _mm512_fmadd_pd(ar, b0, acc[r][0]);
                acc[r][1] = _mm512_fmadd_pd(ar, b1, acc[r][1]);
            } else {
                acc[r][0] = _mm512_add_pd(acc[r][0], _mm512_mul_pd(ar, b0));
                acc[r][1] = _mm512_add_pd(acc[r][1], _mm512_mul_pd(ar, b1));
            }
        }
        // Moves to the next k: a advances by mr doubles and b by nr, matching the packed layout
        // a[k * mr + r] and b[k * nr + j].
        a += kRows;
        b += kVecs * kWidth;
    }
#pragma GCC unroll 12
    for (int r = 0; r < kRows; ++r) {
        for (int v = 0; v < kVecs; ++v) _mm512_storeu_pd(c + r * ldc + v * kWidth, acc[r][v]);
    }
}

}  // namespace avx512
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace avx2 {

constexpr int kRows = 6;
constexpr int kVecs = 2;
constexpr int kWidth = 4;

template <bool Fused>
void tile(int64_t kc, const double* a, const double* b, double* c, int64_t ldc, bool accumulate) {
    __m256d acc[kRows][kVecs];
#pragma GCC unroll 6
    for (int r = 0; r < kRows; ++r) {
        for (int v = 0; v < kVecs; ++v) {
            acc[r][v] =
                accumulate ? _mm256_loadu_pd(c + r * ldc + v * kWidth) : _mm256_setzero_pd();
        }
    }
    for (int64_t k = 0; k < kc; ++k) {
        const __m256d b0 = _mm256_loadu_pd(b);
        const __m256d b1 = _mm256_loadu_pd(b + kWidth);
#pragma GCC unroll 6
        for (int r = 0; r < kRows; ++r) {
            const __m256d ar = _mm256_broadcast_sd(a + r);
            if constexpr (Fused) {
                acc[r][0] = _mm256_fmadd_pd(ar, b0, acc[r][0]);
                acc[r][1] = _mm256_fmadd_pd(ar, b1, acc[r][1]);
            } else {
                acc[r][0] = _mm256_add_pd(acc[r][0], _mm256_mul_pd(ar, b0));
                acc[r][1] = _mm256_add_pd(acc[r][1], _mm256_mul_pd(ar, b1));
            }
        }
        a += kRows;
        b += kVecs * kWidth;
    }
#pragma GCC unroll 6
    for (int r = 0; r < kRows; ++r) {
        for (int v = 0; v < kVecs; ++v) _mm256_storeu_pd(c + r * ldc + v * kWidth, acc[r][v]);
    }
}

}  // namespace avx2
#pragma GCC pop_options

// Baseline x86-64: SSE2, no fused multiply-add.
namespace sse2 {

constexpr int kRows = 4;
constexpr int kVecs = 2;
constexpr int kWidth = 2;

// Not a template: without a fused multiply-add there is one variant, used whatever exact_products
// says.
void tile(int64_t kc, const double* a, const double* b, double* c, int64_t ldc, bool accumulate) {
    __m128d acc[kRows][kVecs];
#pragma GCC unroll 4
    for (int r = 0; r < kRows; ++r) {
        for (int v = 0; v < kVecs; ++v) {
            acc[r][v] = accumulate ? _mm_loadu_pd(c + r * ldc + v * kWidth) : _mm_setzero_pd();
        }
    }
    for (int64_t k = 0; k < kc; ++k) {
        const __m128d b0 = _mm_loadu_pd(b);
        const __m128d b1 = _mm_loadu_pd(b + kWidth);
#pragma GCC unroll 4
        for (int r = 0; r < kRows; ++r) {
            const __m128d ar = _mm_set1_pd(a[r]);
            acc[r][0] = _mm_add_pd(acc[r][0], _mm_mul_pd(ar, b0));
            acc[r][1] = _mm_add_pd(acc[r][1], _mm_mul_pd(ar, b1));
        }
        a += kRows;
        b += kVecs * kWidth;
    }
#pragma GCC unroll 4
    for (int r = 0; r < kRows; ++r) {
        for (int v = 0; v < kVecs; ++v) _mm_storeu_pd(c + r * ldc + v * kWidth, acc[r][v]);
    }
}

}  // namespace sse2

}  // namespace

std::vector<TileKernel> supported_tile_kernels(bool exact_products) {
    std::vector<TileKernel> kernels;
    // Fills in the CPU data that __builtin_cpu_supports reads.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) {
        kernels.push_back({avx512::kRows, avx512::kVecs * avx512::kWidth,
                           exact_products ? &avx512::tile<true> : &avx512::tile<false>});
    }
    // FMA is checked as well as AVX2 because this tile is compiled for both, and its fused variant
    // issues fmadd.
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
        kernels.push_back({avx2::kRows, avx2::kVecs * avx2::kWidth,
                           exact_products ? &avx2::tile<true> : &avx2::tile<false>});
    }
    // SSE2 is part of baseline x86-64, so this tile is always added last and the list is never
    // empty.
    kernels.push_back({sse2::kRows, sse2::kVecs * sse2::kWidth, &sse2::tile});
    return kernels;
}

TileKernel select_tile_kernel(bool exact_products) {
    // Rebuilds the list on each call and takes its first, widest entry.
    return supported_tile_kernels(exact_products).front();
}

}  // namespace tavro
