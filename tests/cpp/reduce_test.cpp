#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "creation.h"
#include "tensor.h"
#include "tensor_fixtures.h"

using namespace tavro;
using tavro::testing::strided;
using tavro::testing::values_of;

namespace {

}  // namespace

// Python's views all start at element 0 of their storage; a record may start
// anywhere, and the reductions must read from its first element.
TEST(Reductions, ReadAWindowThatStartsInsideItsStorage) {
    // [[2, 3], [5, 6]] inside [1, 2, 3, 4, 5, 6].
    const Tensor window = strided({1, 2, 3, 4, 5, 6}, {2, 2}, {3, 1}, 1);
    ASSERT_FALSE(window.is_contiguous());
    EXPECT_EQ(window.sum().item(), 16.0);
    EXPECT_EQ(window.max().item(), 6.0);
    EXPECT_EQ(window.min().item(), 2.0);
    EXPECT_EQ(window.prod().item(), 180.0);
    EXPECT_EQ(values_of(window.sum(0, true)), (std::vector<double>{7, 9}));
    EXPECT_EQ(values_of(window.sum(1, false)), (std::vector<double>{5, 11}));
}

// An int64 element enters every sum as the nearest double, also along a
// dimension, where the rest of the arithmetic is integer.
TEST(Reductions, Int64ElementsAreReadAsDoubles) {
    Tensor t = empty({2, 1}, DType::Int64);
    t.data<int64_t>()[0] = (int64_t{1} << 53) + 1;
    t.data<int64_t>()[1] = 2;
    EXPECT_EQ(t.sum(0, false).data<int64_t>()[0], (int64_t{1} << 53) + 2);
    EXPECT_EQ(t.sum(1, false).data<int64_t>()[0], int64_t{1} << 53);
    EXPECT_EQ(t.max().data<int64_t>()[0], int64_t{1} << 53);
}

// Rows long enough for the vector loop, with one element beyond 2^53 at each
// place in turn: the row still adds that element as its nearest double and
// every other element as it is.
TEST(Reductions, Int64RowsAddFarElementsAsDoubles) {
    constexpr int64_t kLen = 37;
    const int64_t far = (int64_t{1} << 60) + 3;  // reads as 2^60
    Tensor t = empty({kLen, kLen}, DType::Int64);
    int64_t* x = t.data<int64_t>();
    for (int64_t r = 0; r < kLen; ++r) {
        for (int64_t k = 0; k < kLen; ++k) x[r * kLen + k] = k == r ? far : k + 1;
    }
    const Tensor sums = t.sum(1, false);
    for (int64_t r = 0; r < kLen; ++r) {
        EXPECT_EQ(sums.data<int64_t>()[r], (int64_t{1} << 60) + kLen * (kLen + 1) / 2 - (r + 1))
            << r;
    }
    // The nearest elements to zero that are not doubles, on both sides.
    Tensor edge = empty({1, kLen}, DType::Int64);
    const int64_t past = (int64_t{1} << 53) + 1;  // reads as 2^53
    for (int64_t k = 0; k < kLen; ++k) edge.data<int64_t>()[k] = k % 2 ? -past : past;
    EXPECT_EQ(edge.sum(1, false).data<int64_t>()[0], int64_t{1} << 53);
}

