#pragma once

// The typed dispatch of the tensor-tensor and tensor-number operations: one
// loop instance per combination of element types, chosen once per call. Used
// by the operations that make a new result and by the in-place operations
// that can write theirs straight into self.

#include <cstdint>
#include <type_traits>

#include "element.h"
#include "elementwise_loops.h"
#include "tensor.h"

namespace tavro {

// res[i] = op(a_c[i], b_c[i]) over the flat indices of contiguous tensors of
// equal element count; res has the promoted element type of a_c and b_c. Two
// float operands are computed in float where that gives the same bits
// (float_exact in elem_ops.h).
template <typename Op>
void apply_binary(const Tensor& a_c, const Tensor& b_c, const Tensor& res, Op op) {
    const auto n = static_cast<int64_t>(a_c.numel());
    visit_dtype(a_c.dtype(), [&](auto a_tag) {
        using A = typename decltype(a_tag)::type;
        visit_dtype(b_c.dtype(), [&](auto b_tag) {
            using B = typename decltype(b_tag)::type;
            using O = promoted_t<A, B>;
            constexpr bool in_float =
                Op::float_exact && std::is_same_v<A, float> && std::is_same_v<B, float>;
            using C = std::conditional_t<in_float, float, double>;
            map_binary<C>(a_c.data<A>(), b_c.data<B>(), res.data<O>(), n, op, grain_for<Op>());
        });
    });
}

// res[i] = op(a_c[i], number) over the flat indices of a contiguous tensor;
// res has a_c's element type. The number is used at full double precision,
// never rounded to the element type first; a float tensor with a number that
// is itself a float is computed in float where that gives the same bits.
template <typename Op>
void apply_scalar(const Tensor& a_c, double number, const Tensor& res, Op op) {
    const auto n = static_cast<int64_t>(a_c.numel());
    visit_element_type(a_c.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T* in = a_c.data<T>();
        T* out = res.data<T>();
        if constexpr (Op::float_exact && std::is_same_v<T, float>) {
            const float number_f = element_cast<float>(number);
            if (static_cast<double>(number_f) == number) {
                map_unary<float>(in, out, n, [op, number_f](float x) { return op(x, number_f); },
                                 grain_for<Op>());
                return;
            }
        }
        map_unary<double>(in, out, n, [op, number](double x) { return op(x, number); },
                          grain_for<Op>());
    });
}

}  // namespace tavro
