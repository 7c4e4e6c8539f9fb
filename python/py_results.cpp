/*
 * Builds result tuples and lists by filling new C API containers slot by slot.
 */
#include "py_results.h"

#include <utility>

namespace tavro::python {

py::tuple int_tuple(const Shape& values) {
    auto out = made<py::tuple>(PyTuple_New(static_cast<Py_ssize_t>(values.size())));
    for (size_t i = 0; i < values.size(); ++i) {
        // PyTuple_SET_ITEM steals the reference, so release() hands the int to the tuple without a
        // second decrement.
        PyTuple_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), new_int(values[i]).release().ptr());
    }
    return out;
}

py::typing::List<Tensor> tensor_list(std::vector<Tensor>&& tensors) {
    auto out = made<py::typing::List<Tensor>>(PyList_New(static_cast<Py_ssize_t>(tensors.size())));
    for (size_t i = 0; i < tensors.size(); ++i) {
        py::object item = py::cast(std::move(tensors[i]));
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), item.release().ptr());
    }
    return out;
}

}  // namespace tavro::python
