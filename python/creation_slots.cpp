#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "bindings.h"
#include "calling_python.h"
#include "dtype.h"
#include "py_results.h"

// pybind11 makes the C++ value of an object in __init__, or when a function
// returns one. The __new__ that every class inherits from pybind11's base
// makes an object without it, and bound methods would then read a null or
// uninitialised value. Each class therefore gets a tp_new of its own, and
// the interpreter refuses every inherited __new__ (X.__new__(X),
// object.__new__(X), a copy, a subclass's own __new__) because it is not the
// class's own. Being slots of the type objects, not entries of the class
// dictionaries, they leave the registered names as they are; dtype alone
// gets the __new__ entry that the interpreter gives a class with a tp_new of
// its own, which pickle and copy call.
//
// An object must also never be one class's value under another class: each
// class gets a tp_free of its own, and the interpreter refuses __class__ and
// __bases__ assignments between classes whose tp_free differ.

namespace tavro::python {

namespace {

using py::detail::type_info;

// The three classes whose objects hold a value, with the slots they had
// from pybind11.
enum Bound { TensorObjects, DeviceObjects, DTypeObjects, BoundCount };

struct BoundClass {
    PyTypeObject* type = nullptr;
    type_info* info = nullptr;
    allocfunc alloc = nullptr;
    freefunc free = nullptr;
};

BoundClass bound[BoundCount];

// Tensor's: its objects come only from the module's functions and methods.
// The message is the one pybind11 gives a class without a constructor, for
// the class asked for.
PyObject* refuse_new(PyTypeObject* type, PyObject*, PyObject*) {
    PyErr_Format(PyExc_TypeError, "%s: No constructor defined!", type->tp_name);
    return nullptr;
}

// What a C++ exception caught in a slot function means, as the Python error
// it leaves set. pybind11 throws std::runtime_error after an allocation of
// the interpreter failed and set MemoryError; that error stays the one seen.
void set_python_error() {
    try {
        throw;
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (...) {
        if (PyErr_Occurred() == nullptr) py::detail::try_translate_exceptions();
    }
}

// pybind11's instance creation (make_new_instance), for device(name) and
// dtype(value), whose __init__ then makes the value; and for pickle and
// copy of an element type, which give it its value afterwards. pybind11
// would use a failed allocation's null; a subclass's tp_alloc is the
// interpreter's, which returns it. A class that derives from a second class
// with a value (another of the module's, or any other bound one) is refused:
// its objects would hold two values, at most one of which a constructor
// makes.
template <Bound Own>
PyObject* new_object(PyTypeObject* type, PyObject*, PyObject*) {
    try {
        // First, while there is no object to take back: for a new subclass
        // pybind11 makes its cache entry here, which may fail.
        const auto& infos = calling_python([&]() -> decltype(auto) {
            return py::detail::all_type_info(type);
        });
        if (infos.size() != 1 || infos.front() != bound[Own].info) {
            PyErr_Format(PyExc_TypeError, "%s: derives from %s and another bound class: "
                         "No constructor defined!", type->tp_name, bound[Own].type->tp_name);
            return nullptr;
        }
        // A collection on the way may run a __del__.
        PyObject* self = calling_python([&] { return type->tp_alloc(type, 0); });
        if (self == nullptr) return nullptr;
        // One value of a small holder: the simple layout, which allocates
        // nothing and so cannot fail.
        reinterpret_cast<py::detail::instance*>(self)->allocate_layout();
        return self;
    } catch (abi::__forced_unwind&) {
        throw;  // a thread being cancelled goes on ending
    } catch (...) {
        set_python_error();
        return nullptr;
    }
}

// pybind11 uses the object that tp_alloc returns without checking it. A C++
// exception instead reaches the code that asked for the object, where the
// binding layer turns it into MemoryError: pybind11's call of a bound
// function, or new_object.
//
// The object comes zeroed, and laid out here as pybind11 lays out an object
// of one class (allocate_layout: one value, none made yet, owned) it is a
// sound object without a value even where no code of pybind11 lays it out:
// object.__new__ makes one once a program has put __new__ on pybind11's
// base. Zeroed, pybind11 would take it for the layout of several values and
// read their table at a null address.
template <Bound Own>
PyObject* alloc_or_throw(PyTypeObject* type, Py_ssize_t items) {
    PyObject* self = bound[Own].alloc(type, items);
    if (self == nullptr) {
        PyErr_Clear();
        throw std::bad_alloc();
    }
    auto* laid_out = reinterpret_cast<py::detail::instance*>(self);
    laid_out->simple_layout = true;
    laid_out->owned = true;
    return self;
}

// One per class, each reading its own entry, so that no two can be folded
// into one function.
template <Bound Own>
void free_object(void* self) {
    bound[Own].free(self);
}

// The value of a Tensor or device object that has none is allocated, but
// never made, the first time a bound method reads it. Only an object made
// by a __new__ that a program put on the class (or on pybind11's base) has
// none: objects the module returns and device(name) have theirs from the
// start. Every use of such an object raises TypeError instead; the dispatch
// of the bound method turns the exception into it.
template <Bound Own>
void* no_value(size_t) {
    throw py::type_error(std::string(bound[Own].type->tp_name) +
                         " object made without its constructor holds no value");
}

// dtype.__new__ makes an object without a value too: pickle and copy make an
// element type with it and give it its value afterwards. Read before that,
// the value is memory that pybind11 allocates at the first use; zeroed,
// such an object reads as float32 instead of as whatever the heap held there.
void* zeroed_value(size_t bytes) {
    void* value = ::operator new(bytes);
    std::memset(value, 0, bytes);
    return value;
}

template <Bound Own>
void set_slots(py::handle cls, newfunc make) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    bound[Own] = {type, py::detail::get_type_info(type), type->tp_alloc, type->tp_free};
    type->tp_new = make;
    type->tp_alloc = alloc_or_throw<Own>;
    type->tp_free = free_object<Own>;
    PyType_Modified(type);
}

// The __new__ that the interpreter puts in the dictionary of a class with a
// tp_new of its own at creation: object.__new__'s function bound to the
// class. The slot was set after creation, so the entry is added here;
// without it, dtype.__new__ would be pybind11 base's, which the interpreter
// refuses for a class with another tp_new.
void add_own_new(py::handle cls) {
    const py::object object_new = py::reinterpret_borrow<py::object>(
        reinterpret_cast<PyObject*>(&PyBaseObject_Type)).attr("__new__");
    if (!PyCFunction_Check(object_new.ptr())) {
        throw std::runtime_error("object.__new__ is no built-in function");
    }
    PyMethodDef* wrapper = reinterpret_cast<PyCFunctionObject*>(object_new.ptr())->m_ml;
    // Setting it keeps the class's tp_new: the interpreter recognises the
    // wrapper and leaves the slot that it calls in place.
    py::setattr(cls, "__new__", made(PyCFunction_NewEx(wrapper, cls.ptr(), nullptr)));
}

}  // namespace

void set_creation_slots(py::handle tensor, py::handle device, py::handle dtype) {
    set_slots<TensorObjects>(tensor, refuse_new);
    set_slots<DeviceObjects>(device, new_object<DeviceObjects>);
    set_slots<DTypeObjects>(dtype, new_object<DTypeObjects>);
    add_own_new(dtype);
    bound[TensorObjects].info->operator_new = no_value<TensorObjects>;
    bound[DeviceObjects].info->operator_new = no_value<DeviceObjects>;
    bound[DTypeObjects].info->operator_new = zeroed_value;
}

}  // namespace tavro::python
