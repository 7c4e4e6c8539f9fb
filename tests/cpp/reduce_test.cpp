#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "creation.h"
#include "tensor.h"

using namespace tavro;

namespace {

// A float64 record with any layout over the given storage values.
Tensor strided(const std::vector<double>& storage_values, const Shape& shape, const Shape& strides,
               uint64_t offset = 0) {
    auto storage = std::make_shared<Storage>(storage_values.size() * sizeof(double),
                                             std::make_shared<CPUAllocator>());
    std::copy(storage_values.begin(), storage_values.end(), static_cast<double*>(storage->data()));
    return Tensor(std::make_shared<TensorImpl>(std::move(storage), shape, strides, offset,
                                               DType::Float64, DeviceType::CPU));
}

std::vector<double> values_of(const Tensor& t) {
    const Tensor c = t.contiguous();
    std::vector<double> out(c.numel());
    for (uint64_t i = 0; i < out.size(); ++i) out[i] = get_value(c, i);
    return out;
}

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
