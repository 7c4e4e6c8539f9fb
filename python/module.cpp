#include <pybind11/pybind11.h>

#include "bindings.h"
#include "kept_blocks.h"
#include "thread_team.h"

namespace py = pybind11;
using namespace tavro::python;

// Multi-phase initialisation with pybind11's version check and module cache;
// the module holds per-process state (OpenMP teams, thread-local random
// engines), so sub-interpreters are refused.
PYBIND11_MODULE(tavro, m, py::multiple_interpreters::not_supported()) {
    // While memory is still plentiful (thread_team.h).
    tavro::prepare_thread();
    release_kept_blocks_when_allocations_fail();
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
