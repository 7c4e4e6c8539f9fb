#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "device.h"
#include "dtype.h"
#include "storage.h"

namespace tavro {

using Shape = std::vector<int64_t>;

// The record behind a tensor. Its fields never change after construction: a
// view is a new record over the same Storage.
//
// Element (i0, ..., ik) lives at byte
//   dtype_size(dtype_) * (offset_ + i0 * strides_[0] + ... + ik * strides_[k])
// from the start of the storage block. A 0-dimensional tensor has an empty
// shape and one element.
class TensorImpl {
public:
    // Row-major strides, offset 0.
    TensorImpl(std::shared_ptr<Storage> storage, const Shape& shape, DType dtype, Device device);
    // Every field as given, untested.
    TensorImpl(std::shared_ptr<Storage> storage, const Shape& shape, const Shape& strides,
               uint64_t offset, DType dtype, Device device);

    TensorImpl(const TensorImpl&) = delete;
    TensorImpl& operator=(const TensorImpl&) = delete;

    const Shape& shape() const { return shape_; }
    const Shape& strides() const { return strides_; }
    uint64_t offset() const { return offset_; }
    int64_t numel() const;
    uint64_t ndim() const { return shape_.size(); }
    int64_t size(uint64_t dim) const { return shape_[dim]; }
    DType dtype() const { return dtype_; }
    Device device() const { return device_; }
    // Null when there is no block; else the block start plus the offset.
    void* data_ptr() const;
    std::shared_ptr<Storage> storage() const { return storage_; }

private:
    void compute_strides();

    std::shared_ptr<Storage> storage_;
    Shape shape_;
    Shape strides_;  // in elements, not bytes
    uint64_t offset_ = 0;
    DType dtype_;
    Device device_;
};

// Contiguous row-major strides of a shape: the last is 1, each earlier one the
// next stride times the next size (a size-0 dimension zeroes those outside it).
Shape contiguous_strides(const Shape& shape);

}  // namespace tavro
