/*
 * Tests of tensor records built over hand-made storage: contiguity rules, computed strides,
 * offsets, contiguous copies of strided views, element casts, allocation checks and unknown
 * dtypes. The strided helper stores the float i in storage element i. Any value read back
 * therefore names the storage slot it came from, and each expectation is checked by working out
 * that slot from the offset and strides.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "creation.h"
#include "element.h"
#include "tensor.h"

using namespace tavro;

namespace {

// A record over fresh storage with the given layout, as only C++ can build it.
Tensor strided(const Shape& shape, const Shape& strides, uint64_t offset, uint64_t storage_elems) {
    // Four bytes per element to match the Float32 record. A storage_elems of 0 gives empty storage
    // for layouts that hold no elements.
    auto storage = std::make_shared<Storage>(storage_elems * 4, std::make_shared<CPUAllocator>());
    float* data = static_cast<float*>(storage->data());
    for (uint64_t i = 0; i < storage_elems; ++i) data[i] = static_cast<float>(i);
    return Tensor(std::make_shared<TensorImpl>(std::move(storage), shape, strides, offset,
                                               DType::Float32, DeviceType::CPU));
}

}  // namespace

TEST(Contiguity, SizeOneDimensionsIgnoreTheirStride) {
    EXPECT_TRUE(strided({1, 3}, {7, 1}, 0, 3).is_contiguous());
    EXPECT_TRUE(strided({3, 1}, {1, 5}, 0, 3).is_contiguous());
    EXPECT_TRUE(strided({}, {}, 0, 1).is_contiguous());
    EXPECT_FALSE(strided({3, 2}, {1, 3}, 0, 6).is_contiguous());
    // A shape with a size-0 dimension holds no elements, so it counts as contiguous whatever its
    // strides.
    EXPECT_TRUE(strided({2, 0, 3}, {0, 3, 1}, 0, 0).is_contiguous());
}

TEST(Record, ComputedStridesZeroOutsideASizeZeroDimension) {
    Tensor t = empty({2, 0, 3}, DType::Float32);
    EXPECT_EQ(t.strides(), (Shape{0, 3, 1}));
    EXPECT_EQ(t.numel(), 0u);
    // With no elements there is nothing for item to read, so it throws.
    EXPECT_THROW(t.item(), std::runtime_error);
}

TEST(Record, NonZeroOffsetIsHonouredByEveryReader) {
    // Elements 0..9 in storage; a 2x2 window starting at element 3, rows 4 apart.
    Tensor t = strided({2, 2}, {4, 1}, 3, 10);
    // The data pointer sits offset times element size into the storage: 3 * 4 = 12 bytes.
    EXPECT_EQ(static_cast<char*>(t.data_ptr()) - static_cast<char*>(t.storage()->data()), 12);
    EXPECT_FALSE(t.is_contiguous());
    Tensor c = t.contiguous();
    EXPECT_EQ(c.offset(), 0u);
    const float* v = c.data<float>();
    // The rows start at storage elements 3 and 3 + 4 = 7, and each takes two adjacent elements,
    // giving 3, 4, 7, 8.
    EXPECT_EQ((std::vector<float>(v, v + 4)), (std::vector<float>{3, 4, 7, 8}));
    EXPECT_EQ(strided({}, {}, 5, 10).item(), 5.0);
    // Every index of a size-1 dimension is 0, so the large strides add nothing and the offset
    // alone picks element 2.
    EXPECT_EQ(strided({1, 1, 1}, {9, 9, 9}, 2, 10).item(), 2.0);
}

TEST(Record, GatherWalksManyDimensionsAndMergesRuns) {
    // A (2, 3, 4) tensor read through its (4, 3, 2) reversed-stride view.
    Tensor t = strided({4, 3, 2}, {1, 4, 12}, 0, 24);
    Tensor c = t.contiguous();
    const float* v = c.data<float>();
    // View element (i, j, k) is storage element i + 4j + 12k, and the copy places it at (i*3 +
    // j)*2 + k. For example, (1, 2, 1) reads storage element 21 into position 11.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 2; ++k) EXPECT_EQ(v[(i * 3 + j) * 2 + k], i + 4 * j + 12 * k);
}

TEST(ElementCast, OutOfRangeAndNaNGiveTheTypeMinimum) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    // 2147483648 is one past the int32 maximum and -2147483649 is one below its minimum.
    for (double x : {nan, inf, -inf, 2147483648.0, -2147483649.0, 1e300}) {
        EXPECT_EQ(element_cast<int32_t>(x), std::numeric_limits<int32_t>::min()) << x;
    }
    for (double x : {nan, inf, -inf, 0x1p63, -0x1p64}) {
        EXPECT_EQ(element_cast<int64_t>(x), std::numeric_limits<int64_t>::min()) << x;
    }
    EXPECT_EQ(element_cast<int32_t>(-2147483648.9), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(element_cast<int32_t>(2147483647.9), 2147483647);
    EXPECT_EQ(element_cast<int64_t>(-0x1p63), std::numeric_limits<int64_t>::min());
    // 2^63 - 1024 is the largest double below 2^63, so it converts exactly.
    EXPECT_EQ(element_cast<int64_t>(0x1p63 - 1024), int64_t{0x7ffffffffffffc00});
    EXPECT_EQ(element_cast<int32_t>(-2.7), -2);
}

TEST(ElementCast, BoolIsAByteOfZeroOrOne) {
    // Any nonzero value, NaN included, becomes 1, while -0.0 compares equal to zero.
    EXPECT_EQ(element_cast<uint8_t>(-2.7), 1);
    EXPECT_EQ(element_cast<uint8_t>(std::nan("")), 1);
    EXPECT_EQ(element_cast<uint8_t>(-0.0), 0);
    EXPECT_TRUE(std::isinf(element_cast<float>(1e40)));
    // A byte other than 0 or 1 reads as its value.
    uint8_t byte = 7;
    EXPECT_EQ(load(&byte, 0), 7.0);
}

TEST(Empty, RejectsUnusableShapesBeforeAllocating) {
    const int64_t big = int64_t{1} << 62;
    EXPECT_THROW(empty({-1}, DType::Float32), std::bad_alloc);
    EXPECT_THROW(empty({-2, -3}, DType::Float32), std::bad_alloc);
    EXPECT_THROW(empty({-1, 0}, DType::Float32), std::bad_alloc);
    EXPECT_THROW(empty({big}, DType::Float64), std::bad_alloc);        // bytes overflow
    // The count overflows at big * 4 = 2^64 before the 0 is reached, so this throws even though
    // the shape holds no elements.
    EXPECT_THROW(empty({big, 4, 0}, DType::Bool), std::bad_alloc);      // count overflow
    EXPECT_EQ(empty({big, 0}, DType::Float64).numel(), 0u);
}

TEST(UnknownDType, OwnsNoBytesReadsZeroAndWritesNothing) {
    const DType other = static_cast<DType>(9);
    Tensor t = full({3}, 5.0, other);
    EXPECT_EQ(t.storage()->nbytes(), 0u);
    EXPECT_EQ(get_value(t, 1), 0.0);
    EXPECT_EQ(t.clone().numel(), 3u);
    EXPECT_EQ(arange(0, 3, 1, other).numel(), 3u);
}
