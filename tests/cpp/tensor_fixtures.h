#pragma once

// Tensors that only C++ can build (records over hand-made storage and
// layouts), and a way to read any tensor's elements back.

#include <algorithm>
#include <memory>
#include <vector>

#include "tensor.h"

namespace tavro::testing {

// A float64 record with any layout over the given storage values.
inline Tensor strided(const std::vector<double>& storage_values, const Shape& shape,
                      const Shape& strides, uint64_t offset = 0) {
    auto storage = std::make_shared<Storage>(storage_values.size() * sizeof(double),
                                             std::make_shared<CPUAllocator>());
    std::copy(storage_values.begin(), storage_values.end(), static_cast<double*>(storage->data()));
    return Tensor(std::make_shared<TensorImpl>(std::move(storage), shape, strides, offset,
                                               DType::Float64, DeviceType::CPU));
}

// The elements in row-major order of the tensor's shape, as doubles.
inline std::vector<double> values_of(const Tensor& t) {
    const Tensor c = ensure_contiguous(t);
    std::vector<double> out(c.numel());
    for (uint64_t i = 0; i < out.size(); ++i) out[i] = get_value(c, i);
    return out;
}

}  // namespace tavro::testing
