#include "strided_copy.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "element.h"
#include "parallel.h"

namespace tavro {

namespace {

// Compacts shape and strides into out, which starts with no dimension. Only
// for layouts with elements: every product formed then stays within the
// tensor's extent.
void compact_layout(const Shape& shape, const Shape& strides, Layout& out) {
    for (size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 1) continue;
        if (out.ndim > 0 && out.strides[out.ndim - 1] == strides[i] * shape[i]) {
            out.shape[out.ndim - 1] *= shape[i];
            out.strides[out.ndim - 1] = strides[i];
        } else {
            // Only a record whose sizes claim 2^63 elements or more gets here
            // (none fits in memory).
            if (out.ndim == Layout::kMaxDims) throw std::bad_alloc();
            out.shape[out.ndim] = shape[i];
            out.strides[out.ndim] = strides[i];
            ++out.ndim;
        }
    }
}

// Side of the square tiles a walk is cut into: a tile of the strided side and
// its place in the contiguous buffer both stay in the first-level cache,
// whichever of the two is walked across its rows.
constexpr int64_t kCopyTile = 64;

// Longest piece of a row in one unit of work, so that the team can share even
// a single long row.
constexpr int64_t kUnitColumns = 64 * kCopyTile;

// Calls run(s, s_step, f, f_step, length) for runs of elements that together
// cover every element once: element j of a run is element s + j * s_step of
// the strided side and element f + j * f_step of the contiguous buffer.
//
// The strided side is seen as planes of its last two compacted dimensions,
// cut into units of up to kCopyTile rows and kUnitColumns columns, which are
// spread over the thread team. A unit is walked along the smaller stride of
// the side written (writes that run forward cost least): down its columns
// when the strided side is written and steps less between rows than between
// columns, else row by row. Where the side read would rather be walked the
// other way, the rows are cut into square tiles of kCopyTile, so that the
// tile's part of both sides stays cached while it is crossed.
template <typename Run>
void for_each_run(const StridedElements& elements, bool strided_written, const Run& run) {
    if (!elements.has_elements) return;
    const Layout& layout = elements.layout;
    const size_t ndim = layout.ndim;
    if (ndim == 0) {  // a single element
        run(int64_t{0}, int64_t{1}, int64_t{0}, int64_t{1}, int64_t{1});
        return;
    }
    if (ndim == 1 && layout.shape[0] <= kUnitColumns) {  // a single run of one unit
        run(int64_t{0}, layout.strides[0], int64_t{0}, int64_t{1}, layout.shape[0]);
        return;
    }
    // A single strided run is one row of a plane.
    const int64_t rows = ndim >= 2 ? layout.shape[ndim - 2] : 1;
    const int64_t cols = layout.shape[ndim - 1];
    const int64_t row_stride = ndim >= 2 ? layout.strides[ndim - 2] : 0;
    const int64_t col_stride = layout.strides[ndim - 1];
    // The contiguous buffer is best walked row by row; the strided side,
    // maybe not.
    const bool strided_down_columns = rows > 1 && std::abs(row_stride) < std::abs(col_stride);
    const bool down_columns = strided_written && strided_down_columns;
    const int64_t tile_cols = !strided_written && strided_down_columns ? kCopyTile : kUnitColumns;
    const size_t outer = ndim >= 2 ? ndim - 2 : 0;  // dimensions that count planes
    int64_t planes = 1;
    for (size_t k = 0; k < outer; ++k) planes *= layout.shape[k];
    const int64_t bands = (rows + kCopyTile - 1) / kCopyTile;
    const int64_t blocks = (cols + kUnitColumns - 1) / kUnitColumns;
    const int64_t unit_size = std::min(rows, kCopyTile) * std::min(cols, kUnitColumns);
    parallel_for(
        planes * bands * blocks,
        [&](int64_t first, int64_t last) {
            for (int64_t u = first; u < last; ++u) {
                const int64_t p = u / (bands * blocks);
                const int64_t r0 = u / blocks % bands * kCopyTile;
                const int64_t c0 = u % blocks * kUnitColumns;
                const int64_t unit_rows = std::min(rows, r0 + kCopyTile) - r0;
                const int64_t unit_cols = std::min(cols, c0 + kUnitColumns) - c0;
                // Offset of plane p: its index spelled out over the outer
                // dimensions, the last of them fastest.
                int64_t s = r0 * row_stride + c0 * col_stride;
                for (size_t k = outer, rest = static_cast<size_t>(p); k-- > 0;) {
                    const auto size = static_cast<size_t>(layout.shape[k]);
                    s += static_cast<int64_t>(rest % size) * layout.strides[k];
                    rest /= size;
                }
                const int64_t f = p * rows * cols + r0 * cols + c0;
                if (down_columns) {
                    for (int64_t c = 0; c < unit_cols; ++c) {
                        run(s + c * col_stride, row_stride, f + c, cols, unit_rows);
                    }
                    continue;
                }
                for (int64_t t = 0; t < unit_cols; t += tile_cols) {
                    const int64_t width = std::min(tile_cols, unit_cols - t);
                    for (int64_t r = 0; r < unit_rows; ++r) {
                        run(s + r * row_stride + t * col_stride, col_stride, f + r * cols + t,
                            int64_t{1}, width);
                    }
                }
            }
        },
        std::max<int64_t>(1, kParallelGrain / unit_size));
}

// to[j * to_step] = from[j * from_step] for j < length, bit for bit.
template <typename W>
inline void move_words(const W* from, int64_t from_step, W* to, int64_t to_step, int64_t length) {
    if (from_step == 1 && to_step == 1) {
        std::memcpy(to, from, static_cast<size_t>(length) * sizeof(W));
        return;
    }
    for (int64_t j = 0; j < length; ++j) to[j * to_step] = from[j * from_step];
}

// Element i + j * i_step of from, converted, to element k + j * k_step of to,
// for j < length. Indices, not moved pointers: the stand-in of a type outside
// the five has no memory to point into.
template <typename From, typename To>
inline void convert_run(const From* from, int64_t i, int64_t i_step, To* to, int64_t k,
                        int64_t k_step, int64_t length) {
    for (int64_t j = 0; j < length; ++j) store(to, k + j * k_step, load(from, i + j * i_step));
}

// Pairs element s of the strided side with element f of the contiguous
// buffer, and moves each pair's value from s to f (gathering) or from f to s.
template <bool kGather>
void copy_elements(const StridedElements& strided, void* flat, DType flat_dtype) {
    const DType from_dtype = kGather ? strided.dtype : flat_dtype;
    const DType to_dtype = kGather ? flat_dtype : strided.dtype;
    if (from_dtype == to_dtype) {
        visit_words(to_dtype, [&](auto tag) {
            using W = typename decltype(tag)::type;
            W* const strided_base = static_cast<W*>(strided.first);
            W* const flat_base = static_cast<W*>(flat);
            for_each_run(strided, !kGather,
                         [=](int64_t s, int64_t s_step, int64_t f, int64_t f_step, int64_t length) {
                             if constexpr (kGather) {
                                 move_words(strided_base + s, s_step, flat_base + f, f_step, length);
                             } else {
                                 move_words(flat_base + f, f_step, strided_base + s, s_step, length);
                             }
                         });
        });
        return;
    }
    visit_dtype(from_dtype, [&](auto from_tag) {
        using S = typename decltype(from_tag)::type;
        visit_element_type(to_dtype, [&](auto to_tag) {
            using D = typename decltype(to_tag)::type;
            void* const from = kGather ? strided.first : flat;
            void* const to = kGather ? flat : strided.first;
            const S* const in = static_cast<const S*>(from);
            D* const out = static_cast<D*>(to);
            for_each_run(strided, !kGather,
                         [=](int64_t s, int64_t s_step, int64_t f, int64_t f_step, int64_t length) {
                             if constexpr (kGather) {
                                 convert_run(in, s, s_step, out, f, f_step, length);
                             } else {
                                 convert_run(in, f, f_step, out, s, s_step, length);
                             }
                         });
        });
    });
}

}  // namespace

StridedElements elements_of(const Tensor& t, int64_t start, const Shape& shape,
                            const Shape& strides) {
    StridedElements out;
    out.first = t.data_ptr();
    out.dtype = t.dtype();
    out.has_elements = std::find(shape.begin(), shape.end(), 0) == shape.end();
    if (out.has_elements) {
        out.first = static_cast<char*>(out.first) + start * static_cast<int64_t>(t.element_size());
        compact_layout(shape, strides, out.layout);
    }
    return out;
}

StridedElements elements_of(const Tensor& t) {
    return elements_of(t, 0, t.shape(), t.strides());
}

void gather_elements(const StridedElements& from, void* to, DType to_dtype) {
    copy_elements<true>(from, to, to_dtype);
}

// The buffer is only read: copy_elements takes one pointer type for both
// directions.
void scatter_elements(const void* from, DType from_dtype, const StridedElements& to) {
    copy_elements<false>(to, const_cast<void*>(from), from_dtype);
}

void fill_elements(const StridedElements& to, double value) {
    visit_element_type(to.dtype, [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T element = element_cast<T>(value);
        T* const base = static_cast<T*>(to.first);
        for_each_run(to, true,
                     [=](int64_t s, int64_t s_step, int64_t, int64_t, int64_t length) {
                         T* out = base + s;
                         if (s_step == 1) {
                             std::fill_n(out, length, element);
                         } else {
                             for (int64_t j = 0; j < length; ++j) out[j * s_step] = element;
                         }
                     });
    });
}

}  // namespace tavro
