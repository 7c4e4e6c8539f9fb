// Views: new records over the source's Storage that differ only in shape and
// strides. Nothing here reads, writes or allocates elements, except that
// view() and flatten() of a non-contiguous source first make it contiguous:
// their result lists the source's elements in its logical order.

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "dims.h"
#include "tensor.h"

namespace tavro {

namespace {

Tensor with_layout(const Tensor& source, Shape shape, Shape strides) {
    return Tensor(std::make_shared<TensorImpl>(source.storage(), std::move(shape),
                                               std::move(strides), source.offset(),
                                               source.dtype(), source.device()));
}

[[noreturn]] void size_mismatch() { throw std::runtime_error("Shape size must match tensor size"); }

}  // namespace

Tensor Tensor::view(const Shape& shape) const {
    const uint64_t n = numel();
    Shape target_shape;
    target_shape.reserve(shape.size());
    size_t inferred = shape.size();  // position of the -1, none yet
    uint64_t known = 1;
    // A product beyond 64 bits matches no tensor, so it fails like any other
    // mismatch (even when a later 0 would bring it back to 0, as empty() does).
    bool overflow = false;
    for (size_t i = 0; i < shape.size(); ++i) {
        const int64_t size = shape[i];
        if (size == -1) {
            if (inferred != shape.size()) throw std::runtime_error("Only one dimension can be -1");
            inferred = i;
            target_shape.push_back(0);
        } else if (size < 0) {
            throw std::runtime_error("Dimension cannot be negative (except -1)");
        } else {
            target_shape.push_back(size);
            if (__builtin_mul_overflow(known, static_cast<uint64_t>(size), &known)) overflow = true;
        }
    }
    if (inferred == shape.size()) {
        if (overflow || known != n) size_mismatch();
    } else {
        if (overflow || known == 0 || n % known != 0) {
            throw std::runtime_error("Invalid shape for view");
        }
        target_shape[inferred] = static_cast<int64_t>(n / known);
    }

    // The new strides describe the storage in storage order, which is the
    // logical order only for a contiguous source.
    const Tensor source = is_contiguous() ? *this : contiguous();
    Shape target_stride = contiguous_strides(target_shape);
    return with_layout(source, std::move(target_shape), std::move(target_stride));
}

Tensor Tensor::transpose(uint64_t dim0, uint64_t dim1) const {
    if (dim0 >= ndim() || dim1 >= ndim()) {
        throw std::out_of_range("Dimension out of range for transpose");
    }
    Shape new_shape = shape();
    Shape new_stride = strides();
    std::swap(new_shape[dim0], new_shape[dim1]);
    std::swap(new_stride[dim0], new_stride[dim1]);
    return with_layout(*this, std::move(new_shape), std::move(new_stride));
}

Tensor Tensor::t() const {
    if (ndim() > 2) throw std::runtime_error("t() expects a tensor with <= 2 dimensions");
    if (ndim() == 2) return transpose(0, 1);
    return *this;
}

Tensor Tensor::squeeze() const {
    Shape new_shape;
    Shape new_stride;
    for (uint64_t i = 0; i < ndim(); ++i) {
        if (size(i) == 1) continue;
        new_shape.push_back(size(i));
        new_stride.push_back(stride(i));
    }
    return with_layout(*this, std::move(new_shape), std::move(new_stride));
}

Tensor Tensor::squeeze(int64_t dim) const {
    const uint64_t d = wrap_dim(dim, ndim());
    if (size(d) != 1) return *this;
    Shape new_shape = shape();
    Shape new_stride = strides();
    new_shape.erase(new_shape.begin() + static_cast<std::ptrdiff_t>(d));
    new_stride.erase(new_stride.begin() + static_cast<std::ptrdiff_t>(d));
    return with_layout(*this, std::move(new_shape), std::move(new_stride));
}

Tensor Tensor::unsqueeze(int64_t dim) const {
    const uint64_t d = wrap_dim(dim, ndim() + 1);
    // The new dimension steps like the one it precedes (1 when it is last),
    // so a contiguous source stays contiguous.
    const int64_t step = d < ndim() ? stride(d) : 1;
    Shape new_shape = shape();
    Shape new_stride = strides();
    new_shape.insert(new_shape.begin() + static_cast<std::ptrdiff_t>(d), 1);
    new_stride.insert(new_stride.begin() + static_cast<std::ptrdiff_t>(d), step);
    return with_layout(*this, std::move(new_shape), std::move(new_stride));
}

Tensor Tensor::permute(const Shape& dims) const {
    if (dims.size() != ndim()) {
        throw std::runtime_error("number of dims doesn't match tensor dimension");
    }
    Shape new_shape(dims.size());
    Shape new_stride(dims.size());
    // A dimension named twice would leave another out, and the view would
    // address elements beyond its storage.
    std::vector<bool> used(dims.size(), false);
    for (size_t i = 0; i < dims.size(); ++i) {
        const uint64_t d = wrap_dim(dims[i], ndim());
        if (used[d]) throw std::runtime_error("repeated dim in permute");
        used[d] = true;
        new_shape[i] = size(d);
        new_stride[i] = stride(d);
    }
    return with_layout(*this, std::move(new_shape), std::move(new_stride));
}

Tensor Tensor::flatten(int64_t start_dim, int64_t end_dim) const {
    if (ndim() == 0) return *this;
    const int64_t n = static_cast<int64_t>(ndim());
    if (start_dim < 0) start_dim += n;
    if (end_dim < 0) end_dim += n;
    if (start_dim < 0 || start_dim >= n || end_dim < 0 || end_dim >= n || end_dim < start_dim) {
        throw std::out_of_range("invalid start_dim or end_dim");
    }
    const Shape& sizes = shape();
    Shape target_shape(sizes.begin(), sizes.begin() + start_dim);
    uint64_t flat_size = 1;
    for (int64_t i = start_dim; i <= end_dim; ++i) {
        if (__builtin_mul_overflow(flat_size, static_cast<uint64_t>(sizes[i]), &flat_size)) {
            size_mismatch();
        }
    }
    // numel() fits a signed 64-bit count, so this only fires for an empty
    // tensor whose merged sizes do not.
    if (flat_size > static_cast<uint64_t>(INT64_MAX)) size_mismatch();
    target_shape.push_back(static_cast<int64_t>(flat_size));
    target_shape.insert(target_shape.end(), sizes.begin() + end_dim + 1, sizes.end());
    return view(target_shape);
}

}  // namespace tavro
