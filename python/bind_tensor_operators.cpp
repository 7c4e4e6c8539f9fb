#include "bindings.h"
#include "rsub.h"

namespace tavro::python {

namespace {


// An operator with a tensor overload, then a number overload. Operands are
// positional, and no operator is marked as one: an operand that neither
// overload takes raises TypeError instead of returning NotImplemented.
void def_pair(TensorClass& cls, const char* name, WithTensor with_tensor, WithNumber with_number) {
    cls.def(name, with_tensor);
    cls.def(name, with_number);
}

// `t op= x` runs the in-place member on t's handle and returns a copy of the
// handle by value, so the name is rebound to a new Python object over the
// same data (the in-place methods, by contrast, return self itself).
template <Tensor& (Tensor::*in_place)(const Tensor&), Tensor& (Tensor::*in_place_number)(double)>
void def_in_place(TensorClass& cls, const char* name) {
    cls.def(name, [](Tensor& self, const Tensor& other) -> Tensor {
        return (self.*in_place)(other);
    });
    cls.def(name, [](Tensor& self, double other) -> Tensor {
        return (self.*in_place_number)(other);
    });
}

}  // namespace

void bind_tensor_operators(TensorClass& cls) {
    def_pair(cls, "__add__", &Tensor::add, &Tensor::add);
    cls.def("__radd__", WithNumber(&Tensor::add));
    def_in_place<&Tensor::add_, &Tensor::add_>(cls, "__iadd__");

    def_pair(cls, "__sub__", &Tensor::sub, &Tensor::sub);
    cls.def("__rsub__", [](const Tensor& self, double other) { return rsub(self, other); });
    def_in_place<&Tensor::sub_, &Tensor::sub_>(cls, "__isub__");

    def_pair(cls, "__mul__", &Tensor::mul, &Tensor::mul);
    cls.def("__rmul__", WithNumber(&Tensor::mul));
    def_in_place<&Tensor::mul_, &Tensor::mul_>(cls, "__imul__");

    def_pair(cls, "__truediv__", &Tensor::div, &Tensor::div);
    def_in_place<&Tensor::div_, &Tensor::div_>(cls, "__itruediv__");

    // The number first, as for the pow method.
    cls.def("__pow__", WithNumber(&Tensor::pow));
    cls.def("__pow__", WithTensor(&Tensor::pow));
    cls.def("__neg__", &Tensor::neg);

    def_pair(cls, "__eq__", &Tensor::eq, &Tensor::eq);
    def_pair(cls, "__ne__", &Tensor::ne, &Tensor::ne);
    def_pair(cls, "__lt__", &Tensor::lt, &Tensor::lt);
    def_pair(cls, "__le__", &Tensor::le, &Tensor::le);
    def_pair(cls, "__gt__", &Tensor::gt, &Tensor::gt);
    def_pair(cls, "__ge__", &Tensor::ge, &Tensor::ge);
}

}  // namespace tavro::python
