/*
 * Element-wise operations of two tensors or of a tensor and a number: each checks its operands,
 * makes them contiguous, allocates a fresh result with empty and hands the typed work to
 * apply_binary or apply_scalar with the element function from elem_ops.h. Tensor pairs take the
 * promoted element type; a number never changes the tensor's type.
 */
#include <stdexcept>

#include "creation.h"
#include "elem_ops.h"
#include "elementwise_dispatch.h"
#include "rsub.h"
#include "tensor.h"

namespace tavro {

namespace {

template <typename Op>
Tensor binary_op(const Tensor& a, const Tensor& b, Op op) {
    // Shapes must agree exactly: there is no broadcasting, so shapes {2, 3} and {3} throw.
    if (a.shape() != b.shape()) throw std::runtime_error("Shape mismatch");
    if (a.device() != b.device()) throw std::runtime_error("Devices must match");
    // Bool with Bool stays Bool, so adding two true elements stores 2 back as 1.
    const DType dtype = promote_dtypes(a.dtype(), b.dtype());
    if (a.device().type() == DeviceType::CUDA) {
        throw std::runtime_error("CUDA is not enabled in this build.");
    }
    // apply_binary reads element i at flat index i, so strided operands must become contiguous
    // first.
    const Tensor a_c = ensure_contiguous(a);
    const Tensor b_c = ensure_contiguous(b);
    Tensor res = empty(a.shape(), dtype);
    apply_binary(a_c, b_c, res, op);
    return res;
}

template <typename Op>
Tensor scalar_op(const Tensor& a, double number, Op op) {
    // No tensor is ever placed on CUDA; a copy to the CPU and back would end
    // in this very error.
    if (a.device().type() == DeviceType::CUDA) {
        throw std::runtime_error("CUDA is not enabled in this build.");
    }
    const Tensor a_c = ensure_contiguous(a);
    // The result keeps a's type: an int32 element 3 plus 0.5 stores 3, and a comparison stores 1
    // or 0 as int32 rather than bool.
    Tensor res = empty(a.shape(), a.dtype());
    apply_scalar(a_c, number, res, op);
    return res;
}

}  // namespace

Tensor Tensor::add(const Tensor& other) const { return binary_op(*this, other, ops::Add{}); }
Tensor Tensor::sub(const Tensor& other) const { return binary_op(*this, other, ops::Sub{}); }
Tensor Tensor::mul(const Tensor& other) const { return binary_op(*this, other, ops::Mul{}); }
Tensor Tensor::div(const Tensor& other) const { return binary_op(*this, other, ops::Div{}); }
// Pow is not float_exact, so even two float32 tensors are computed in double and rounded once.
Tensor Tensor::pow(const Tensor& exponent) const {
    return binary_op(*this, exponent, ops::Pow{});
}
Tensor Tensor::eq(const Tensor& other) const { return binary_op(*this, other, ops::Eq{}); }
Tensor Tensor::ne(const Tensor& other) const { return binary_op(*this, other, ops::Ne{}); }
Tensor Tensor::lt(const Tensor& other) const { return binary_op(*this, other, ops::Lt{}); }
Tensor Tensor::le(const Tensor& other) const { return binary_op(*this, other, ops::Le{}); }
Tensor Tensor::gt(const Tensor& other) const { return binary_op(*this, other, ops::Gt{}); }
Tensor Tensor::ge(const Tensor& other) const { return binary_op(*this, other, ops::Ge{}); }

Tensor Tensor::add(double other) const { return scalar_op(*this, other, ops::Add{}); }
Tensor Tensor::sub(double other) const { return scalar_op(*this, other, ops::Sub{}); }
Tensor Tensor::mul(double other) const { return scalar_op(*this, other, ops::Mul{}); }
Tensor Tensor::div(double other) const { return scalar_op(*this, other, ops::Div{}); }
Tensor Tensor::eq(double other) const { return scalar_op(*this, other, ops::Eq{}); }
Tensor Tensor::ne(double other) const { return scalar_op(*this, other, ops::Ne{}); }
Tensor Tensor::lt(double other) const { return scalar_op(*this, other, ops::Lt{}); }
Tensor Tensor::le(double other) const { return scalar_op(*this, other, ops::Le{}); }
Tensor Tensor::gt(double other) const { return scalar_op(*this, other, ops::Gt{}); }
Tensor Tensor::ge(double other) const { return scalar_op(*this, other, ops::Ge{}); }

// The number comes first: rsub of an element 3 with 10 gives 7.
Tensor rsub(const Tensor& t, double number) { return scalar_op(t, number, ops::ReverseSub{}); }

}  // namespace tavro
