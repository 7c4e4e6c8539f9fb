#include <type_traits>

#include "creation.h"
#include "elem_ops.h"
#include "element.h"
#include "elementwise_loops.h"
#include "tensor.h"

namespace tavro {

namespace {

// op applied to every element in double (in float for float elements where
// that gives the same bits); the result keeps the input's shape and element
// type.
template <typename Op>
Tensor unary_op(const Tensor& a, Op op) {
    const Tensor a_c = ensure_contiguous(a);
    Tensor res = empty(a.shape(), a.dtype());
    const auto n = static_cast<int64_t>(a.numel());
    visit_element_type(a.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        using C = std::conditional_t<Op::float_exact && std::is_same_v<T, float>, float, double>;
        map_unary<C>(a_c.data<T>(), res.data<T>(), n, op, grain_for<Op>());
    });
    return res;
}

}  // namespace

// Squares, and square roots of float32, skip the math library where its
// result is known (elem_ops.h).
Tensor Tensor::pow(double exponent) const {
    const DType t = dtype();
    if (exponent == 2.0 && (t == DType::Float32 || t == DType::Int32 || t == DType::Bool)) {
        return unary_op(*this, ops::Square{});
    }
    if (exponent == 0.5 && t == DType::Float32) return unary_op(*this, ops::SquareRootOfFloat{});
    return unary_op(*this, ops::PowBy{exponent});
}
Tensor Tensor::sqrt() const { return unary_op(*this, ops::Sqrt{}); }
Tensor Tensor::exp() const { return unary_op(*this, ops::Exp{}); }
Tensor Tensor::log() const { return unary_op(*this, ops::Log{}); }
Tensor Tensor::abs() const { return unary_op(*this, ops::Abs{}); }
Tensor Tensor::neg() const { return unary_op(*this, ops::Neg{}); }
Tensor Tensor::clamp(double min, double max) const {
    return unary_op(*this, ops::Clamp{min, max});
}

}  // namespace tavro
