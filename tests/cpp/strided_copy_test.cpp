// The strided walk against a plain odometer over the same layouts, on layouts
// only C++ can make (negative strides, odd strides on size-1 dimensions,
// runs longer than a unit of work), with one thread and with a team.

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "creation.h"
#include "element.h"
#include "strided_copy.h"

using namespace tavro;

namespace {

// Element k of the storage holds 2^62 + k, which no double represents: only a
// copy that never converts keeps it.
constexpr int64_t kBig = int64_t{1} << 62;

Tensor numbered_storage(int64_t count) {
    Tensor t = empty({count}, DType::Int64);
    for (int64_t k = 0; k < count; ++k) t.data<int64_t>()[k] = kBig + k;
    return t;
}

// Offsets of the elements of a layout in row-major order, by an odometer.
std::vector<int64_t> offsets(const Shape& shape, const Shape& strides, int64_t start) {
    int64_t count = 1;
    for (int64_t size : shape) count *= size;
    std::vector<int64_t> out;
    std::vector<int64_t> index(shape.size(), 0);
    for (int64_t n = 0; n < count; ++n) {
        int64_t offset = start;
        for (size_t d = 0; d < shape.size(); ++d) offset += index[d] * strides[d];
        out.push_back(offset);
        for (size_t d = shape.size(); d-- > 0;) {
            if (++index[d] < shape[d]) break;
            index[d] = 0;
        }
    }
    return out;
}

struct Case {
    const char* name;
    Shape shape;
    Shape strides;
    int64_t start;
};

// Storage elements a case may reach: [0, kStorage).
constexpr int64_t kStorage = 80000;

const std::vector<Case> kCases = {
    {"transposed, partial tiles", {130, 70}, {1, 130}, 0},
    {"reversed both ways", {70, 130}, {-130, -1}, 70 * 130 - 1},
    {"planes crossed against their rows", {5, 70, 90}, {70, 1, 350}, 0},
    {"size-1 dimensions with odd strides", {1, 40, 1, 3}, {999, 3, -7, 1}, 2},
    {"a run longer than a unit, on a team", {38000}, {-2}, 2 * 37999 + 1},
    {"rows longer than a unit", {3, 9000}, {-18000, 2}, 2 * 18000},
    {"planes of rows longer than a unit", {3, 2, 5000}, {20000, -10000, 2}, 10000},
    {"transposed, on a team", {300, 200}, {1, 300}, 0},
    {"a single element", {}, {}, 5},
};

// Runs check(at, storage, elements) for every case over fresh numbered
// storage, at the case's offsets, once with a single thread and once with a
// team of four.
template <typename Check>
void for_every_case(Check check) {
    const int threads = omp_get_max_threads();
    for (int team : {1, 4}) {
        omp_set_num_threads(team);
        for (const Case& c : kCases) {
            SCOPED_TRACE(testing::Message() << c.name << ", team of " << team);
            Tensor storage = numbered_storage(kStorage);
            check(offsets(c.shape, c.strides, c.start), storage,
                  elements_of(storage, c.start, c.shape, c.strides));
        }
    }
    omp_set_num_threads(threads);
}

}  // namespace

TEST(StridedCopy, GathersScattersAndFillsEveryElementOnce) {
    for_every_case([](const std::vector<int64_t>& at, const Tensor& storage,
                      const StridedElements& elements) {
        const auto n = static_cast<int64_t>(at.size());
        std::vector<int64_t> gathered(at.size());
        gather_elements(elements, gathered.data(), DType::Int64);
        for (int64_t k = 0; k < n; ++k) ASSERT_EQ(gathered[k], kBig + at[k]) << k;

        std::vector<int64_t> values(at.size());
        for (int64_t k = 0; k < n; ++k) values[k] = -k - 1;
        scatter_elements(values.data(), DType::Int64, elements);
        std::vector<int64_t> expected(kStorage);
        for (int64_t k = 0; k < kStorage; ++k) expected[k] = kBig + k;
        for (int64_t k = 0; k < n; ++k) expected[at[k]] = -k - 1;
        const int64_t* data = storage.data<int64_t>();
        ASSERT_EQ(std::vector<int64_t>(data, data + kStorage), expected);

        fill_elements(elements, -2.9);
        for (int64_t k = 0; k < n; ++k) expected[at[k]] = -2;
        ASSERT_EQ(std::vector<int64_t>(data, data + kStorage), expected);
    });
}

TEST(StridedCopy, ConvertsEachElementOnceOnTheWay) {
    for_every_case([](const std::vector<int64_t>& at, const Tensor& storage,
                      const StridedElements& elements) {
        const auto n = static_cast<int64_t>(at.size());
        std::vector<double> gathered(at.size());
        gather_elements(elements, gathered.data(), DType::Float64);
        for (int64_t k = 0; k < n; ++k) {
            ASSERT_EQ(gathered[k], static_cast<double>(kBig + at[k])) << k;
        }

        // NaN and values beyond the range give the type's minimum.
        std::vector<float> values(at.size());
        for (int64_t k = 0; k < n; ++k) {
            values[k] = k % 3 == 0 ? std::numeric_limits<float>::quiet_NaN() : -1.5f * k;
        }
        scatter_elements(values.data(), DType::Float32, elements);
        for (int64_t k = 0; k < n; ++k) {
            ASSERT_EQ(storage.data<int64_t>()[at[k]], element_cast<int64_t>(values[k])) << k;
        }
    });
}

TEST(StridedCopy, EmptyLayoutsAndElementlessTypesTouchNoMemory) {
    // Strides that describe offsets beyond 64 bits, and no memory at all.
    const Tensor huge = zeros({0, int64_t{1} << 40, int64_t{1} << 40}, DType::Float32);
    const StridedElements none = elements_of(huge);
    gather_elements(none, nullptr, DType::Float64);
    scatter_elements(nullptr, DType::Int32, none);
    fill_elements(none, 1.0);
    const Shape far = {int64_t{1} << 62, int64_t{1} << 62, 0};
    gather_elements(elements_of(huge, 0, far, far), nullptr, DType::Float32);

    // A type outside the five owns 0 bytes: it reads as zeros, takes nothing.
    const DType other = static_cast<DType>(7);
    const Tensor elementless = empty({3, 4}, other);
    const StridedElements transposed = elements_of(elementless, 0, {4, 3}, {1, 4});
    std::vector<double> read(12, 5.0);
    gather_elements(transposed, read.data(), DType::Float64);
    EXPECT_EQ(read, std::vector<double>(12, 0.0));
    scatter_elements(read.data(), DType::Float64, transposed);
    fill_elements(transposed, 1.0);
    std::vector<double> untouched(12, 5.0);
    gather_elements(transposed, untouched.data(), static_cast<DType>(9));
    scatter_elements(nullptr, other, transposed);
    EXPECT_EQ(untouched, std::vector<double>(12, 5.0));
}
