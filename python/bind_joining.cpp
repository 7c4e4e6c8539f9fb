/*
 * Registers cat, stack, split, chunk and where on the module; the STL header lets standard
 * containers in their signatures convert to and from Python sequences.
 */
#include <pybind11/stl.h>

#include "bindings.h"
#include "joining.h"
#include "py_results.h"

namespace tavro::python {

void bind_joining_functions(py::module_& m) {
    m.def("cat", &cat, py::arg("tensors"), py::arg("dim") = 0);
    m.def("stack", &stack, py::arg("tensors"), py::arg("dim") = 0);
    m.def(
        "split",
        [](const Tensor& tensor, uint64_t split_size, int64_t dim) {
            // Python sees the py::arg names, not the lambda's parameter names, so split_size is
            // passed by keyword as split_size_or_sections.
            return tensor_list(split(tensor, split_size, dim));
        },
        py::arg("tensor"), py::arg("split_size_or_sections"), py::arg("dim") = 0);
    m.def(
        "chunk",
        [](const Tensor& tensor, uint64_t chunks, int64_t dim) {
            return tensor_list(chunk(tensor, chunks, dim));
        },
        py::arg("tensor"), py::arg("chunks"), py::arg("dim") = 0);
    m.def("where", &where, py::arg("condition"), py::arg("input"), py::arg("other"));
}

}  // namespace tavro::python
