#pragma once

#include <cstdint>

#include "tensor.h"

namespace tavro {

// Every tensor with fresh elements starts here: contiguous, offset 0, on the
// CPU, with a Storage and allocator of its own. A negative size, or an
// element or byte count beyond 64 bits, throws std::bad_alloc before
// anything is allocated.
Tensor empty(const Shape& shape, DType dtype);
Tensor zeros(const Shape& shape, DType dtype);
Tensor ones(const Shape& shape, DType dtype);
Tensor full(const Shape& shape, double value, DType dtype);
Tensor eye(uint64_t n, uint64_t m, DType dtype);
// start, start + step, ... (repeated addition) while before end.
Tensor arange(double start, double end, double step, DType dtype);
Tensor linspace(double start, double end, uint64_t steps, DType dtype);

Tensor empty_like(const Tensor& input, DType dtype);
Tensor zeros_like(const Tensor& input, DType dtype);
Tensor ones_like(const Tensor& input, DType dtype);
Tensor full_like(const Tensor& input, double value, DType dtype);

}  // namespace tavro
