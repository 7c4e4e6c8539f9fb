/*
 * Implements the Tensor handle's layout test, its copies and element access by index. Contiguity
 * is checked against row-major strides. Copies are made by allocating with empty() and filling
 * through gather_elements from an element view of the source. Single elements are read or written
 * as doubles by dispatching on the dtype.
 */
#include "tensor.h"

#include <stdexcept>
#include <utility>

#include "creation.h"
#include "element.h"
#include "strided_copy.h"

namespace tavro {

Tensor::Tensor(std::shared_ptr<TensorImpl> impl) : impl_(std::move(impl)) {}

namespace {

bool check_contiguous(const Shape& shape, const Shape& strides) {
    // Wraps as contiguous_strides() does, so an empty tensor whose later sizes
    // multiply beyond 64 bits still matches its own strides, without overflow.
    uint64_t expected = 1;
    // Walks dimensions from last to first; a size-1 dimension is skipped because its stride is
    // never stepped. For shape {2, 1, 3} the strides must be 3 and 1, and the middle stride may be
    // anything.
    for (size_t i = shape.size(); i-- > 0;) {
        if (shape[i] == 1) continue;
        if (static_cast<uint64_t>(strides[i]) != expected) return false;
        expected *= static_cast<uint64_t>(shape[i]);
    }
    return true;
}

}  // namespace

bool Tensor::is_contiguous() const { return check_contiguous(shape(), strides()); }

Tensor ensure_contiguous(const Tensor& t) { return t.is_contiguous() ? t : t.clone(); }

Tensor converted_copy(const Tensor& src, const Shape& shape, DType dtype) {
    Tensor res = empty(shape, dtype);
    const auto n = static_cast<int64_t>(res.numel());
    // Reads src as one flat run of n elements with stride 1 from its start, so src must be
    // contiguous and hold at least n elements.
    gather_elements(elements_of(src, 0, {n}, {1}), res.data_ptr(), dtype);
    return res;
}

Tensor Tensor::contiguous() const { return ensure_contiguous(*this); }

Tensor Tensor::clone() const {
    Tensor res = empty(shape(), dtype());
    gather_elements(elements_of(*this), res.data_ptr(), res.dtype());
    return res;
}

double Tensor::item() const {
    if (numel() != 1) throw std::runtime_error("item() can only be called for 1-element tensors");
    // get_value needs a contiguous tensor, so a non-contiguous one-element view is copied first.
    return get_value(ensure_contiguous(*this), 0);
}

Tensor Tensor::to(const Device& device) const {
    // Only a move to another device that is CUDA throws; every other request returns this same
    // handle.
    if (device != this->device() && device.type() == DeviceType::CUDA) {
        throw std::runtime_error("CUDA is not enabled in this build.");
    }
    return *this;
}

double get_value(const Tensor& t, uint64_t i) {
    return visit_dtype(t.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        return load(t.data<T>(), static_cast<int64_t>(i));
    });
}

void set_value(const Tensor& t, uint64_t i, double x) {
    visit_dtype(t.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        store(t.data<T>(), static_cast<int64_t>(i), x);
    });
}

}  // namespace tavro
