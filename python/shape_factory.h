#pragma once

#include "py_convert.h"

namespace tavro::python {

// The body of the variadic factories (empty, zeros, ones, rand, randn): the
// dtype keyword first, then the shape and a trailing positional dtype.
template <Tensor (*factory)(const Shape&, DType)>
Tensor from_shape_args(const py::args& args, const py::kwargs& kwargs) {
    const DType dtype = dtype_keyword(kwargs, DType::Float32);
    const auto [shape, element_type] = parse_shape_args(args, dtype);
    return factory(shape, element_type);
}

}  // namespace tavro::python
