#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "creation.h"
#include "dims.h"
#include "element.h"
#include "parallel.h"
#include "sum_kernels.h"
#include "tensor.h"

namespace tavro {

namespace {

// Sums, means and variances of bool tensors count in int64; every other type
// reduces into itself.
template <typename In>
using SumType = std::conditional_t<std::is_same_v<In, uint8_t>, int64_t, In>;

DType sum_dtype(DType dtype) { return dtype == DType::Bool ? DType::Int64 : dtype; }

// ---------------------------------------------------------------------------
// Whole-tensor sum: in double. The input is cut into blocks of a fixed size
// whose partial sums are added in block order, so the result does not depend
// on the size of the thread team.

constexpr int64_t kSumBlock = 8192;

template <typename T>
double block_sum(const T* x, int64_t begin, int64_t end) {
    if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
        return sum_in_lanes(x + begin, end - begin);
    } else {
        // Independent lanes keep the adds out of one long dependency chain
        // and let the compiler vectorise them.
        constexpr int kLanes = 8;
        double lane[kLanes] = {};
        int64_t i = begin;
        for (; i + kLanes <= end; i += kLanes) {
            for (int l = 0; l < kLanes; ++l) lane[l] += load(x, i + l);
        }
        for (; i < end; ++i) lane[0] += load(x, i);
        double total = 0.0;
        for (double v : lane) total += v;
        return total;
    }
}

template <typename T>
double sum_all(const T* x, int64_t n) {
    const int64_t blocks = n / kSumBlock + (n % kSumBlock != 0);
    std::vector<double> partial(static_cast<size_t>(blocks), 0.0);
    parallel_for(
        blocks,
        [&](int64_t first, int64_t last) {
            for (int64_t b = first; b < last; ++b) {
                const int64_t begin = b * kSumBlock;
                partial[b] = block_sum(x, begin, begin + std::min(kSumBlock, n - begin));
            }
        },
        std::max<int64_t>(1, kParallelGrain / kSumBlock));
    double total = 0.0;
    for (double p : partial) total += p;
    return total;
}

// ---------------------------------------------------------------------------
// Sum along one dimension: each output element accumulates in its own
// element type, starting from zero and adding the inputs along the dimension
// in ascending order. That order is fixed per element; which elements are
// worked on together, and by which thread, is free.

// The value an input element adds to an Out accumulator: the element read as
// a double and converted to Out. Where that round trip is the identity the
// element is used as it is (a float32, float64 or int32 survives the trip to
// double and back unchanged, and a bool byte is 0 or 1); an int64 beyond 2^53
// may not, so only such a one takes the trip.
template <typename Out, typename In>
inline Out addend(In x) {
    if constexpr (std::is_same_v<In, Out> && !std::is_same_v<In, int64_t>) {
        return x;
    } else if constexpr (std::is_same_v<In, uint8_t>) {
        return static_cast<Out>(x);
    } else if constexpr (std::is_same_v<In, int64_t> && std::is_same_v<Out, int64_t>) {
        constexpr int64_t exact = int64_t{1} << 53;
        return (x >= -exact && x <= exact) ? x : element_cast<Out>(load(&x, 0));
    } else {
        return element_cast<Out>(load(&x, 0));
    }
}

// Integer totals wrap around modulo 2^bits; adding in the unsigned type keeps
// that defined.
template <typename Out>
inline Out accumulate(Out acc, Out v) {
    if constexpr (std::is_integral_v<Out>) {
        using U = std::make_unsigned_t<Out>;
        return static_cast<Out>(static_cast<U>(acc) + static_cast<U>(v));
    } else {
        return acc + v;
    }
}

// The input seen as [outer, len, inner], reduced over len.
struct DimLayout {
    int64_t outer;
    int64_t len;
    int64_t inner;
};

// Outputs [first, last) when the reduced dimension is not the last: for each
// output row, the input rows along the dimension are added one after another
// into the row segment, so the innermost loop runs over neighbouring elements.
template <typename In, typename Out>
void sum_strided(const In* __restrict in, Out* __restrict out, const DimLayout& d, int64_t first,
                 int64_t last) {
    for (int64_t o = first / d.inner; o * d.inner < last; ++o) {
        const int64_t j0 = std::max(first, o * d.inner) - o * d.inner;
        const int64_t j1 = std::min(last, (o + 1) * d.inner) - o * d.inner;
        Out* __restrict dst = out + o * d.inner;
        const In* block = in + o * d.len * d.inner;
        // Four rows per pass: four streams in flight and a quarter of the
        // loads and stores of dst, with each element's additions still in
        // ascending order.
        int64_t k = 0;
        for (; k + 4 <= d.len; k += 4) {
            const In* __restrict r0 = block + k * d.inner;
            const In* __restrict r1 = r0 + d.inner;
            const In* __restrict r2 = r1 + d.inner;
            const In* __restrict r3 = r2 + d.inner;
            for (int64_t j = j0; j < j1; ++j) {
                Out acc = accumulate(dst[j], addend<Out>(r0[j]));
                acc = accumulate(acc, addend<Out>(r1[j]));
                acc = accumulate(acc, addend<Out>(r2[j]));
                dst[j] = accumulate(acc, addend<Out>(r3[j]));
            }
        }
        for (; k < d.len; ++k) {
            const In* __restrict row = block + k * d.inner;
            for (int64_t j = j0; j < j1; ++j) dst[j] = accumulate(dst[j], addend<Out>(row[j]));
        }
    }
}

// One row's integer total. Integer totals wrap around modulo 2^bits, where
// every grouping of the additions gives the same bits as adding in ascending
// order; so the compiler may keep the row in vector lanes. An int64 element
// beyond 2^53 adds what its trip through double gives (addend): a first pass
// adds the elements as they are and notes whether any lies that far out, and
// only then is the row added again, element by element.
template <typename Out, typename In>
Out integer_row_sum(const In* __restrict row, int64_t len) {
    using U = std::make_unsigned_t<Out>;
    U total = 0;
    if constexpr (std::is_same_v<In, int64_t>) {
        U far = 0;  // non-zero once an element lies outside [-2^53, 2^53)
        for (int64_t k = 0; k < len; ++k) {
            const U x = static_cast<U>(row[k]);
            total += x;
            far |= (x + (U{1} << 53)) >> 54;
        }
        if (far == 0) return static_cast<Out>(total);
        total = 0;
    }
    for (int64_t k = 0; k < len; ++k) total += static_cast<U>(addend<Out>(row[k]));
    return static_cast<Out>(total);
}

// Outputs [first, last) when the reduced dimension is the last: each output
// sums one contiguous row.
template <typename In, typename Out>
void sum_rows(const In* __restrict in, Out* __restrict out, int64_t len, int64_t first,
              int64_t last) {
    if constexpr (std::is_floating_point_v<In>) {
        first = sum_rows_in_groups(in, out, len, first, last);
        for (int64_t o = first; o < last; ++o) {
            Out acc{};
            const In* row = in + o * len;
            for (int64_t k = 0; k < len; ++k) acc = accumulate(acc, addend<Out>(row[k]));
            out[o] = acc;
        }
    } else {
        for (int64_t o = first; o < last; ++o) out[o] = integer_row_sum<Out>(in + o * len, len);
    }
}

template <typename In>
void sum_along(const In* in, SumType<In>* out, const DimLayout& d) {
    using Out = SumType<In>;
    const int64_t outputs = d.outer * d.inner;
    const int64_t grain = std::max<int64_t>(1, kParallelGrain / d.len);
    parallel_for(
        outputs,
        [&](int64_t first, int64_t last) {
            if (d.inner == 1) {
                sum_rows<In, Out>(in, out, d.len, first, last);
            } else {
                sum_strided<In, Out>(in, out, d, first, last);
            }
        },
        grain);
}

// ---------------------------------------------------------------------------
// Sequential scans.

// The running extreme starts at element 0 and is replaced only by a value
// that compares strictly better, so a NaN at index 0 stays and any other NaN
// is passed over.
template <typename T, typename Better>
double scan_extreme(const T* x, int64_t n, Better better) {
    double best = load(x, 0);
    for (int64_t i = 1; i < n; ++i) {
        const double v = load(x, i);
        if (better(v, best)) best = v;
    }
    return best;
}

Tensor scalar_result(DType dtype, double value) {
    Tensor res = empty({}, dtype);
    set_value(res, 0, value);
    return res;
}

}  // namespace

Tensor Tensor::sum() const {
    const Tensor self_c = ensure_contiguous(*this);
    const int64_t n = static_cast<int64_t>(self_c.numel());
    // A type outside the five sums to 0.0.
    const double total = visit_element_type(dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        return sum_all(self_c.data<T>(), n);
    });
    return scalar_result(sum_dtype(dtype()), total);
}

Tensor Tensor::sum(int64_t dim, bool keepdim) const {
    const int64_t r = static_cast<int64_t>(ndim());
    dim = static_cast<int64_t>(wrap_dim(dim, ndim()));

    Shape out_shape;
    for (int64_t i = 0; i < r; ++i) {
        if (i != dim) {
            out_shape.push_back(size(i));
        } else if (keepdim) {
            out_shape.push_back(1);
        }
    }
    Tensor res = zeros(out_shape, sum_dtype(dtype()));
    const Tensor self_c = ensure_contiguous(*this);
    if (self_c.numel() == 0) return res;  // nothing to add; and no size is 0 below

    DimLayout d{1, size(dim), 1};
    for (int64_t i = 0; i < dim; ++i) d.outer *= size(i);
    for (int64_t i = dim + 1; i < r; ++i) d.inner *= size(i);
    visit_element_type(dtype(), [&](auto tag) {
        using In = typename decltype(tag)::type;
        sum_along(self_c.data<In>(), res.data<SumType<In>>(), d);
    });
    return res;
}

// The mean, variance and standard deviation are built from the sum and the
// element-wise operations, so every intermediate is stored in its own element
// type: an integer tensor subtracts its truncated mean and gets a truncated
// quotient, a float32 tensor rounds its differences and squares to single
// precision.

Tensor Tensor::mean() const { return sum().div(static_cast<double>(numel())); }

Tensor Tensor::mean(int64_t dim, bool keepdim) const {
    const Tensor s = sum(dim, keepdim);  // rejects a bad dim first
    return s.div(static_cast<double>(size(wrap_dim(dim, ndim()))));
}

Tensor Tensor::var(bool unbiased) const {
    const Tensor m = mean();
    const Tensor diff = sub(m.item());
    const Tensor sq = diff.mul(diff);
    const Tensor s = sq.sum();
    // The count is unsigned: an empty tensor's unbiased divisor wraps to
    // 2^64 - 1 and leaves its zero sum at zero. Only a zero divisor needs
    // replacing.
    const uint64_t count = unbiased ? numel() - 1 : numel();
    double divisor = static_cast<double>(count);
    if (!(divisor > 0.0)) divisor = 1.0;
    return s.div(divisor);
}

Tensor Tensor::std(bool unbiased) const { return var(unbiased).sqrt(); }

namespace {

// max and min: scan_extreme over the contiguous elements, which an empty
// tensor does not have.
template <typename Replaces>
Tensor extreme(const Tensor& t, const char* empty_message, Replaces replaces) {
    const Tensor self_c = ensure_contiguous(t);
    const int64_t n = static_cast<int64_t>(self_c.numel());
    if (n == 0) throw std::runtime_error(empty_message);
    const double best = visit_dtype(t.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        return scan_extreme(self_c.data<T>(), n, replaces);
    });
    return scalar_result(t.dtype(), best);
}

}  // namespace

Tensor Tensor::max() const {
    return extreme(*this, "cannot perform max on empty tensor",
                   [](double v, double best) { return best < v; });
}

Tensor Tensor::min() const {
    return extreme(*this, "cannot perform min on empty tensor",
                   [](double v, double best) { return v < best; });
}

Tensor Tensor::prod() const {
    const Tensor self_c = ensure_contiguous(*this);
    const int64_t n = static_cast<int64_t>(self_c.numel());
    const double product = visit_dtype(dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T* x = self_c.data<T>();
        double p = 1.0;
        for (int64_t i = 0; i < n; ++i) p *= load(x, i);
        return p;
    });
    return scalar_result(dtype(), product);
}

namespace {

// Whether some element, read as a double, matches; stops at the first.
template <typename Matches>
bool some_element(const Tensor& t, Matches matches) {
    const Tensor self_c = ensure_contiguous(t);
    const int64_t n = static_cast<int64_t>(self_c.numel());
    return visit_dtype(t.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T* x = self_c.data<T>();
        for (int64_t i = 0; i < n; ++i) {
            if (matches(load(x, i))) return true;
        }
        return false;
    });
}

}  // namespace

Tensor Tensor::all() const {
    // -0.0 is zero; NaN is not.
    const bool has_zero = some_element(*this, [](double v) { return v == 0.0; });
    return scalar_result(DType::Bool, has_zero ? 0.0 : 1.0);
}

Tensor Tensor::any() const {
    // NaN counts as non-zero.
    const bool has_non_zero = some_element(*this, [](double v) { return v != 0.0; });
    return scalar_result(DType::Bool, has_non_zero ? 1.0 : 0.0);
}

}  // namespace tavro
