#include <pybind11/pybind11.h>

#include <exception>
#include <stdexcept>

#include "bindings.h"

namespace py = pybind11;
using namespace tavro::python;

// Multi-phase initialisation with pybind11's version check and module cache;
// the module holds per-process state (OpenMP teams, thread-local random
// engines), so sub-interpreters are refused.
PYBIND11_MODULE(tavro, m, py::multiple_interpreters::not_supported()) {
    m.doc() = "Tavro C++ Tensor Backend";
    // Nothing here throws std::length_error on purpose: it comes from a
    // container asked for more elements than it can ever hold (a list of
    // tensors from a sequence claiming 2^62 items, say), which is memory that
    // cannot be had, like std::bad_alloc.
    py::register_local_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const std::length_error& e) {
            PyErr_SetString(PyExc_MemoryError, e.what());
        }
    });
    bind_dtype(m);
    bind_device(m);

    TensorClass tensor(m, "Tensor");
    bind_tensor_core(tensor);
    bind_tensor_indexing(tensor);
    bind_tensor_views(tensor);
    bind_tensor_arithmetic(tensor);
    bind_tensor_operators(tensor);
    bind_tensor_reductions(tensor);

    bind_manual_seed(m);
    bind_joining_functions(m);
    bind_creation_functions(m);
    bind_random_functions(m);
    bind_like_functions(m);
}
