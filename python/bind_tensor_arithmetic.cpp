#include "bindings.h"

namespace tavro::python {

namespace {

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
    def_pair(cls, "add", WithTensor(&Tensor::add), WithNumber(&Tensor::add));
    def_pair(cls, "sub", WithTensor(&Tensor::sub), WithNumber(&Tensor::sub));
    def_pair(cls, "mul", WithTensor(&Tensor::mul), WithNumber(&Tensor::mul));
    def_pair(cls, "div", WithTensor(&Tensor::div), WithNumber(&Tensor::div));

    def_pair(cls, "add_", InPlace(&Tensor::add_), InPlaceWithNumber(&Tensor::add_));
    def_pair(cls, "sub_", InPlace(&Tensor::sub_), InPlaceWithNumber(&Tensor::sub_));
    def_pair(cls, "mul_", InPlace(&Tensor::mul_), InPlaceWithNumber(&Tensor::mul_));
    def_pair(cls, "div_", InPlace(&Tensor::div_), InPlaceWithNumber(&Tensor::div_));
    cls.def("fill_", &Tensor::fill_, py::arg("value"));
    cls.def("zero_", &Tensor::zero_);

    // The number first, so that an int exponent is never tried as a tensor.
    cls.def("pow", WithNumber(&Tensor::pow), py::arg("exponent"));
    cls.def("pow", WithTensor(&Tensor::pow), py::arg("exponent"));
    cls.def("sqrt", &Tensor::sqrt);
    cls.def("exp", &Tensor::exp);
    cls.def("log", &Tensor::log);
    cls.def("abs", &Tensor::abs);
    cls.def("neg", &Tensor::neg);
    cls.def("clamp", &Tensor::clamp, py::arg("min") = -1e300, py::arg("max") = 1e300);

    def_pair(cls, "eq", WithTensor(&Tensor::eq), WithNumber(&Tensor::eq));
    def_pair(cls, "ne", WithTensor(&Tensor::ne), WithNumber(&Tensor::ne));
    def_pair(cls, "lt", WithTensor(&Tensor::lt), WithNumber(&Tensor::lt));
    def_pair(cls, "le", WithTensor(&Tensor::le), WithNumber(&Tensor::le));
    def_pair(cls, "gt", WithTensor(&Tensor::gt), WithNumber(&Tensor::gt));
    def_pair(cls, "ge", WithTensor(&Tensor::ge), WithNumber(&Tensor::ge));
}

}  // namespace tavro::python
