#include <gtest/gtest.h>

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
