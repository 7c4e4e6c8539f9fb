#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "creation.h"
#include "indexing.h"

using namespace tavro;

namespace {

// A 2x3 int64 window with offset 4 over a 10-element block; element k of the
// block holds 2^62 + k, which no double represents, so only a copy that never
// converts keeps the values.
Tensor int64_window() {
    auto storage = std::make_shared<Storage>(80, std::make_shared<CPUAllocator>());
    auto* data = static_cast<int64_t*>(storage->data());
    for (int64_t k = 0; k < 10; ++k) data[k] = (int64_t{1} << 62) + k;
    return Tensor(std::make_shared<TensorImpl>(std::move(storage), Shape{2, 3}, Shape{3, 1}, 4,
                                               DType::Int64, DeviceType::CPU));
}

std::vector<int64_t> elements(const Tensor& t) {
    const int64_t* d = t.data<int64_t>();
    return std::vector<int64_t>(d, d + t.numel());
}

constexpr int64_t kBig = int64_t{1} << 62;

}  // namespace

TEST(Selection, CopiesAndAssignsElementsBitForBitFromTheOffset) {
    const Tensor t = int64_window();
    Selection reversed_rows(t);
    reversed_rows.range(1, -1, 2);
    EXPECT_EQ(elements(reversed_rows.copy()),
              (std::vector<int64_t>{kBig + 7, kBig + 8, kBig + 9, kBig + 4, kBig + 5, kBig + 6}));

    Selection column(t);
    column.range(0, 1, 2);
    column.index(-1);
    column.assign(reversed_rows.copy());  // its first two elements
    EXPECT_EQ(elements(t), (std::vector<int64_t>{kBig + 4, kBig + 5, kBig + 7, kBig + 7,
                                                 kBig + 8, kBig + 8}));
}

TEST(Selection, FloatNaNPayloadsSurviveACopy) {
    const uint32_t payload = 0x7fa00001u;  // a signalling NaN
    Tensor t = empty({3}, DType::Float32);
    for (int i = 0; i < 3; ++i) std::memcpy(t.data<float>() + i, &payload, 4);
    Selection all(t);
    all.range(2, -2, 2);
    uint32_t bits = 0;
    std::memcpy(&bits, all.copy().data<float>() + 1, 4);
    EXPECT_EQ(bits, payload);
}

TEST(Selection, RangesMustBeDistinctPositionsInsideTheDimension) {
    const Tensor t = empty({3, 4}, DType::Float32);
    const int64_t max = std::numeric_limits<int64_t>::max();
    struct Case {
        int64_t start, step, count;
    };
    for (const Case c : std::vector<Case>{{0, 1, 4}, {2, -1, 4}, {3, 1, 1}, {-1, 1, 1},
                                          {0, 0, 2}, {0, 1, -1}, {1, max, 3}, {max, max, 2}}) {
        Selection s(t);
        EXPECT_THROW(s.range(c.start, c.step, c.count), std::out_of_range)
            << c.start << " " << c.step << " " << c.count;
    }
    Selection fits(t);
    fits.range(2, max, 1);  // one position needs no step
    fits.range(7, 0, 0);    // no position needs no start
    EXPECT_EQ(fits.shape(), (Shape{1, 0}));
    EXPECT_THROW(fits.index(0), std::out_of_range);  // every dimension is picked
}
