#pragma once

// One registration function per group of the Python surface. The module body
// calls them in this order, which is the order Python sees the names in.

#include <pybind11/pybind11.h>

#include "tensor.h"

namespace tavro::python {

namespace py = pybind11;
using TensorClass = py::class_<Tensor>;

// The two forms of an element-wise member: with a tensor and with a number.
using WithTensor = Tensor (Tensor::*)(const Tensor&) const;
using WithNumber = Tensor (Tensor::*)(double) const;

void bind_dtype(py::module_& m);               // dtype, its members, the aliases
void bind_device(py::module_& m);              // device

void bind_tensor_core(TensorClass& cls);       // numel ... __len__
void bind_tensor_indexing(TensorClass& cls);   // __getitem__, __setitem__
void bind_tensor_views(TensorClass& cls);      // T ... flatten
void bind_tensor_arithmetic(TensorClass& cls); // add ... ge
void bind_tensor_operators(TensorClass& cls);  // __add__ ... __ge__
void bind_tensor_reductions(TensorClass& cls); // __matmul__, sum ... any, matmul

void bind_manual_seed(py::module_& m);         // manual_seed
void bind_joining_functions(py::module_& m);   // cat, stack, split, chunk, where
void bind_creation_functions(py::module_& m);  // empty ... tensor, linspace
void bind_random_functions(py::module_& m);    // rand, randn, randint
void bind_like_functions(py::module_& m);      // empty_like ... full_like

// Not a registration: slots of the Tensor, device and dtype type objects that
// make their objects come only from the module or their constructors, each
// with a value of its own class (creation_slots.cpp).
void set_creation_slots(py::handle tensor, py::handle device, py::handle dtype);

}  // namespace tavro::python
