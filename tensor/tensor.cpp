#include "tensor.h"

#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "creation.h"
#include "element.h"

namespace tavro {

Tensor::Tensor(std::shared_ptr<TensorImpl> impl) : impl_(std::move(impl)) {}

namespace {

bool check_contiguous(const Shape& shape, const Shape& strides) {
    // Wraps as contiguous_strides() does, so an empty tensor whose later sizes
    // multiply beyond 64 bits still matches its own strides, without overflow.
    uint64_t expected = 1;
    for (size_t i = shape.size(); i-- > 0;) {
        if (shape[i] == 1) continue;
        if (static_cast<uint64_t>(strides[i]) != expected) return false;
        expected *= static_cast<uint64_t>(shape[i]);
    }
    return true;
}

// The source's layout with size-1 dimensions dropped and neighbours that step
// through memory as one dimension merged; walking it visits the same
// elements in the same order with fewer, longer runs.
struct Layout {
    Shape shape;
    Shape strides;
};

Layout compact_layout(const Shape& shape, const Shape& strides) {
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

// Copies the elements of a strided source into dst in row-major order of the
// source's shape, bit for bit. Word is an unsigned integer of the element's
// size, so no value is ever converted.
template <typename Word>
void gather_contiguous(const Tensor& src, Word* dst) {
    const uint64_t n = src.numel();
    if (n == 0) return;
    const Word* base = src.data<Word>();
    const Layout layout = compact_layout(src.shape(), src.strides());
    const size_t ndim = layout.shape.size();
    if (ndim == 0) {
        dst[0] = base[0];
        return;
    }
    const int64_t inner = layout.shape[ndim - 1];
    const int64_t inner_stride = layout.strides[ndim - 1];
    const uint64_t rows = n / static_cast<uint64_t>(inner);
    // Odometer over every dimension but the last; the last is a strided run.
    std::vector<int64_t> coords(ndim - 1, 0);
    int64_t row_offset = 0;
    for (uint64_t r = 0; r < rows; ++r) {
        const Word* row = base + row_offset;
        for (int64_t j = 0; j < inner; ++j) dst[j] = row[j * inner_stride];
        dst += inner;
        for (size_t k = ndim - 1; k-- > 0;) {
            row_offset += layout.strides[k];
            if (++coords[k] < layout.shape[k]) break;
            row_offset -= layout.strides[k] * layout.shape[k];
            coords[k] = 0;
        }
    }
}

}  // namespace

bool Tensor::is_contiguous() const { return check_contiguous(shape(), strides()); }

Tensor ensure_contiguous(const Tensor& t) {
    if (t.is_contiguous()) return t;
    Tensor res = empty(t.shape(), t.dtype());
    switch (t.element_size()) {
        case 1: gather_contiguous(t, res.data<uint8_t>()); break;
        case 4: gather_contiguous(t, res.data<uint32_t>()); break;
        case 8: gather_contiguous(t, res.data<uint64_t>()); break;
        default: break;  // a type outside the five has no elements to copy
    }
    return res;
}

Tensor Tensor::contiguous() const { return ensure_contiguous(*this); }

Tensor Tensor::clone() const {
    Tensor res = empty(shape(), dtype());
    const Tensor c = ensure_contiguous(*this);
    const uint64_t nbytes = numel() * element_size();
    if (nbytes > 0) std::memcpy(res.data_ptr(), c.data_ptr(), nbytes);
    return res;
}

double Tensor::item() const {
    if (numel() != 1) throw std::runtime_error("item() can only be called for 1-element tensors");
    return get_value(ensure_contiguous(*this), 0);
}

Tensor Tensor::to(const Device& device) const {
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
