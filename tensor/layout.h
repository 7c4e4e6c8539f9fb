#pragma once

// Walking a tensor's elements through its strides, shared by the copies that
// gather, scatter and select elements.

#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "element.h"
#include "tensor_impl.h"

namespace tavro {

// A signed dimension counted from the end when negative, checked against
// `rank` possible positions.
inline uint64_t wrap_dim(int64_t dim, uint64_t rank) {
    const int64_t n = static_cast<int64_t>(rank);
    if (dim < 0) dim += n;
    if (dim < 0 || dim >= n) throw std::out_of_range("dim out of range");
    return static_cast<uint64_t>(dim);
}

// Elements move as unsigned integers of their size: a copy never converts a
// value, so every bit (a NaN's payload included) arrives unchanged.
template <typename T>
using Word = std::conditional_t<sizeof(T) == 1, uint8_t,
                                std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>;

// Calls f(TypeTag<W>{}) with W the word of dtype's elements; nothing for a
// type outside the five, which has no element memory.
template <typename F>
void visit_words(DType dtype, F&& f) {
    visit_dtype(dtype, [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (!std::is_same_v<T, NoElement>) f(TypeTag<Word<T>>{});
    });
}

struct Layout {
    Shape shape;
    Shape strides;
};

// The same elements in the same row-major order, with size-1 dimensions
// dropped and neighbours that step through memory as one merged, so a walk
// makes as few and as long runs as it can. Only for layouts with elements:
// every product formed then stays within the tensor's extent.
inline Layout compact_layout(const Shape& shape, const Shape& strides) {
    Layout out;
    for (size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 1) continue;
        if (!out.shape.empty() && out.strides.back() == strides[i] * shape[i]) {
            out.shape.back() *= shape[i];
            out.strides.back() = strides[i];
        } else {
            out.shape.push_back(shape[i]);
            out.strides.push_back(strides[i]);
        }
    }
    return out;
}

// Calls run(offset, length, stride, flat) once per run of the last dimension
// of a layout with elements, in row-major order: the run is the `length`
// elements at offset, offset + stride, ... (counted in elements), which are
// the elements flat, flat + 1, ... of the row-major order.
template <typename Run>
void for_each_run(const Layout& layout, Run&& run) {
    const size_t ndim = layout.shape.size();
    if (ndim == 0) {
        run(int64_t{0}, int64_t{1}, int64_t{1}, int64_t{0});
        return;
    }
    const int64_t length = layout.shape[ndim - 1];
    const int64_t stride = layout.strides[ndim - 1];
    int64_t rows = 1;
    for (size_t k = 0; k + 1 < ndim; ++k) rows *= layout.shape[k];
    std::vector<int64_t> coords(ndim - 1, 0);
    int64_t offset = 0;
    for (int64_t r = 0, flat = 0; r < rows; ++r, flat += length) {
        run(offset, length, stride, flat);
        for (size_t k = ndim - 1; k-- > 0;) {  // odometer over the outer dimensions
            offset += layout.strides[k];
            if (++coords[k] < layout.shape[k]) break;
            offset -= layout.strides[k] * layout.shape[k];
            coords[k] = 0;
        }
    }
}

}  // namespace tavro
