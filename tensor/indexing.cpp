#include "indexing.h"

#include <stdexcept>

#include "creation.h"
#include "strided_copy.h"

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

StridedElements Selection::elements() const {
    return elements_of(source_, first_, shape(), strides());
}

Tensor Selection::copy() const {
    Tensor res = empty(shape(), source_.dtype());
    gather_elements(elements(), res.data_ptr(), res.dtype());
    return res;
}

void Selection::fill(double value) const { fill_elements(elements(), value); }

void Selection::assign(const Tensor& values) const {
    const int64_t count = numel();
    if (values.numel() < static_cast<uint64_t>(count)) {
        throw std::runtime_error("value tensor has fewer elements than the selection");
    }
    if (count == 0) return;
    // Values that may overlap the selection are read from a fresh copy; the
    // contiguous form of a strided value is already fresh.
    Tensor src = values.contiguous();
    if (src.storage() == source_.storage()) src = converted_copy(src, {count}, src.dtype());
    scatter_elements(src.data_ptr(), src.dtype(), elements());
}

}  // namespace tavro
