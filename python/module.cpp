#include <pybind11/pybind11.h>

#include "bindings.h"
#include "thread_team.h"

namespace py = pybind11;
using namespace tavro::python;

namespace {

// Before 3.12, the binding library's first step in any interpreter takes the
// interpreter lock through PyGILState_Ensure, which in a sub-interpreter
// switches to the main interpreter's thread state and waits for ever for the
// lock its own thread holds. Those interpreters cannot be told that a module
// refuses them, so the module refuses them itself, before that step.
bool refuses_this_interpreter() {
#if PY_VERSION_HEX < 0x030C0000
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        PyErr_SetString(PyExc_ImportError,
                        "module tavro does not support loading in subinterpreters on Python " //
                        PYBIND11_TOSTRING(PY_MAJOR_VERSION) "." PYBIND11_TOSTRING(PY_MINOR_VERSION));
        return true;
    }
#endif
    return false;
}

}  // namespace

// Multi-phase initialisation with pybind11's version check and module cache,
// as its PYBIND11_MODULE makes it, with the refusal above first. The module
// holds per-process state (OpenMP teams, thread-local random engines), so
// from 3.12 on it declares that it does not support sub-interpreters; those
// that share the main interpreter's lock load it all the same.
static int pybind11_exec_tavro(PyObject*);

PYBIND11_PLUGIN_IMPL(tavro) {
    PYBIND11_CHECK_PYTHON_VERSION
    if (refuses_this_interpreter()) return nullptr;
    try {
        pybind11::detail::ensure_internals();
        static pybind11::detail::slots_array slots = pybind11::detail::init_slots(
            &pybind11_exec_tavro, py::multiple_interpreters::not_supported());
        static PyModuleDef definition{PyModuleDef_HEAD_INIT, "tavro", nullptr, 0, nullptr,
                                      slots.data(), nullptr, nullptr, nullptr};
        return PyModuleDef_Init(&definition);
    }
    PYBIND11_CATCH_INIT_EXCEPTIONS
    return nullptr;
}

PYBIND11_MODULE_EXEC(tavro, m) {
    // While memory is still plentiful (thread_team.h).
    tavro::prepare_thread();
    m.doc() = "Tavro C++ Tensor Backend";
    bind_dtype(m);
    bind_device(m);

    TensorClass tensor(m, "Tensor");
    bind_tensor_core(tensor);
    bind_tensor_indexing(tensor);
    bind_tensor_views(tensor);
    bind_tensor_arithmetic(tensor);
    bind_tensor_operators(tensor);
    bind_tensor_reductions(tensor);
    set_creation_slots(tensor, m.attr("device"), m.attr("dtype"));

    bind_manual_seed(m);
    bind_joining_functions(m);
    bind_creation_functions(m);
    bind_random_functions(m);
    bind_like_functions(m);
}
