#pragma once

#include <cstdint>
#include <vector>

namespace tavro {

// Register tile of the matrix product: c[r][j] for r < mr, j < nr (rows ldc
// apart) gets, for each k from 0 to kc - 1 in ascending order,
// c[r][j] += a[k * mr + r] * b[k * nr + j], in double, the product rounded
// before the add. When accumulate is false the tile starts from +0.0 instead
// of from what c holds, so every element is a sum that began at zero.
using TileFn = void (*)(int64_t kc, const double* a, const double* b, double* c, int64_t ldc,
                        bool accumulate);

struct TileKernel {
    int64_t mr;
    int64_t nr;
    TileFn run;
};

// Every tile the running CPU supports, fastest first.
std::vector<TileKernel> supported_tile_kernels(bool exact_products);

// The fastest tile the running CPU supports. exact_products promises that
// every a * b is exact in double, which lets the kernel fuse the multiply
// and the add without changing a single bit.
TileKernel select_tile_kernel(bool exact_products);

}  // namespace tavro
