#include <cstring>
#include <new>

#include "bindings.h"
#include "dtype.h"

// pybind11 makes the C++ value of an object in __init__, or when a function
// returns one. The __new__ that every class inherits from pybind11's base
// makes an object without it, and bound methods would then read a null or
// uninitialised value. Each class therefore gets a tp_new of its own, and
// the interpreter refuses every inherited __new__ (X.__new__(X),
// object.__new__(X), a copy, a subclass's __new__) because it is not the
// class's own. Being slots of the type objects, not entries of the class
// dictionaries, they leave the registered names as they are.

namespace tavro::python {

namespace {

// Tensor's: its objects come only from the module's functions and methods.
// The message is the one pybind11 gives a class without a constructor, for
// the class asked for.
PyObject* refuse_new(PyTypeObject* type, PyObject*, PyObject*) {
    PyErr_Format(PyExc_TypeError, "%s: No constructor defined!", type->tp_name);
    return nullptr;
}

// The slots both classes inherit from pybind11's base.
newfunc pybind11_new = nullptr;
allocfunc pybind11_alloc = nullptr;

// pybind11's instance creation, for device(name): its __init__ then makes the value.
PyObject* new_device(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    try {
        return pybind11_new(type, args, kwargs);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

// pybind11 uses the object that tp_alloc returns without checking it. A C++
// exception instead reaches the code that asked for the object, where the
// binding layer turns it into MemoryError: pybind11's call of a bound
// function, or new_device.
PyObject* alloc_or_throw(PyTypeObject* type, Py_ssize_t items) {
    PyObject* self = pybind11_alloc(type, items);
    if (self == nullptr) {
        PyErr_Clear();
        throw std::bad_alloc();
    }
    return self;
}

// dtype keeps the inherited __new__: pickle and copy make an element type
// with it and give it its value afterwards. Read before that, the value is
// memory that pybind11 allocates at the first use; zeroed, such an object
// reads as float32 instead of as whatever the heap held there.
void* zeroed_value(size_t bytes) {
    void* value = ::operator new(bytes);
    std::memset(value, 0, bytes);
    return value;
}

PyTypeObject* as_type(py::handle cls) { return reinterpret_cast<PyTypeObject*>(cls.ptr()); }

void set_slots(PyTypeObject* type, newfunc make) {
    type->tp_new = make;
    type->tp_alloc = alloc_or_throw;
    PyType_Modified(type);
}

}  // namespace

void set_creation_slots(py::handle tensor, py::handle device) {
    pybind11_new = as_type(device)->tp_new;
    pybind11_alloc = as_type(device)->tp_alloc;
    set_slots(as_type(tensor), refuse_new);
    set_slots(as_type(device), new_device);
    py::detail::get_type_info(typeid(DType))->operator_new = zeroed_value;
}

}  // namespace tavro::python
