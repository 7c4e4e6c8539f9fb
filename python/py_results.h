#pragma once

// Python objects that binding bodies make for their results. pybind11's own
// wrappers (py::tuple(n), py::int_, py::float_, its list of a returned
// vector) report a failed allocation as RuntimeError; these raise the
// interpreter's MemoryError.

#include <pybind11/pybind11.h>
#include <pybind11/typing.h>

#include <cstdint>
#include <vector>

#include "tensor.h"

namespace tavro::python {

namespace py = pybind11;

// A new reference from the C API, or the error it set raised.
template <typename Object = py::object>
Object made(PyObject* object) {
    if (object == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<Object>(object);
}

inline py::list new_list(Py_ssize_t size) { return made<py::list>(PyList_New(size)); }
inline py::object new_int(int64_t value) { return made(PyLong_FromLongLong(value)); }
inline py::object new_float(double value) { return made(PyFloat_FromDouble(value)); }

// A tuple of Python ints: a shape or strides.
py::tuple int_tuple(const Shape& values);

// A list of Python Tensor objects, one for each tensor.
py::typing::List<Tensor> tensor_list(std::vector<Tensor>&& tensors);

}  // namespace tavro::python
