#include <new>
#include <string>
#include <vector>

#include "bindings.h"
#include "device_name.h"
#include "element.h"
#include "kept_blocks.h"
#include "py_results.h"

namespace tavro::python {

namespace {

py::object item(const Tensor& t) {
    const double v = t.item();
    switch (t.dtype()) {
        case DType::Bool: return py::bool_(v != 0.0);  // NaN counts as true
        case DType::Int32:
        case DType::Int64: return new_int(element_cast<int64_t>(v));
        default: return new_float(v);
    }
}

// counts[k] = number of lists at nesting level k (the product of the first k
// sizes). An empty tensor can still ask for absurdly many empty lists above
// its size-0 dimension; those fail as MemoryError before anything is made.
std::vector<uint64_t> list_counts(const Shape& shape) {
    std::vector<uint64_t> counts(shape.size(), 1);
    for (size_t k = 1; k < shape.size(); ++k) {
        if (__builtin_mul_overflow(counts[k - 1], static_cast<uint64_t>(shape[k - 1]), &counts[k])) {
            throw std::bad_alloc();
        }
        check_fits_in_memory(static_cast<double>(counts[k]), sizeof(PyListObject) + sizeof(PyObject*));
    }
    return counts;
}

// Nested lists of Python floats, built level by level from the innermost one
// over the contiguous elements: linear in the result and free of recursion,
// however many dimensions the tensor has.
py::object tolist(const Tensor& t) {
    const Tensor c = t.contiguous();
    if (c.ndim() == 0) return new_float(c.item());
    const Shape& shape = c.shape();
    const size_t ndim = shape.size();

    const std::vector<uint64_t> counts = list_counts(shape);
    make_room_for(static_cast<double>(c.numel()), sizeof(PyFloatObject) + sizeof(PyObject*));
    const Py_ssize_t inner = static_cast<Py_ssize_t>(shape[ndim - 1]);
    std::vector<py::object> level(counts[ndim - 1]);
    visit_dtype(c.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T* data = c.data<T>();
        int64_t index = 0;
        for (py::object& slot : level) {
            py::list row = new_list(inner);
            for (Py_ssize_t j = 0; j < inner; ++j) {
                PyList_SET_ITEM(row.ptr(), j, new_float(load(data, index++)).release().ptr());
            }
            slot = std::move(row);
        }
    });
    for (size_t dim = ndim - 1; dim-- > 0;) {
        const Py_ssize_t width = static_cast<Py_ssize_t>(shape[dim]);
        std::vector<py::object> outer(counts[dim]);
        size_t next = 0;
        for (py::object& slot : outer) {
            py::list group = new_list(width);
            for (Py_ssize_t j = 0; j < width; ++j) {
                PyList_SET_ITEM(group.ptr(), j, level[next++].release().ptr());
            }
            slot = std::move(group);
        }
        level = std::move(outer);
    }
    return std::move(level.front());
}

}  // namespace

void bind_tensor_core(TensorClass& cls) {
    cls.def("numel", &Tensor::numel)
        .def_property_readonly("shape", [](const Tensor& t) { return int_tuple(t.shape()); })
        .def("stride", [](const Tensor& t) { return int_tuple(t.strides()); })
        .def("offset", &Tensor::offset)
        .def_property_readonly("dtype", &Tensor::dtype)
        .def_property_readonly("ndim", &Tensor::ndim)
        .def_property_readonly("device", &Tensor::device)
        .def("to", [](const Tensor& t, const Device& device) { return t.to(device); })
        .def("to",
             [](const Tensor& t, const std::string& name) { return t.to(device_from_name(name)); })
        .def_property_readonly("is_contiguous", &Tensor::is_contiguous)
        .def("contiguous", &Tensor::contiguous)
        .def("clone", &Tensor::clone)
        .def("element_size", &Tensor::element_size)
        .def("item", &item)
        .def("tolist", &tolist)
        .def("__len__", [](const Tensor& t) {
            if (t.ndim() == 0) throw py::type_error("len() of a 0-d tensor");
            return static_cast<uint64_t>(t.size(0));
        });
}

}  // namespace tavro::python
