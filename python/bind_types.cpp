#include <string>

#include "bindings.h"
#include "device.h"
#include "device_name.h"
#include "dtype.h"

namespace tavro::python {

void bind_dtype(py::module_& m) {
    py::enum_<DType>(m, "dtype")
        .value("float32", DType::Float32)
        .value("float64", DType::Float64)
        .value("int32", DType::Int32)
        .value("int64", DType::Int64)
        .value("bool", DType::Bool)
        .export_values();
    // Each alias is a dtype object of its own, equal to (not identical with)
    // the member.
    m.attr("float") = py::cast(DType::Float32);
    m.attr("double") = py::cast(DType::Float64);
    m.attr("int") = py::cast(DType::Int32);
    m.attr("long") = py::cast(DType::Int64);
}

void bind_device(py::module_& m) {
    py::class_<Device>(m, "device")
        .def(py::init(&device_from_name))
        .def("__repr__",
             [](const Device& d) { return "device(type='" + d.type_string() + "')"; })
        .def("__eq__", [](const Device& d, const Device& other) { return d == other; })
        .def("__eq__", [](const Device& d, const std::string& name) {
            // A name that is no device compares unequal instead of raising.
            try {
                return d == Device(name);
            } catch (...) {
                return false;
            }
        });
}

}  // namespace tavro::python
