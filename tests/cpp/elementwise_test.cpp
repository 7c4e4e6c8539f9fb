// Element-wise operations on layouts Python cannot make yet (transposed and
// permuted views over shared storage), and the promotion the typed loops
// compute at compile time.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "creation.h"
#include "elementwise_loops.h"
#include "tensor.h"
#include "tensor_fixtures.h"

using namespace tavro;
using tavro::testing::strided;
using tavro::testing::values_of;

namespace {

Tensor from_values(const Shape& shape, const std::vector<double>& values, DType dtype) {
    Tensor t = empty(shape, dtype);
    for (size_t i = 0; i < values.size(); ++i) set_value(t, i, values[i]);
    return t;
}

// Another layout over the same storage.
Tensor view_of(const Tensor& t, const Shape& shape, const Shape& strides) {
    return Tensor(std::make_shared<TensorImpl>(t.storage(), shape, strides, t.offset(), t.dtype(),
                                               t.device()));
}

Tensor transposed(const Tensor& t) {
    return view_of(t, {t.size(1), t.size(0)}, {t.stride(1), t.stride(0)});
}

using Values = std::vector<double>;

}  // namespace

TEST(StridedOperands, AreReadInLogicalOrder) {
    const Tensor a = from_values({2, 3}, {1, 2, 3, 4, 5, 6}, DType::Float32);
    const Tensor t = transposed(a);
    ASSERT_FALSE(t.is_contiguous());
    const Tensor ones = from_values({3, 2}, {1, 1, 1, 1, 1, 1}, DType::Float64);

    const Tensor sum = t.add(ones);
    EXPECT_TRUE(sum.is_contiguous());
    EXPECT_EQ(sum.dtype(), DType::Float64);
    EXPECT_EQ(values_of(sum), (Values{2, 5, 3, 6, 4, 7}));
    EXPECT_EQ(values_of(ones.sub(t)), (Values{0, -3, -1, -4, -2, -5}));
    EXPECT_EQ(values_of(t.mul(2.0)), (Values{2, 8, 4, 10, 6, 12}));
    EXPECT_EQ(values_of(t.pow(3.0)), (Values{1, 64, 8, 125, 27, 216}));
    EXPECT_EQ(values_of(t.gt(3.0)), (Values{0, 1, 0, 1, 0, 1}));
    EXPECT_EQ(values_of(a), (Values{1, 2, 3, 4, 5, 6}));
}

TEST(StridedOperands, SquarePlusItsOwnTranspose) {
    const Tensor a = from_values({2, 2}, {1, 2, 3, 4}, DType::Int32);
    EXPECT_EQ(values_of(a.add(transposed(a))), (Values{2, 5, 5, 8}));
}

TEST(InPlace, WholeResultExistsBeforeSelfIsWritten) {
    // Self and operand are the same elements in another order: writing each
    // result as it is computed would read elements already overwritten.
    Tensor a = from_values({2, 2}, {1, 2, 3, 4}, DType::Int32);
    Tensor& returned = a.add_(transposed(a));
    EXPECT_EQ(&returned, &a);
    EXPECT_EQ(values_of(a), (Values{2, 5, 5, 8}));

    // The same through a strided self, into a promoted type and back.
    Tensor b = from_values({2, 2}, {1, 2, 3, 4}, DType::Int32);
    Tensor t = transposed(b);
    t.mul_(b.add(from_values({2, 2}, {0.5, 0.5, 0.5, 0.5}, DType::Float64)));
    EXPECT_EQ(values_of(b), (Values{1, 7, 7, 18}));  // x * (y + 0.5), truncated
}

TEST(InPlace, OperandOverlappingSelfAtAnotherOffset) {
    // Only C++ can make offsets: self is elements 1 to 3 of the storage, the
    // operand elements 0 to 2, so self's element i is the operand's i + 1.
    const Tensor base = from_values({4}, {1, 2, 3, 4}, DType::Float64);
    Tensor self(std::make_shared<TensorImpl>(base.storage(), Shape{3}, Shape{1}, 1, DType::Float64,
                                             base.device()));
    const Tensor operand = view_of(base, {3}, {1});
    self.add_(operand);
    EXPECT_EQ(values_of(base), (Values{1, 3, 5, 7}));
}

TEST(InPlace, StridedSelfIsWrittenInItsOwnPlaces) {
    Tensor a = from_values({2, 3}, {1, 2, 3, 4, 5, 6}, DType::Int32);
    Tensor t = transposed(a);
    t.add_(1.0);
    EXPECT_EQ(values_of(a), (Values{2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(a.strides(), (Shape{3, 1}));
    // A promoted result converted back into the strided int32 elements.
    t.mul_(from_values({3, 2}, {0.5, 1, 1.5, 2, 2.5, 3}, DType::Float32));
    EXPECT_EQ(values_of(t), (Values{1, 5, 4, 12, 10, 21}));
    EXPECT_EQ(values_of(a), (Values{1, 4, 10, 5, 12, 21}));
}

TEST(InPlace, PermutedSelfAcrossThreeDimensions) {
    // shape (2, 3, 4) with its dimensions reversed: no two of them merge.
    std::vector<double> values(24);
    for (int i = 0; i < 24; ++i) values[i] = i;
    Tensor a = from_values({2, 3, 4}, values, DType::Float64);
    Tensor p = view_of(a, {4, 3, 2}, {1, 4, 12});
    ASSERT_FALSE(p.is_contiguous());
    std::vector<double> logical = values_of(p);
    std::vector<double> increments(24);
    for (int k = 0; k < 24; ++k) increments[k] = 100.0 * k;
    p.add_(from_values({4, 3, 2}, increments, DType::Float64));
    for (int k = 0; k < 24; ++k) logical[k] += 100.0 * k;
    EXPECT_EQ(values_of(p), logical);

    p.fill_(-2.5);
    EXPECT_EQ(values_of(a), Values(24, -2.5));
}

TEST(InPlace, SizeOneDimensionsAndColumns) {
    // A column of a 3x2 tensor: shape (3, 1) with stride 2, then filled.
    Tensor a = from_values({3, 2}, {1, 2, 3, 4, 5, 6}, DType::Int64);
    Tensor column = view_of(a, {3, 1}, {2, 7});
    ASSERT_FALSE(column.is_contiguous());
    column.sub_(1.0);
    EXPECT_EQ(values_of(a), (Values{0, 2, 2, 4, 4, 6}));
    column.zero_();
    EXPECT_EQ(values_of(a), (Values{0, 2, 0, 4, 0, 6}));
}

TEST(Int64, ValuesPassThroughDoubles) {
    // 2^53 + 1 can only be stored from C++: every value Python gives passes
    // through a double first.
    Tensor big = empty({1}, DType::Int64);
    big.data<int64_t>()[0] = (int64_t{1} << 53) + 1;
    const Tensor two_53 = from_values({1}, {9007199254740992.0}, DType::Int64);
    EXPECT_EQ(values_of(big.eq(two_53)), (Values{1}));
    EXPECT_EQ(big.add(0.0).data<int64_t>()[0], int64_t{1} << 53);
    big.add_(0.0);
    EXPECT_EQ(big.data<int64_t>()[0], int64_t{1} << 53);
}

TEST(Promotion, CompileTimeTypesMatchPromoteDtypes) {
    const DType types[] = {DType::Float32, DType::Float64, DType::Int32, DType::Int64, DType::Bool,
                           static_cast<DType>(7)};
    for (DType a : types) {
        for (DType b : types) {
            const DType computed = visit_dtype(a, [&](auto a_tag) {
                return visit_dtype(b, [&](auto b_tag) {
                    using O = promoted_t<typename decltype(a_tag)::type,
                                         typename decltype(b_tag)::type>;
                    if constexpr (std::is_same_v<O, float>) return DType::Float32;
                    else if constexpr (std::is_same_v<O, double>) return DType::Float64;
                    else if constexpr (std::is_same_v<O, int32_t>) return DType::Int32;
                    else if constexpr (std::is_same_v<O, int64_t>) return DType::Int64;
                    else return DType::Bool;
                });
            });
            EXPECT_EQ(computed, promote_dtypes(a, b));
        }
    }
}
