/*
 * Checks that reshaping and reordering calls return views sharing the source's storage and offset,
 * that no-op calls on small tensors hand back the same handle, and that writes through one view
 * show through others. It also checks that non-contiguous sources are copied into fresh contiguous
 * storage before view or flatten, and that a view of an offset window keeps its offset.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "creation.h"
#include "tensor.h"

using namespace tavro;

namespace {

// 2x3 float32 holding 0..5.
Tensor counting() {
    Tensor t = empty({2, 3}, DType::Float32);
    for (int i = 0; i < 6; ++i) t.data<float>()[i] = static_cast<float>(i);
    return t;
}

// A record with a non-zero offset, as only C++ can build it: a 2x3 window
// over elements 4..9 of a 10-element block holding 0..9.
Tensor window() {
    // 40 matches ten float32 values at four bytes each.
    auto storage = std::make_shared<Storage>(40, std::make_shared<CPUAllocator>());
    float* data = static_cast<float*>(storage->data());
    for (int i = 0; i < 10; ++i) data[i] = static_cast<float>(i);
    // Row-major strides {3, 1} with offset 4 put element (i, j) at storage index 4 + 3i + j, so
    // (1, 2) reads 9.
    return Tensor(std::make_shared<TensorImpl>(std::move(storage), Shape{2, 3}, Shape{3, 1}, 4,
                                               DType::Float32, DeviceType::CPU));
}

}  // namespace

TEST(Views, ShareTheSourceStorageAndOffset) {
    // Running every view over the offset window too means a view that reset the offset to zero
    // would fail.
    for (const Tensor& source : {counting(), window()}) {
        const std::vector<Tensor> views = {
            source.view({3, 2}), source.view({-1}), source.transpose(0, 1), source.transpose(1, 1),
            source.t(), source.squeeze(), source.unsqueeze(1), source.permute({1, 0}),
            source.flatten(0, -1), source.transpose(0, 1).squeeze(), source.view({1, 6}).squeeze(0)};
        for (const Tensor& v : views) {
            EXPECT_EQ(v.storage(), source.storage());
            EXPECT_EQ(v.offset(), source.offset());
            // Every call gets a new record, even where the shape is unchanged, as with
            // transpose(1, 1) or squeeze() on a 2x3 with no size-1 dims.
            EXPECT_NE(v.impl(), source.impl());
        }
    }
}

TEST(Views, SameHandleWhereNothingChanges) {
    const Tensor row = empty({3}, DType::Int64);
    const Tensor scalar = empty({}, DType::Int64);
    const Tensor matrix = counting();
    EXPECT_EQ(row.t().impl(), row.impl());
    EXPECT_EQ(scalar.t().impl(), scalar.impl());
    EXPECT_EQ(matrix.squeeze(0).impl(), matrix.impl());
    EXPECT_EQ(scalar.flatten(5, 9).impl(), scalar.impl());
    EXPECT_NE(scalar.squeeze().impl(), scalar.impl());
}

TEST(Views, WriteThroughOneViewIsSeenThroughAnother) {
    const Tensor t = counting();
    const Tensor rows = t.view({3, 2});
    const Tensor flat = t.view({-1});
    const Tensor transposed = t.transpose(0, 1);
    // Row-major 3x2 index (1, 1) is 1 * 2 + 1 = 3.
    rows.data<float>()[3] = 42.0f;  // element (1, 1) of the 3x2 view
    EXPECT_EQ(get_value(flat, 3), 42.0);
    EXPECT_EQ(get_value(t, 3), 42.0);
    // Element (0, 1) of the transpose is element (1, 0) of t, storage index 3.
    EXPECT_EQ(transposed.contiguous().data<float>()[1], 42.0f);
}

TEST(Views, NonContiguousSourceIsCopiedBeforeBeingReshaped) {
    const Tensor transposed = counting().transpose(0, 1);
    // The 3x2 transpose read row by row gives 0, 3, 1, 4, 2, 5; even flatten(0, 0), which keeps
    // the shape, is expected to copy.
    for (const Tensor& v : {transposed.view({-1}), transposed.flatten(0, 1),
                            transposed.flatten(0, 0)}) {
        EXPECT_NE(v.storage(), transposed.storage());
        EXPECT_TRUE(v.is_contiguous());
        const float* d = v.data<float>();
        EXPECT_EQ((std::vector<float>(d, d + 6)), (std::vector<float>{0, 3, 1, 4, 2, 5}));
    }
}

TEST(Views, ViewOfAnOffsetWindowStartsAtTheOffset) {
    const Tensor v = window().view({3, 2});
    EXPECT_EQ(v.offset(), 4u);
    // Index 0 maps to storage index 4, and index 5 to storage index 9.
    EXPECT_EQ(get_value(v, 0), 4.0);
    EXPECT_EQ(get_value(v, 5), 9.0);
}
