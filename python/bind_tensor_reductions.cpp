/*
 * Binds the tensor's reductions and matrix product as methods; sum and mean each have a
 * no-argument overload and a per-dim one with keepdim false by default, and var and std take
 * unbiased, true by default.
 */
#include "bindings.h"

namespace tavro::python {

void bind_tensor_reductions(TensorClass& cls) {
    // Both __matmul__ and matmul bind the same member, so a @ b and a.matmul(b) give the same
    // result.
    cls.def("__matmul__", &Tensor::matmul, py::arg("other"))
        .def("sum", py::overload_cast<>(&Tensor::sum, py::const_))
        .def("sum", py::overload_cast<int64_t, bool>(&Tensor::sum, py::const_), py::arg("dim"),
             py::arg("keepdim") = false)
        .def("mean", py::overload_cast<>(&Tensor::mean, py::const_))
        .def("mean", py::overload_cast<int64_t, bool>(&Tensor::mean, py::const_), py::arg("dim"),
             py::arg("keepdim") = false)
        .def("max", &Tensor::max)
        .def("min", &Tensor::min)
        .def("prod", &Tensor::prod)
        .def("var", &Tensor::var, py::arg("unbiased") = true)
        .def("std", &Tensor::std, py::arg("unbiased") = true)
        .def("all", &Tensor::all)
        .def("any", &Tensor::any)
        .def("matmul", &Tensor::matmul, py::arg("other"));
}

}  // namespace tavro::python
