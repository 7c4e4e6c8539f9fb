#pragma once

#include <cstdint>

#include "tensor.h"

namespace tavro {

struct StridedElements;

// The elements of a tensor that one index or one range per leading dimension
// picks out, described over the tensor's own memory. Reading copies only the
// picked elements and writing goes straight through the tensor's strides, so
// the cost of either is that of the selection, never that of the tensor.
//
// Picks address the source's dimensions in order; the dimensions after the
// last pick stay whole. The selection's shape is the count of every range,
// then the sizes of the untouched dimensions (an index drops its dimension).
class Selection {
public:
    // Everything: no dimension picked yet.
    explicit Selection(const Tensor& source);

    // Number of source dimensions picked so far.
    uint64_t picked() const { return next_dim_; }
    // Whether every dimension of the source has been picked.
    bool done() const { return next_dim_ == source_.ndim(); }
    // Size of the dimension the next pick addresses; requires !done().
    int64_t next_size() const { return source_.size(next_dim_); }

    // Keeps position i of the next dimension and drops that dimension. A
    // negative i counts from the end. Throws std::out_of_range "index out of
    // range" outside [-n, n) and "too many indices for tensor" when done().
    void index(int64_t i);
    // Keeps the `count` positions start, start + step, ... of the next
    // dimension, in that order (step may be negative). They must be distinct
    // and lie in the dimension, as the interpreter's slice rules resolve them;
    // otherwise throws std::out_of_range "index out of range".
    void range(int64_t start, int64_t step, int64_t count);

    Shape shape() const;
    int64_t numel() const;

    // A new contiguous tensor of shape() and the source's element type.
    Tensor copy() const;
    // Writes value, converted once by the element access rule, into every
    // selected element.
    void fill(double value) const;
    // Writes the first elements of `values`, in row-major order, into the
    // selected elements in row-major order: unchanged when the element types
    // agree, else converted by the element access rule. Only the count
    // matters, not the shape; fewer elements than selected throws
    // std::runtime_error before anything is written. Values that share the
    // source's storage are read before the first write, so an overlapping
    // assignment sees the values as they were.
    void assign(const Tensor& values) const;

private:
    // Element strides matching shape().
    Shape strides() const;
    // The selected elements where they lie in the source's memory.
    StridedElements elements() const;

    Tensor source_;
    // An empty tensor's strides can describe offsets beyond 64 bits; none of
    // its elements is ever reached, so no offset of it is ever formed.
    bool has_elements_;
    uint64_t next_dim_ = 0;
    // Elements from the source's first element to the first selected one.
    int64_t first_ = 0;
    // Count and element stride of every range picked so far.
    Shape range_sizes_;
    Shape range_strides_;
};

}  // namespace tavro
