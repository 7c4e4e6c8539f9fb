#include <pybind11/stl.h>

#include "bindings.h"
#include "joining.h"

namespace tavro::python {

void bind_joining_functions(py::module_& m) {
    m.def("cat", &cat, py::arg("tensors"), py::arg("dim") = 0);
    m.def("stack", &stack, py::arg("tensors"), py::arg("dim") = 0);
    m.def("split", &split, py::arg("tensor"), py::arg("split_size_or_sections"),
          py::arg("dim") = 0);
    m.def("chunk", &chunk, py::arg("tensor"), py::arg("chunks"), py::arg("dim") = 0);
    m.def("where", &where, py::arg("condition"), py::arg("input"), py::arg("other"));
}

}  // namespace tavro::python
