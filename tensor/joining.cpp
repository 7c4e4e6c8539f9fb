#include "joining.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "creation.h"
#include "dims.h"
#include "element.h"
#include "parallel.h"
#include "strided_copy.h"

namespace tavro {

namespace {

// Product of shape[begin, end). Only called for shapes with elements, whose
// every partial product is at most their element count.
int64_t span(const Shape& shape, uint64_t begin, uint64_t end) {
    int64_t product = 1;
    for (uint64_t i = begin; i < end; ++i) product *= shape[i];
    return product;
}

}  // namespace

Tensor cat(const std::vector<Tensor>& tensors, int64_t dim) {
    if (tensors.empty()) throw std::runtime_error("cat expects a non-empty list of tensors");
    const Tensor& first = tensors.front();
    const uint64_t rank = first.ndim();
    const uint64_t d = wrap_dim(dim, rank);

    Shape out_shape = first.shape();
    int64_t total = 0;
    for (const Tensor& t : tensors) {
        if (t.ndim() != rank) {
            throw std::runtime_error("All tensors must have the same number of dimensions");
        }
        for (uint64_t i = 0; i < rank; ++i) {
            if (i != d && t.size(i) != out_shape[i]) {
                throw std::runtime_error("Sizes of tensors must match except in cat dimension");
            }
        }
        // Beyond a signed 64-bit size no result could be made.
        if (__builtin_add_overflow(total, t.size(d), &total)) throw std::bad_alloc();
    }
    out_shape[d] = total;
    Tensor res = empty(out_shape, first.dtype());
    if (res.numel() == 0 || res.element_size() == 0) return res;

    const int64_t outer = span(out_shape, 0, d);
    const int64_t inner = span(out_shape, d + 1, rank);
    int64_t p = 0;
    for (const Tensor& t : tensors) {
        const int64_t k = t.size(d);
        if (k == 0) continue;
        // Its place in res: `outer` rows of k * inner elements, one in every
        // total * inner, from flat index p * inner.
        const Tensor t_c = t.contiguous();
        scatter_elements(t_c.data_ptr(), t_c.dtype(),
                         elements_of(res, p * inner, {outer, k * inner}, {total * inner, 1}));
        p += k;
    }
    return res;
}

Tensor stack(const std::vector<Tensor>& tensors, int64_t dim) {
    if (tensors.empty()) throw std::runtime_error("stack expects a non-empty list of tensors");
    std::vector<Tensor> unsqueezed;
    unsqueezed.reserve(tensors.size());
    for (const Tensor& t : tensors) unsqueezed.push_back(t.unsqueeze(dim));
    return cat(unsqueezed, dim);
}

std::vector<Tensor> split(const Tensor& tensor, uint64_t split_size, int64_t dim) {
    const uint64_t rank = tensor.ndim();
    const uint64_t d = wrap_dim(dim, rank);
    const int64_t s = tensor.size(d);
    std::vector<Tensor> result;
    if (s == 0) return result;
    // The pieces advance by split_size, so 0 would never reach the end.
    if (split_size == 0) {
        throw std::invalid_argument("split expects split_size > 0 for a non-empty dimension");
    }

    const Tensor t_c = tensor.contiguous();
    const bool has_elements = t_c.numel() > 0 && t_c.element_size() > 0;
    const int64_t outer = has_elements ? span(t_c.shape(), 0, d) : 0;
    const int64_t inner = has_elements ? span(t_c.shape(), d + 1, rank) : 0;
    const uint64_t pieces = (static_cast<uint64_t>(s) - 1) / split_size + 1;
    // Each piece is a tensor with its own record and storage: a few hundred
    // bytes even when it holds no element.
    constexpr double piece_bytes = sizeof(Tensor) + sizeof(TensorImpl) + sizeof(Storage) + 128;
    check_fits_in_memory(static_cast<double>(pieces), piece_bytes);
    result.reserve(static_cast<size_t>(pieces));
    Shape chunk_shape = t_c.shape();
    for (int64_t q = 0; q < s;) {
        const int64_t len =
            static_cast<int64_t>(std::min<uint64_t>(split_size, static_cast<uint64_t>(s - q)));
        chunk_shape[d] = len;
        Tensor chunk_tensor = empty(chunk_shape, t_c.dtype());
        if (has_elements) {
            // Its place in t_c: `outer` rows of len * inner elements, one in
            // every s * inner, from flat index q * inner.
            gather_elements(elements_of(t_c, q * inner, {outer, len * inner}, {s * inner, 1}),
                            chunk_tensor.data_ptr(), chunk_tensor.dtype());
        }
        result.push_back(std::move(chunk_tensor));
        q += len;
    }
    return result;
}

std::vector<Tensor> chunk(const Tensor& tensor, uint64_t chunks, int64_t dim) {
    if (chunks == 0) throw std::invalid_argument("chunk expects number of chunks > 0");
    const uint64_t s = static_cast<uint64_t>(tensor.size(wrap_dim(dim, tensor.ndim())));
    // The ceiling of s / chunks without forming s + chunks - 1.
    const uint64_t piece = s == 0 ? 0 : (s - 1) / chunks + 1;
    return split(tensor, piece, dim);
}

Tensor where(const Tensor& condition, const Tensor& input, const Tensor& other) {
    if (condition.shape() != input.shape() || other.shape() != input.shape()) {
        throw std::runtime_error("shapes of condition, input, and other must match");
    }
    const Tensor cond_c = condition.contiguous();
    const Tensor in_c = input.contiguous();
    // Storing a value converted to the result type once more leaves it
    // unchanged, so converting `other` up front gives the same bits as
    // converting each picked element, with one element type fewer to switch on.
    Tensor oth_c = other.contiguous();
    if (oth_c.dtype() != in_c.dtype()) oth_c = converted_copy(oth_c, oth_c.shape(), in_c.dtype());
    Tensor res = empty(input.shape(), input.dtype());

    const int64_t n = static_cast<int64_t>(res.numel());
    visit_dtype(cond_c.dtype(), [&](auto cond_tag) {
        using C = typename decltype(cond_tag)::type;
        visit_element_type(res.dtype(), [&](auto tag) {
            using T = typename decltype(tag)::type;
            const C* cond = cond_c.data<C>();
            const T* picked = in_c.data<T>();
            const T* fallback = oth_c.data<T>();
            T* out = res.data<T>();
            parallel_for(n, [&](int64_t begin, int64_t end) {
                for (int64_t i = begin; i < end; ++i) {
                    // NaN compares unequal to 0, so it picks input.
                    store(out, i, load(load(cond, i) != 0.0 ? picked : fallback, i));
                }
            });
        });
    });
    return res;
}

}  // namespace tavro
