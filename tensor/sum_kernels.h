#pragma once

#include <cstdint>

namespace tavro {

// Sum of x[0], ..., x[n - 1] in double, in a fixed order that every
// instruction set follows, so the bits do not depend on the processor:
// sixteen running sums, sum l adding the elements at indices l, l + 16,
// l + 32, ... of the whole groups of sixteen in ascending order; the elements
// after the last whole group then go into sum 0 in ascending order; finally
// the sixteen sums are added from 0 to 15, starting at +0.0. Chosen at run
// time among an AVX-512, an AVX2 and the baseline SSE2 loop.
double sum_in_lanes(const float* x, int64_t n);
double sum_in_lanes(const double* x, int64_t n);

// out[o] = in[o * len] + in[o * len + 1] + ... + in[o * len + len - 1], added
// in the element type from +0.0 in that order, for the outputs o from first
// on, sixteen rows at a time (baseline SSE2); returns the first output it
// left for the caller (fewer than sixteen rows remain from there).
int64_t sum_rows_in_groups(const float* in, float* out, int64_t len, int64_t first,
                           int64_t last);
int64_t sum_rows_in_groups(const double* in, double* out, int64_t len, int64_t first,
                           int64_t last);

}  // namespace tavro
