#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "matmul_kernels.h"
#include "tensor.h"
#include "tensor_fixtures.h"

using namespace tavro;
using tavro::testing::strided;
using tavro::testing::values_of;

namespace {

// The tile rule written plainly: per element, a double sum over k in order.
std::vector<double> reference_tile(const TileKernel& t, int64_t kc, const std::vector<double>& a,
                                   const std::vector<double>& b, std::vector<double> c,
                                   int64_t ldc, bool accumulate) {
    for (int64_t r = 0; r < t.mr; ++r) {
        for (int64_t j = 0; j < t.nr; ++j) {
            double acc = accumulate ? c[r * ldc + j] : 0.0;
            for (int64_t k = 0; k < kc; ++k) {
                const double product = a[k * t.mr + r] * b[k * t.nr + j];
                acc += product;
            }
            c[r * ldc + j] = acc;
        }
    }
    return c;
}

bool same_bits(const std::vector<double>& x, const std::vector<double>& y) {
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
}

}  // namespace

// Every instruction-set variant this CPU can run must give the plain rule's
// bits; on a CPU with the wider units only the fastest is reached from Python.
TEST(TileKernels, EveryVariantMatchesThePlainRuleBitForBit) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<float> single(-4.0f, 4.0f);
    std::normal_distribution<double> wide(0.0, 1e3);
    for (bool exact : {false, true}) {
        for (const TileKernel& t : supported_tile_kernels(exact)) {
            for (int64_t kc : {1, 3, 64}) {
                for (bool accumulate : {false, true}) {
                    // Exact products come from float32 factors; the others from
                    // doubles whose products round.
                    std::vector<double> a(kc * t.mr), b(kc * t.nr);
                    for (double& v : a) v = exact ? single(rng) : wide(rng) / 3.0;
                    for (double& v : b) v = exact ? single(rng) : wide(rng) / 7.0;
                    const int64_t ldc = t.nr + 5;
                    std::vector<double> c(t.mr * ldc);
                    for (double& v : c) v = wide(rng);
                    const auto want = reference_tile(t, kc, a, b, c, ldc, accumulate);
                    t.run(kc, a.data(), b.data(), c.data(), ldc, accumulate);
                    EXPECT_TRUE(same_bits(c, want))
                        << "tile " << t.mr << "x" << t.nr << " exact " << exact << " kc " << kc
                        << " accumulate " << accumulate;
                }
            }
        }
    }
}

TEST(TileKernels, AFreshSumStartsAtPositiveZero) {
    for (bool exact : {false, true}) {
        for (const TileKernel& t : supported_tile_kernels(exact)) {
            std::vector<double> a(t.mr, -1.0), b(t.nr, 0.0);
            std::vector<double> c(t.mr * t.nr, -0.0);
            t.run(1, a.data(), b.data(), c.data(), t.nr, false);
            for (double v : c) EXPECT_FALSE(std::signbit(v));
        }
    }
}

// Rounding the product before the add is what separates the two: here the
// fused form would keep the low bit the product loses.
TEST(TileKernels, InexactProductsAreRoundedBeforeTheAdd) {
    const double x = 1.0 + 0x1p-52;
    const double y = 1.0 + 0x1p-52;  // x * y = 1 + 2^-51 + 2^-104, rounded to 1 + 2^-51
    for (const TileKernel& t : supported_tile_kernels(false)) {
        std::vector<double> a(2 * t.mr), b(2 * t.nr);
        for (int64_t r = 0; r < t.mr; ++r) {
            a[r] = 1.0;
            a[t.mr + r] = x;
        }
        for (int64_t j = 0; j < t.nr; ++j) {
            b[j] = -(1.0 + 0x1p-51);
            b[t.nr + j] = y;
        }
        std::vector<double> c(t.mr * t.nr);
        t.run(2, a.data(), b.data(), c.data(), t.nr, false);
        for (double v : c) EXPECT_EQ(v, 0.0);
    }
}

// Records Python cannot make: factors that start inside their storage, and a
// contiguous row whose size-1 dimension carries a stride of its own.
TEST(MatrixProduct, ReadsFactorsByTheirLogicalLayout) {
    const Tensor b = strided({7, 1, 0, 0, 1, 1, 1}, {3, 2}, {2, 1}, 1);  // [[1, 0], [0, 1], [1, 1]]
    const Tensor row = strided({9, 1, 2, 3}, {1, 3}, {17, 1}, 1);
    ASSERT_TRUE(row.is_contiguous());
    EXPECT_EQ(values_of(row.matmul(b)), (std::vector<double>{4, 5}));
    // [[1, 4], [2, 5], [3, 6]]
    const Tensor column_pair = strided({0, 1, 2, 3, 4, 5, 6}, {3, 2}, {1, 3}, 1);
    EXPECT_EQ(values_of(column_pair.t().matmul(b)), (std::vector<double>{4, 5, 10, 11}));
}
