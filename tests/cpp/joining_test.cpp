#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <vector>

#include "creation.h"
#include "joining.h"

using namespace tavro;

// Results never share an input's storage, even where a single input or a
// single piece would let them.
TEST(Joining, ResultsHaveStorageOfTheirOwn) {
    const Tensor t = arange(0, 6, 1, DType::Float32).view({2, 3});
    EXPECT_NE(cat({t}, 0).storage(), t.storage());
    EXPECT_NE(stack({t}, 0).storage(), t.storage());
    for (const Tensor& piece : split(t, 7, 0)) EXPECT_NE(piece.storage(), t.storage());
    for (const Tensor& piece : chunk(t, 1, 1)) EXPECT_NE(piece.storage(), t.storage());
    const Tensor w = where(ones({2, 3}, DType::Bool), t, t);
    EXPECT_NE(w.storage(), t.storage());
    EXPECT_EQ(w.offset(), 0u);
}

// More pieces than any list can hold are memory that cannot be had: the
// library reports std::bad_alloc, never a container's std::length_error.
TEST(Joining, SplitIntoMorePiecesThanMemoryHoldsIsBadAlloc) {
    const Tensor wide = zeros({0, int64_t{1} << 62}, DType::Float32);
    EXPECT_THROW(split(wide, 1, 1), std::bad_alloc);
    EXPECT_THROW(chunk(wide, uint64_t{1} << 63, 1), std::bad_alloc);
}
