#include "tensor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "creation.h"
#include "element.h"
#include "layout.h"
#include "parallel.h"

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

// Side of the square tiles a strided copy is cut into: a tile of the source
// and its place in the result both stay in the first-level cache, whichever
// of the two is read across its rows.
constexpr int64_t kCopyTile = 64;

// Rows [r0, r1) of a rows x cols plane: dst[r * cols + c] = src[r * row_stride
// + c * col_stride], a tile at a time, walking each tile along the smaller
// source stride.
template <typename Word>
void copy_plane_rows(const Word* src, Word* dst, int64_t r0, int64_t r1, int64_t cols,
                     int64_t row_stride, int64_t col_stride) {
    const bool down_columns = std::abs(row_stride) < std::abs(col_stride);
    for (int64_t c0 = 0; c0 < cols; c0 += kCopyTile) {
        const int64_t c1 = std::min(cols, c0 + kCopyTile);
        if (down_columns) {
            for (int64_t c = c0; c < c1; ++c) {
                for (int64_t r = r0; r < r1; ++r) dst[r * cols + c] = src[r * row_stride + c * col_stride];
            }
        } else {
            for (int64_t r = r0; r < r1; ++r) {
                for (int64_t c = c0; c < c1; ++c) dst[r * cols + c] = src[r * row_stride + c * col_stride];
            }
        }
    }
}

// Copies the elements of a strided source into dst in row-major order of the
// source's shape, bit for bit. Word is an unsigned integer of the element's
// size, so no value is ever converted. The source is seen as planes of its
// last two dimensions; bands of kCopyTile rows of a plane are spread over the
// thread team, each written by one thread, so any team gives the same bytes.
template <typename Word>
void gather_contiguous(const Tensor& src, Word* dst) {
    const uint64_t n = src.numel();
    if (n == 0) return;
    const Word* base = src.data<Word>();
    Layout layout = compact_layout(src.shape(), src.strides());
    if (layout.shape.empty()) {
        dst[0] = base[0];
        return;
    }
    if (layout.shape.size() == 1) {  // a single strided run: one row of a plane
        layout.shape.insert(layout.shape.begin(), 1);
        layout.strides.insert(layout.strides.begin(), 0);
    }
    const size_t ndim = layout.shape.size();
    const int64_t rows = layout.shape[ndim - 2];
    const int64_t cols = layout.shape[ndim - 1];
    const int64_t row_stride = layout.strides[ndim - 2];
    const int64_t col_stride = layout.strides[ndim - 1];
    const int64_t plane = rows * cols;
    const int64_t bands = (rows + kCopyTile - 1) / kCopyTile;
    const int64_t units = static_cast<int64_t>(n) / plane * bands;
    parallel_for(
        units,
        [&](int64_t first, int64_t last) {
            for (int64_t u = first; u < last; ++u) {
                const int64_t p = u / bands;
                const int64_t r0 = u % bands * kCopyTile;
                // Offset of plane p: its index spelled out over the outer
                // dimensions, the last of them fastest.
                int64_t offset = 0;
                for (size_t k = ndim - 2, rest = static_cast<size_t>(p); k-- > 0;) {
                    const auto size = static_cast<size_t>(layout.shape[k]);
                    offset += static_cast<int64_t>(rest % size) * layout.strides[k];
                    rest /= size;
                }
                copy_plane_rows(base + offset, dst + p * plane, r0, std::min(rows, r0 + kCopyTile),
                                cols, row_stride, col_stride);
            }
        },
        std::max<int64_t>(1, kParallelGrain / (kCopyTile * cols)));
}

}  // namespace

bool Tensor::is_contiguous() const { return check_contiguous(shape(), strides()); }

Tensor ensure_contiguous(const Tensor& t) {
    if (t.is_contiguous()) return t;
    Tensor res = empty(t.shape(), t.dtype());
    visit_words(t.dtype(), [&](auto tag) {
        using W = typename decltype(tag)::type;
        gather_contiguous(t, res.data<W>());
    });
    return res;
}

Tensor converted_copy(const Tensor& src, const Shape& shape, DType dtype) {
    Tensor res = empty(shape, dtype);
    if (src.dtype() == dtype) {
        const uint64_t nbytes = res.numel() * res.element_size();
        if (nbytes > 0) std::memcpy(res.data_ptr(), src.data_ptr(), nbytes);
        return res;
    }
    visit_dtype(src.dtype(), [&](auto src_tag) {
        using S = typename decltype(src_tag)::type;
        visit_dtype(dtype, [&](auto dst_tag) {
            using D = typename decltype(dst_tag)::type;
            const S* from = src.data<S>();
            D* to = res.data<D>();
            parallel_for(static_cast<int64_t>(res.numel()), [&](int64_t begin, int64_t end) {
                for (int64_t i = begin; i < end; ++i) store(to, i, load(from, i));
            });
        });
    });
    return res;
}

Tensor Tensor::contiguous() const { return ensure_contiguous(*this); }

// A strided tensor's contiguous form is already a copy of its own.
Tensor Tensor::clone() const {
    return is_contiguous() ? converted_copy(*this, shape(), dtype()) : ensure_contiguous(*this);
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
