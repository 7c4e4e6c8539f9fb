#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "device.h"
#include "dtype.h"
#include "tensor_impl.h"

namespace tavro {

// The value every operation takes and returns: a handle sharing one
// TensorImpl. Copying a Tensor shares the record and never copies elements,
// so views and in-place results are cheap to hand around.
class Tensor {
public:
    explicit Tensor(std::shared_ptr<TensorImpl> impl);

    // Metadata (tensor.cpp).
    uint64_t numel() const { return static_cast<uint64_t>(impl_->numel()); }
    uint64_t ndim() const { return impl_->ndim(); }
    int64_t size(uint64_t dim) const { return impl_->size(dim); }      // dim < ndim()
    int64_t stride(uint64_t dim) const { return impl_->strides()[dim]; }  // dim < ndim()
    uint64_t offset() const { return impl_->offset(); }
    const Shape& shape() const { return impl_->shape(); }
    const Shape& strides() const { return impl_->strides(); }
    DType dtype() const { return impl_->dtype(); }
    Device device() const { return impl_->device(); }
    void* data_ptr() const { return impl_->data_ptr(); }
    // Typed pointer to the first element; T must match dtype().
    template <typename T>
    T* data() const {
        return static_cast<T*>(data_ptr());
    }
    std::shared_ptr<Storage> storage() const { return impl_->storage(); }
    std::shared_ptr<TensorImpl> impl() const { return impl_; }
    uint64_t element_size() const { return dtype_size(dtype()); }

    // Layout and copies (tensor.cpp).
    bool is_contiguous() const;  // row-major, sizes of 1 ignored
    Tensor contiguous() const;   // itself when contiguous, else a copy
    Tensor clone() const;        // always a new contiguous copy
    double item() const;         // the only element, read as a double
    Tensor to(const Device& device) const;

    // value in every element; only for tensors fresh from empty()
    // (creation.cpp).
    void fill(double value);

    // Element-wise with a tensor of the same shape; result type promoted
    // (elementwise.cpp).
    Tensor add(const Tensor& other) const;
    Tensor sub(const Tensor& other) const;
    Tensor mul(const Tensor& other) const;
    Tensor div(const Tensor& other) const;
    Tensor pow(const Tensor& exponent) const;
    Tensor eq(const Tensor& other) const;
    Tensor ne(const Tensor& other) const;
    Tensor lt(const Tensor& other) const;
    Tensor le(const Tensor& other) const;
    Tensor gt(const Tensor& other) const;
    Tensor ge(const Tensor& other) const;

    // Element-wise with a number; result keeps this tensor's type
    // (elementwise.cpp).
    Tensor add(double other) const;
    Tensor sub(double other) const;
    Tensor mul(double other) const;
    Tensor div(double other) const;
    Tensor eq(double other) const;
    Tensor ne(double other) const;
    Tensor lt(double other) const;
    Tensor le(double other) const;
    Tensor gt(double other) const;
    Tensor ge(double other) const;

    // In place: the whole result is computed first, then written through this
    // tensor's strides (inplace.cpp).
    Tensor& add_(const Tensor& other);
    Tensor& add_(double other);
    Tensor& sub_(const Tensor& other);
    Tensor& sub_(double other);
    Tensor& mul_(const Tensor& other);
    Tensor& mul_(double other);
    Tensor& div_(const Tensor& other);
    Tensor& div_(double other);
    Tensor& fill_(double value);
    Tensor& zero_();

    // Unary, result keeps this tensor's type (unary.cpp).
    Tensor pow(double exponent) const;
    Tensor sqrt() const;
    Tensor exp() const;
    Tensor log() const;
    Tensor abs() const;
    Tensor neg() const;
    Tensor clamp(double min, double max) const;

    // Reductions (reduce.cpp).
    Tensor sum() const;
    Tensor sum(int64_t dim, bool keepdim) const;
    Tensor mean() const;
    Tensor mean(int64_t dim, bool keepdim) const;
    Tensor max() const;
    Tensor min() const;
    Tensor prod() const;
    Tensor var(bool unbiased) const;
    Tensor std(bool unbiased) const;
    Tensor all() const;
    Tensor any() const;

    // Matrix product of two 2-dimensional tensors (matmul.cpp).
    Tensor matmul(const Tensor& other) const;

    // Views over the same storage (views.cpp).
    Tensor view(const Shape& shape) const;
    Tensor transpose(uint64_t dim0, uint64_t dim1) const;
    Tensor t() const;
    Tensor squeeze() const;
    Tensor squeeze(int64_t dim) const;
    Tensor unsqueeze(int64_t dim) const;
    Tensor permute(const Shape& dims) const;
    Tensor flatten(int64_t start_dim, int64_t end_dim) const;

private:
    std::shared_ptr<TensorImpl> impl_;
};

// The tensor itself when contiguous, else a contiguous copy in row-major order.
Tensor ensure_contiguous(const Tensor& t);

// A new contiguous tensor of `shape` and element type dtype holding the first
// elements of the contiguous tensor src in order: bytes copied when the types
// agree, else each element converted by the element access rule.
Tensor converted_copy(const Tensor& src, const Shape& shape, DType dtype);

// Element i (row-major, from the first element) of a contiguous tensor as a
// double, and the double written back converted to the element type.
double get_value(const Tensor& t, uint64_t i);
void set_value(const Tensor& t, uint64_t i, double x);

}  // namespace tavro
