#pragma once

// Arithmetic on a tensor's dimensions and strides.

#include <cstdint>
#include <stdexcept>
#include <vector>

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

}  // namespace tavro
