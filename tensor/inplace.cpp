#include "elem_ops.h"
#include "elementwise_dispatch.h"
#include "strided_copy.h"
#include "tensor.h"

namespace tavro {

namespace {

// Writes the contiguous result res (self's shape) into self's own elements:
// element k of res, in self's type by the element access rule, goes to
// self's element k in row-major order.
void write_result(const Tensor& self, const Tensor& res) {
    scatter_elements(res.data_ptr(), res.dtype(), elements_of(self));
}

// op(self, other) can be computed straight into self, with the same bits as
// computing it first: self is a contiguous CPU tensor, the result keeps its
// type, the checks of the tensor-tensor operation all pass, and no element of
// self is read after it is overwritten. Element i is read and written at
// index i only, so that holds unless other is contiguous over self's storage
// at another place (a non-contiguous other is read through a copy).
bool computes_into_self(const Tensor& self, const Tensor& other) {
    return self.is_contiguous() && self.device().type() == DeviceType::CPU &&
           self.shape() == other.shape() && self.device() == other.device() &&
           promote_dtypes(self.dtype(), other.dtype()) == self.dtype() &&
           (!other.is_contiguous() || self.storage() != other.storage() ||
            self.data_ptr() == other.data_ptr());
}

template <typename Op>
Tensor& in_place(Tensor& self, const Tensor& other, Op op,
                 Tensor (Tensor::*compute)(const Tensor&) const) {
    if (computes_into_self(self, other)) {
        apply_binary(self, ensure_contiguous(other), self, op);
    } else {
        write_result(self, (self.*compute)(other));
    }
    return self;
}

// Reading element i and writing element i are the only accesses of each
// index, so a contiguous self is its own result buffer.
template <typename Op>
Tensor& in_place(Tensor& self, double other, Op op, Tensor (Tensor::*compute)(double) const) {
    if (self.is_contiguous() && self.device().type() == DeviceType::CPU) {
        apply_scalar(self, other, self, op);
    } else {
        write_result(self, (self.*compute)(other));
    }
    return self;
}

}  // namespace

Tensor& Tensor::add_(const Tensor& other) {
    return in_place(*this, other, ops::Add{}, &Tensor::add);
}
Tensor& Tensor::add_(double other) {
    return in_place(*this, other, ops::Add{}, &Tensor::add);
}
Tensor& Tensor::sub_(const Tensor& other) {
    return in_place(*this, other, ops::Sub{}, &Tensor::sub);
}
Tensor& Tensor::sub_(double other) {
    return in_place(*this, other, ops::Sub{}, &Tensor::sub);
}
Tensor& Tensor::mul_(const Tensor& other) {
    return in_place(*this, other, ops::Mul{}, &Tensor::mul);
}
Tensor& Tensor::mul_(double other) {
    return in_place(*this, other, ops::Mul{}, &Tensor::mul);
}
Tensor& Tensor::div_(const Tensor& other) {
    return in_place(*this, other, ops::Div{}, &Tensor::div);
}
Tensor& Tensor::div_(double other) {
    return in_place(*this, other, ops::Div{}, &Tensor::div);
}

Tensor& Tensor::fill_(double value) {
    fill_elements(elements_of(*this), value);
    return *this;
}

Tensor& Tensor::zero_() { return fill_(0.0); }

}  // namespace tavro
