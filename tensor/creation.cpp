#include "creation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "element.h"
#include "strided_copy.h"

namespace tavro {

namespace {

// Byte count of a shape, or std::bad_alloc when it has a negative size or its
// element or byte count does not fit 64 bits.
uint64_t checked_nbytes(const Shape& shape, DType dtype) {
    uint64_t count = 1;
    bool overflow = false;
    for (int64_t size : shape) {
        if (size < 0) throw std::bad_alloc();
        // A later 0 makes the count 0, but the shape itself is still unusable.
        if (__builtin_mul_overflow(count, static_cast<uint64_t>(size), &count)) overflow = true;
    }
    uint64_t nbytes = 0;
    if (overflow || count > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
        __builtin_mul_overflow(count, dtype_size(dtype), &nbytes)) {
        throw std::bad_alloc();
    }
    return nbytes;
}

}  // namespace

Tensor empty(const Shape& shape, DType dtype) {
    const uint64_t nbytes = checked_nbytes(shape, dtype);
    auto storage = std::make_shared<Storage>(nbytes, std::make_shared<CPUAllocator>());
    return Tensor(std::make_shared<TensorImpl>(std::move(storage), shape, dtype, DeviceType::CPU));
}

Tensor zeros(const Shape& shape, DType dtype) {
    Tensor t = empty(shape, dtype);
    const uint64_t len = t.numel() * t.element_size();
    if (len > 0 && t.data_ptr() != nullptr) std::memset(t.data_ptr(), 0, len);
    return t;
}

Tensor ones(const Shape& shape, DType dtype) { return full(shape, 1.0, dtype); }

Tensor full(const Shape& shape, double value, DType dtype) {
    Tensor t = empty(shape, dtype);
    t.fill(value);
    return t;
}

void Tensor::fill(double value) { fill_elements(elements_of(*this), value); }

Tensor eye(uint64_t n, uint64_t m, DType dtype) {
    Tensor t = zeros({static_cast<int64_t>(n), static_cast<int64_t>(m)}, dtype);
    const uint64_t k = std::min(n, m);
    for (uint64_t i = 0; i < k; ++i) set_value(t, i * m + i, 1.0);
    return t;
}

namespace {

// The values of arange by repeated addition. A range that could never end (an
// infinite bound the running value cannot reach, a step too small to move it)
// or that cannot fit in memory throws std::bad_alloc at once instead of
// growing without end.
std::vector<double> arange_values(double start, double end, double step) {
    std::vector<double> values;
    const bool ascending = step > 0;
    const bool descending = step < 0;
    if (!ascending && !descending) {  // NaN step: at most the start itself
        if (start > end) values.push_back(start);
        return values;
    }
    if (ascending ? !(end > start) : !(start > end)) return values;

    // An infinite end is reached once the running value overflows, which a
    // step large enough does after a few values; an infinite step leaves the
    // start after one. Finite bounds further apart than the largest double
    // are still a short range for a step as large as theirs.
    const double last = std::isinf(end) ? std::copysign(std::numeric_limits<double>::max(), end)
                                        : end;
    const double distance = last - start;
    const double estimate = std::isinf(step)     ? 1.0
                            : std::isinf(distance) && std::isfinite(start)
                                ? last / step - start / step
                                : distance / step;
    check_fits_in_memory(estimate, sizeof(double));  // also an infinite estimate
    values.reserve(static_cast<size_t>(estimate) + 1);

    for (double v = start; ascending ? end > v : v > end;) {
        values.push_back(v);
        const double next = v + step;
        if (next == v) throw std::bad_alloc();
        v = next;
    }
    return values;
}

}  // namespace

Tensor arange(double start, double end, double step, DType dtype) {
    if (step == 0.0) throw std::invalid_argument("step must be non-zero");
    const std::vector<double> values = arange_values(start, end, step);
    Tensor t = empty({static_cast<int64_t>(values.size())}, dtype);
    visit_dtype(dtype, [&](auto tag) {
        using T = typename decltype(tag)::type;
        T* out = t.data<T>();
        for (size_t i = 0; i < values.size(); ++i) store(out, static_cast<int64_t>(i), values[i]);
    });
    return t;
}

Tensor linspace(double start, double end, uint64_t steps, DType dtype) {
    if (steps == 0) throw std::invalid_argument("number of steps must be greater than 0");
    Tensor t = empty({static_cast<int64_t>(steps)}, dtype);
    const double step = steps >= 2 ? (end - start) / static_cast<double>(steps - 1) : 0.0;
    visit_dtype(dtype, [&](auto tag) {
        using T = typename decltype(tag)::type;
        T* out = t.data<T>();
        for (uint64_t i = 0; i < steps; ++i) {
            store(out, static_cast<int64_t>(i), start + static_cast<double>(i) * step);
        }
        // The floating-point types end exactly at end; the others keep the
        // computed last value.
        if constexpr (std::is_floating_point_v<T>) {
            if (steps > 1) store(out, static_cast<int64_t>(steps - 1), end);
        }
    });
    return t;
}

Tensor empty_like(const Tensor& input, DType dtype) { return empty(input.shape(), dtype); }
Tensor zeros_like(const Tensor& input, DType dtype) { return zeros(input.shape(), dtype); }
Tensor ones_like(const Tensor& input, DType dtype) { return ones(input.shape(), dtype); }
Tensor full_like(const Tensor& input, double value, DType dtype) {
    return full(input.shape(), value, dtype);
}

}  // namespace tavro
