/*
 * Builds and queries tensor records: one constructor derives row-major strides through
 * contiguous_strides, the other keeps the strides and offset it is given, numel multiplies the
 * sizes, and data_ptr turns the element offset into a byte address in the storage block.
 */
#include "tensor_impl.h"

#include <utility>

namespace tavro {

Shape contiguous_strides(const Shape& shape) {
    Shape strides(shape.size());
    if (shape.empty()) return strides;
    // For shape {2, 3, 4} the loop yields strides {12, 4, 1}.
    strides.back() = 1;
    // The test-then-decrement runs i from size-2 down to 0 without wrapping the unsigned index,
    // and skips the loop for one dimension.
    for (size_t i = shape.size() - 1; i-- > 0;) {
        // Wraps instead of overflowing for the shapes whose element count is
        // rejected elsewhere; such records never reach a kernel.
        strides[i] = static_cast<int64_t>(static_cast<uint64_t>(strides[i + 1]) *
                                          static_cast<uint64_t>(shape[i + 1]));
    }
    return strides;
}

TensorImpl::TensorImpl(std::shared_ptr<Storage> storage, const Shape& shape, DType dtype,
                       Device device)
    : storage_(std::move(storage)), shape_(shape), dtype_(dtype), device_(device) {
    compute_strides();
}

TensorImpl::TensorImpl(std::shared_ptr<Storage> storage, const Shape& shape, const Shape& strides,
                       uint64_t offset, DType dtype, Device device)
    : storage_(std::move(storage)),
      shape_(shape),
      strides_(strides),
      offset_(offset),
      dtype_(dtype),
      device_(device) {}

void TensorImpl::compute_strides() { strides_ = contiguous_strides(shape_); }

int64_t TensorImpl::numel() const {
    uint64_t n = 1;
    // An empty shape leaves n at 1, the single element of a 0-dimensional tensor; any size-0
    // dimension makes it 0.
    for (int64_t s : shape_) n *= static_cast<uint64_t>(s);
    return static_cast<int64_t>(n);
}

void* TensorImpl::data_ptr() const {
    if (!storage_ || storage_->data() == nullptr) return nullptr;
    // The offset counts elements, so it is scaled by the element size to get bytes.
    return static_cast<char*>(storage_->data()) + dtype_size(dtype_) * offset_;
}

}  // namespace tavro
