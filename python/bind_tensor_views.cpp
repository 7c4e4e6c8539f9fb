#include "bindings.h"
#include "py_convert.h"

namespace tavro::python {

namespace {

// The integers of view/reshape/permute, given as several ints or as one
// sequence; `takes_one` says whether a lone argument is read as that
// sequence. Every item goes through the bound conversion (RuntimeError).
template <bool (*takes_one)(py::handle)>
Shape int_list(const py::args& args) {
    if (args.size() == 1 && takes_one(args[0])) return bounds_from_iterable(args[0]);
    Shape values;
    values.reserve(args.size());
    for (py::handle item : args) values.push_back(to_bound(item));
    return values;
}

// permute reads a lone str as the sequence of its characters, which the
// conversion then refuses; view and reshape do not iterate a str.
constexpr auto shape_list = int_list<is_shape_sequence>;
constexpr auto dims_list = int_list<is_sequence>;

Tensor view(const Tensor& t, const py::args& args) { return t.view(shape_list(args)); }

// The reversed dimensions: the transpose for at most two, and for more the
// permutation that reverses them all.
Tensor reversed(const Tensor& t) {
    if (t.ndim() <= 2) return t.t();
    Shape dims;
    dims.reserve(t.ndim());
    for (int64_t d = static_cast<int64_t>(t.ndim()) - 1; d >= 0; --d) dims.push_back(d);
    return t.permute(dims);
}

}  // namespace

void bind_tensor_views(TensorClass& cls) {
    cls.def_property_readonly("T", &reversed)
        .def("view", &view)
        .def("reshape", &view)
        .def("transpose", &Tensor::transpose, py::arg("dim0"), py::arg("dim1"))
        .def("t", &Tensor::t)
        .def("squeeze", py::overload_cast<>(&Tensor::squeeze, py::const_))
        .def("squeeze", py::overload_cast<int64_t>(&Tensor::squeeze, py::const_), py::arg("dim"))
        .def("unsqueeze", &Tensor::unsqueeze, py::arg("dim"))
        .def("permute", [](const Tensor& t, const py::args& args) { return t.permute(dims_list(args)); })
        .def("flatten", &Tensor::flatten, py::arg("start_dim") = 0, py::arg("end_dim") = -1);
}

}  // namespace tavro::python
