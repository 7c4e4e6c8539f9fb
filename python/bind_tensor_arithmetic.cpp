#include "bindings.h"

namespace tavro::python {

namespace {

using Binary = Tensor (Tensor::*)(const Tensor&) const;
using WithNumber = Tensor (Tensor::*)(double) const;
using InPlace = Tensor& (Tensor::*)(const Tensor&);
using InPlaceWithNumber = Tensor& (Tensor::*)(double);

// A method with a tensor overload, then a number overload, both naming their
// operand `other`. The in-place members return self by reference, which the
// binding layer answers with the very object they were called on.
template <typename TensorForm, typename NumberForm>
void def_pair(TensorClass& cls, const char* name, TensorForm with_tensor, NumberForm with_number) {
    cls.def(name, with_tensor, py::arg("other"));
    cls.def(name, with_number, py::arg("other"));
}

}  // namespace

void bind_tensor_arithmetic(TensorClass& cls) {
    def_pair(cls, "add", Binary(&Tensor::add), WithNumber(&Tensor::add));
    def_pair(cls, "sub", Binary(&Tensor::sub), WithNumber(&Tensor::sub));
    def_pair(cls, "mul", Binary(&Tensor::mul), WithNumber(&Tensor::mul));
    def_pair(cls, "div", Binary(&Tensor::div), WithNumber(&Tensor::div));

    def_pair(cls, "add_", InPlace(&Tensor::add_), InPlaceWithNumber(&Tensor::add_));
    def_pair(cls, "sub_", InPlace(&Tensor::sub_), InPlaceWithNumber(&Tensor::sub_));
    def_pair(cls, "mul_", InPlace(&Tensor::mul_), InPlaceWithNumber(&Tensor::mul_));
    def_pair(cls, "div_", InPlace(&Tensor::div_), InPlaceWithNumber(&Tensor::div_));
    cls.def("fill_", &Tensor::fill_, py::arg("value"));
    cls.def("zero_", &Tensor::zero_);

    // The number first, so that an int exponent is never tried as a tensor.
    cls.def("pow", WithNumber(&Tensor::pow), py::arg("exponent"));
    cls.def("pow", Binary(&Tensor::pow), py::arg("exponent"));
    cls.def("sqrt", &Tensor::sqrt);
    cls.def("exp", &Tensor::exp);
    cls.def("log", &Tensor::log);
    cls.def("abs", &Tensor::abs);
    cls.def("neg", &Tensor::neg);
    cls.def("clamp", &Tensor::clamp, py::arg("min") = -1e300, py::arg("max") = 1e300);

    def_pair(cls, "eq", Binary(&Tensor::eq), WithNumber(&Tensor::eq));
    def_pair(cls, "ne", Binary(&Tensor::ne), WithNumber(&Tensor::ne));
    def_pair(cls, "lt", Binary(&Tensor::lt), WithNumber(&Tensor::lt));
    def_pair(cls, "le", Binary(&Tensor::le), WithNumber(&Tensor::le));
    def_pair(cls, "gt", Binary(&Tensor::gt), WithNumber(&Tensor::gt));
    def_pair(cls, "ge", Binary(&Tensor::ge), WithNumber(&Tensor::ge));
}

}  // namespace tavro::python
