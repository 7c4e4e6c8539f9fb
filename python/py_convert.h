#pragma once

// Conversions that binding bodies apply to Python objects themselves. They
// run inside a body, so a refused value raises RuntimeError (pybind11's cast
// error) rather than the TypeError of an unmatched overload.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <utility>

#include "calling_python.h"
#include "dtype.h"
#include "tensor.h"

namespace tavro::python {

namespace py = pybind11;

// PySequence_Check: lists, tuples, ranges, bytes, str and Tensor, not dict.
bool is_sequence(py::handle obj);
bool is_str(py::handle obj);
bool is_dtype_value(py::handle obj);
// A sequence that is not a str.
inline bool is_shape_sequence(py::handle obj) { return is_sequence(obj) && !is_str(obj); }

// An unsigned 64-bit size kept in a signed shape entry: 2^63 and above become
// negative entries, which empty() rejects with MemoryError.
int64_t to_size(py::handle obj);
int64_t to_bound(py::handle obj);
double to_number(py::handle obj);
// None is refused like a missing argument: the call's overload does not match.
DType to_element_type(py::handle obj);

// The length and items of a Python sequence, read once and by index.
Py_ssize_t sequence_length(py::handle seq);
UserObject sequence_item(py::handle seq, Py_ssize_t i);

// The items of a sequence, each converted as a size.
Shape sizes_from_sequence(py::handle seq);
// The items of an iterable, in the order it yields them, each converted as a bound.
Shape bounds_from_iterable(py::handle iterable);

// A shape given as several ints or one sequence, and an optional trailing
// positional dtype, which wins over `dtype`.
std::pair<Shape, DType> parse_shape_args(const py::args& args, DType dtype);

// The dtype keyword of the variadic creation functions; every other keyword
// is ignored.
DType dtype_keyword(const py::kwargs& kwargs, DType fallback);

}  // namespace tavro::python
