#include <cstring>
#include <type_traits>
#include <vector>

#include "elem_ops.h"
#include "element.h"
#include "elementwise_kernels.h"
#include "layout.h"
#include "tensor.h"

namespace tavro {

namespace {

// Writes the contiguous result res (self's shape) into self's own elements,
// following self's strides: element k of res, in self's type by the element
// access rule, goes to self's element k in row-major order.
void write_result(const Tensor& self, const Tensor& res) {
    const uint64_t n = self.numel();
    if (n == 0 || self.element_size() == 0) return;
    if (self.is_contiguous() && res.dtype() == self.dtype()) {
        std::memcpy(self.data_ptr(), res.data_ptr(), n * self.element_size());
        return;
    }
    visit_dtype(self.dtype(), [&](auto self_tag) {
        using D = typename decltype(self_tag)::type;
        visit_dtype(res.dtype(), [&](auto res_tag) {
            using S = typename decltype(res_tag)::type;
            if constexpr (!std::is_same_v<D, NoElement>) {
                D* dst = self.data<D>();
                const S* src = res.data<S>();
                const Layout layout = compact_layout(self.shape(), self.strides());
                for_each_run(layout, [&](int64_t first, int64_t length, int64_t step, int64_t flat) {
                    for (int64_t j = 0; j < length; ++j) {
                        // The same type is copied as stored: every stored
                        // value converts back to itself.
                        if constexpr (std::is_same_v<D, S>) {
                            dst[first + j * step] = src[flat + j];
                        } else {
                            store(dst, first + j * step, load(src, flat + j));
                        }
                    }
                });
            }
        });
    });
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
    if (is_contiguous()) {
        fill(value);
        return *this;
    }
    if (numel() == 0) return *this;
    const Layout layout = compact_layout(shape(), strides());
    visit_dtype(dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (!std::is_same_v<T, NoElement>) {
            T* dst = data<T>();
            const T converted = element_cast<T>(value);
            for_each_run(layout, [&](int64_t first, int64_t length, int64_t step, int64_t) {
                for (int64_t j = 0; j < length; ++j) dst[first + j * step] = converted;
            });
        }
    });
    return *this;
}

Tensor& Tensor::zero_() { return fill_(0.0); }

}  // namespace tavro
