#include "indexing.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "creation.h"
#include "element.h"
#include "layout.h"

namespace tavro {

namespace {

// Whether the `count` positions start, start + step, ... are distinct and lie
// in [0, n). They run one way, so the first and the last decide; distinct
// positions keep a selection no larger than its tensor.
bool positions_fit(int64_t start, int64_t step, int64_t count, int64_t n) {
    if (count == 0) return true;
    if (count < 0 || start < 0 || start >= n) return false;
    if (count == 1) return true;
    int64_t last = 0;
    if (step == 0 || __builtin_mul_overflow(count - 1, step, &last) ||
        __builtin_add_overflow(start, last, &last)) {
        return false;
    }
    return last >= 0 && last < n;
}

}  // namespace

Selection::Selection(const Tensor& source) : source_(source), has_elements_(source.numel() > 0) {}

void Selection::index(int64_t i) {
    if (done()) throw std::out_of_range("too many indices for tensor");
    const int64_t n = next_size();
    if (i < 0) i += n;
    if (i < 0 || i >= n) throw std::out_of_range("index out of range");
    if (has_elements_) first_ += i * source_.stride(next_dim_);
    ++next_dim_;
}

void Selection::range(int64_t start, int64_t step, int64_t count) {
    if (done()) throw std::out_of_range("too many indices for tensor");
    if (!positions_fit(start, step, count, next_size())) {
        throw std::out_of_range("index out of range");
    }
    const int64_t stride = has_elements_ ? source_.stride(next_dim_) : 0;
    if (count > 0) first_ += start * stride;
    // With two positions or more, |step| < n, so the product stays within the
    // tensor's extent; a single position needs no stride (huge steps are legal).
    range_sizes_.push_back(count);
    range_strides_.push_back(count > 1 ? step * stride : 0);
    ++next_dim_;
}

Shape Selection::shape() const {
    Shape out = range_sizes_;
    out.insert(out.end(), source_.shape().begin() + static_cast<std::ptrdiff_t>(next_dim_),
               source_.shape().end());
    return out;
}

int64_t Selection::numel() const {
    if (!has_elements_) return 0;
    int64_t n = 1;  // at most the source's count
    for (int64_t size : range_sizes_) n *= size;
    for (uint64_t d = next_dim_; d < source_.ndim(); ++d) n *= source_.size(d);
    return n;
}

Shape Selection::strides() const {
    Shape out = range_strides_;
    out.insert(out.end(), source_.strides().begin() + static_cast<std::ptrdiff_t>(next_dim_),
               source_.strides().end());
    return out;
}

Tensor Selection::copy() const {
    Tensor res = empty(shape(), source_.dtype());
    if (numel() == 0) return res;
    const Layout layout = compact_layout(shape(), strides());
    visit_words(res.dtype(), [&](auto tag) {
        using W = typename decltype(tag)::type;
        const W* base = static_cast<const W*>(source_.data_ptr()) + first_;
        W* out = res.data<W>();
        for_each_run(layout, [&](int64_t offset, int64_t length, int64_t stride, int64_t) {
            const W* in = base + offset;
            if (stride == 1) {
                std::memcpy(out, in, static_cast<size_t>(length) * sizeof(W));
            } else {
                for (int64_t j = 0; j < length; ++j) out[j] = in[j * stride];
            }
            out += length;
        });
    });
    return res;
}

void Selection::fill(double value) const {
    if (numel() == 0) return;
    const Layout layout = compact_layout(shape(), strides());
    visit_dtype(source_.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (!std::is_same_v<T, NoElement>) {
            const T element = element_cast<T>(value);
            T* base = source_.data<T>() + first_;
            for_each_run(layout, [&](int64_t offset, int64_t length, int64_t stride, int64_t) {
                T* out = base + offset;
                if (stride == 1) {
                    std::fill_n(out, length, element);
                } else {
                    for (int64_t j = 0; j < length; ++j) out[j * stride] = element;
                }
            });
        }
    });
}

void Selection::assign(const Tensor& values) const {
    const int64_t count = numel();
    if (values.numel() < static_cast<uint64_t>(count)) {
        throw std::runtime_error("value tensor has fewer elements than the selection");
    }
    if (count == 0) return;
    // A fresh copy when the value needs converting or may overlap the
    // selection; the contiguous form of a strided value is already fresh.
    Tensor src = values.contiguous();
    if (src.dtype() != source_.dtype() || src.storage() == source_.storage()) {
        src = converted_copy(src, {count}, source_.dtype());
    }
    const Layout layout = compact_layout(shape(), strides());
    visit_words(source_.dtype(), [&](auto tag) {
        using W = typename decltype(tag)::type;
        W* base = static_cast<W*>(source_.data_ptr()) + first_;
        const W* in = src.data<W>();
        for_each_run(layout, [&](int64_t offset, int64_t length, int64_t stride, int64_t) {
            W* out = base + offset;
            if (stride == 1) {
                std::memcpy(out, in, static_cast<size_t>(length) * sizeof(W));
            } else {
                for (int64_t j = 0; j < length; ++j) out[j * stride] = in[j];
            }
            in += length;
        });
    });
}

}  // namespace tavro
