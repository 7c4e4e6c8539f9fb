#pragma once

#include <cstdint>
#include <vector>

#include "tensor.h"

namespace tavro {

// Every result here is a new contiguous tensor with storage of its own; no
// input is written. Negative dimensions count from the end.

// Joins along an existing dimension; every other size must agree. Inputs of
// another element type than the first are converted to it, element by
// element, by the element access rule.
Tensor cat(const std::vector<Tensor>& tensors, int64_t dim);
// Joins tensors of one shape along a new dimension inserted at dim.
Tensor stack(const std::vector<Tensor>& tensors, int64_t dim);
// Pieces of split_size along dim, the last holding the remainder.
std::vector<Tensor> split(const Tensor& tensor, uint64_t split_size, int64_t dim);
// At most `chunks` pieces, each ceil(size / chunks) long but the last,
// which holds the remainder.
std::vector<Tensor> chunk(const Tensor& tensor, uint64_t chunks, int64_t dim);
// input where condition is non-zero (NaN included), else other; the result
// has input's element type.
Tensor where(const Tensor& condition, const Tensor& input, const Tensor& other);

}  // namespace tavro
