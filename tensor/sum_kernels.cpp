#include "sum_kernels.h"

#include <immintrin.h>

// The library is built for baseline x86-64; the wider loops are compiled for
// their own instruction set and used only when the running CPU reports it.
// All of them keep the sixteen running sums of sum_kernels.h, one vector lane
// each, so they differ in speed only.

namespace tavro {

namespace {

constexpr int64_t kLanes = 16;

// The part every loop shares: the leftover elements into sum 0, then the
// sixteen sums in order.
template <typename T>
double finish(const double (&lane)[kLanes], const T* x, int64_t done, int64_t n) {
    double first = lane[0];
    for (int64_t i = done; i < n; ++i) first += static_cast<double>(x[i]);
    double total = 0.0;
    total += first;
    for (int64_t l = 1; l < kLanes; ++l) total += lane[l];
    return total;
}

#pragma GCC push_options
#pragma GCC target("avx512f")
namespace avx512 {

// Eight floats widened to doubles. The zero-masking form with every lane
// selected is the same instruction as _mm512_cvtps_pd, whose header gives GCC
// 12 an undefined pass-through operand to warn about.
__m512d widen(const float* x) { return _mm512_maskz_cvtps_pd(0xFF, _mm256_loadu_ps(x)); }

double sum(const float* x, int64_t n) {
    __m512d s0 = _mm512_setzero_pd(), s1 = _mm512_setzero_pd();
    int64_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        s0 = _mm512_add_pd(s0, widen(x + i));
        s1 = _mm512_add_pd(s1, widen(x + i + 8));
    }
    double lane[kLanes];
    _mm512_storeu_pd(lane, s0);
    _mm512_storeu_pd(lane + 8, s1);
    return finish(lane, x, i, n);
}

double sum(const double* x, int64_t n) {
    __m512d s0 = _mm512_setzero_pd(), s1 = _mm512_setzero_pd();
    int64_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        s0 = _mm512_add_pd(s0, _mm512_loadu_pd(x + i));
        s1 = _mm512_add_pd(s1, _mm512_loadu_pd(x + i + 8));
    }
    double lane[kLanes];
    _mm512_storeu_pd(lane, s0);
    _mm512_storeu_pd(lane + 8, s1);
    return finish(lane, x, i, n);
}

}  // namespace avx512
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {

double sum(const float* x, int64_t n) {
    __m256d s[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(),
                    _mm256_setzero_pd()};
    int64_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        for (int v = 0; v < 4; ++v) {
            s[v] = _mm256_add_pd(s[v], _mm256_cvtps_pd(_mm_loadu_ps(x + i + 4 * v)));
        }
    }
    double lane[kLanes];
    for (int v = 0; v < 4; ++v) _mm256_storeu_pd(lane + 4 * v, s[v]);
    return finish(lane, x, i, n);
}

double sum(const double* x, int64_t n) {
    __m256d s[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(),
                    _mm256_setzero_pd()};
    int64_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        for (int v = 0; v < 4; ++v) s[v] = _mm256_add_pd(s[v], _mm256_loadu_pd(x + i + 4 * v));
    }
    double lane[kLanes];
    for (int v = 0; v < 4; ++v) _mm256_storeu_pd(lane + 4 * v, s[v]);
    return finish(lane, x, i, n);
}

}  // namespace avx2
#pragma GCC pop_options

// Baseline x86-64: SSE2, two lanes per register.
namespace sse2 {

double sum(const float* x, int64_t n) {
    __m128d s[8];
    for (auto& v : s) v = _mm_setzero_pd();
    int64_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        for (int v = 0; v < 4; ++v) {
            const __m128 four = _mm_loadu_ps(x + i + 4 * v);
            s[2 * v] = _mm_add_pd(s[2 * v], _mm_cvtps_pd(four));
            s[2 * v + 1] = _mm_add_pd(s[2 * v + 1], _mm_cvtps_pd(_mm_movehl_ps(four, four)));
        }
    }
    double lane[kLanes];
    for (int v = 0; v < 8; ++v) _mm_storeu_pd(lane + 2 * v, s[v]);
    return finish(lane, x, i, n);
}

double sum(const double* x, int64_t n) {
    __m128d s[8];
    for (auto& v : s) v = _mm_setzero_pd();
    int64_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        for (int v = 0; v < 8; ++v) s[v] = _mm_add_pd(s[v], _mm_loadu_pd(x + i + 2 * v));
    }
    double lane[kLanes];
    for (int v = 0; v < 8; ++v) _mm_storeu_pd(lane + 2 * v, s[v]);
    return finish(lane, x, i, n);
}

}  // namespace sse2

template <typename T>
using SumFn = double (*)(const T*, int64_t);

template <typename T>
SumFn<T> select_sum() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return &avx512::sum;
    if (__builtin_cpu_supports("avx2")) return &avx2::sum;
    return &sse2::sum;
}

}  // namespace

int64_t sum_rows_in_groups(const float* in, float* out, int64_t len, int64_t first,
                           int64_t last) {
    // Sixteen rows at a time, in groups of four: four columns of a group are
    // read as four vectors and turned on their side, so that each vector add
    // advances the four rows' sums by one element. The four groups keep four
    // chains of adds in flight.
    constexpr int64_t kGroups = 4;
    constexpr int64_t kRows = 4 * kGroups;
    int64_t o = first;
    for (; o + kRows <= last; o += kRows) {
        __m128 acc[kGroups];
        for (auto& a : acc) a = _mm_setzero_ps();
        const float* base = in + o * len;
        int64_t k = 0;
        for (; k + 4 <= len; k += 4) {
            for (int64_t g = 0; g < kGroups; ++g) {
                const float* rows = base + 4 * g * len + k;
                __m128 c0 = _mm_loadu_ps(rows);
                __m128 c1 = _mm_loadu_ps(rows + len);
                __m128 c2 = _mm_loadu_ps(rows + 2 * len);
                __m128 c3 = _mm_loadu_ps(rows + 3 * len);
                _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
                acc[g] = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(acc[g], c0), c1), c2), c3);
            }
        }
        float sums[kRows];
        for (int64_t g = 0; g < kGroups; ++g) _mm_storeu_ps(sums + 4 * g, acc[g]);
        for (int64_t r = 0; r < kRows; ++r) {
            float s = sums[r];
            for (int64_t j = k; j < len; ++j) s += base[r * len + j];
            out[o + r] = s;
        }
    }
    return o;
}

int64_t sum_rows_in_groups(const double* in, double* out, int64_t len, int64_t first,
                           int64_t last) {
    // The same with two rows per group and eight groups.
    constexpr int64_t kGroups = 8;
    constexpr int64_t kRows = 2 * kGroups;
    int64_t o = first;
    for (; o + kRows <= last; o += kRows) {
        __m128d acc[kGroups];
        for (auto& a : acc) a = _mm_setzero_pd();
        const double* base = in + o * len;
        int64_t k = 0;
        for (; k + 2 <= len; k += 2) {
            for (int64_t g = 0; g < kGroups; ++g) {
                const double* rows = base + 2 * g * len + k;
                const __m128d r0 = _mm_loadu_pd(rows);
                const __m128d r1 = _mm_loadu_pd(rows + len);
                acc[g] = _mm_add_pd(_mm_add_pd(acc[g], _mm_unpacklo_pd(r0, r1)),
                                    _mm_unpackhi_pd(r0, r1));
            }
        }
        double sums[kRows];
        for (int64_t g = 0; g < kGroups; ++g) _mm_storeu_pd(sums + 2 * g, acc[g]);
        for (int64_t r = 0; r < kRows; ++r) {
            double s = sums[r];
            for (int64_t j = k; j < len; ++j) s += base[r * len + j];
            out[o + r] = s;
        }
    }
    return o;
}

double sum_in_lanes(const float* x, int64_t n) {
    static const SumFn<float> sum = select_sum<float>();
    return sum(x, n);
}

double sum_in_lanes(const double* x, int64_t n) {
    static const SumFn<double> sum = select_sum<double>();
    return sum(x, n);
}

}  // namespace tavro
