#pragma once

// Dimension arguments of the operations that take one.

#include <cstdint>
#include <stdexcept>

namespace tavro {

// A signed dimension counted from the end when negative, checked against
// `rank` possible positions.
inline uint64_t wrap_dim(int64_t dim, uint64_t rank) {
    const int64_t n = static_cast<int64_t>(rank);
    if (dim < 0) dim += n;
    if (dim < 0 || dim >= n) throw std::out_of_range("dim out of range");
    return static_cast<uint64_t>(dim);
}

}  // namespace tavro
