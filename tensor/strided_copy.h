#pragma once

// Copies between a tensor's elements, wherever its strides put them, and a
// contiguous buffer holding the same elements in row-major order: gathering
// them, scattering into them and filling them, with the element type
// converted on the way where the two sides differ. Every copy through strides
// in the library is one of these: contiguous forms, indexing reads and
// writes, the in-place write-back, fill_, joining and splitting, and copies
// into another element type.
//
// Equal element types move each element as raw bits, so no value is ever
// converted and a NaN keeps its payload; differing types convert each element
// once by the element access rule. A type outside the five owns no memory:
// it reads as 0.0 and nothing is written to it. Large copies are spread over
// the thread team, each element written by one thread, so every team size
// gives the same bytes. The buffer must not overlap the strided elements, and
// strided elements that are written must be distinct, as every tensor's are.

#include <cstddef>
#include <cstdint>

#include "tensor.h"

namespace tavro {

// A layout with elements, compacted: the same elements in the same row-major
// order, with size-1 dimensions dropped and neighbours that step through
// memory as one merged, so a walk makes as few and as long runs as it can.
// Every dimension left has a size of 2 or more and a tensor holds fewer than
// 2^63 elements, so kMaxDims always suffice, and a walk needs no allocation.
struct Layout {
    static constexpr size_t kMaxDims = 63;
    size_t ndim = 0;
    int64_t shape[kMaxDims];
    int64_t strides[kMaxDims];  // in elements
};

// Where elements lie: element (i0, ..., ik) of a shape is at
// first + i0 * strides[0] + ... + ik * strides[k], counted in elements of
// dtype. A shape with a size 0 has no elements, and none of its offsets is
// ever formed (its strides may describe offsets beyond 64 bits).
struct StridedElements {
    void* first;
    DType dtype;
    bool has_elements;
    Layout layout;  // compacted; only with elements
};

// A tensor's own elements.
StridedElements elements_of(const Tensor& t);
// Elements of t's memory in another layout, the first at t's element `start`
// (counted from t's first element). Only within the memory t's elements span.
StridedElements elements_of(const Tensor& t, int64_t start, const Shape& shape,
                            const Shape& strides);

// Element k of `from`, in row-major order of its shape, to element k of the
// contiguous buffer `to` of element type to_dtype.
void gather_elements(const StridedElements& from, void* to, DType to_dtype);

// Element k of the contiguous buffer `from` of element type from_dtype to
// element k of `to`, in row-major order of its shape.
void scatter_elements(const void* from, DType from_dtype, const StridedElements& to);

// value, converted once by the element access rule, to every element of `to`.
void fill_elements(const StridedElements& to, double value);

}  // namespace tavro
