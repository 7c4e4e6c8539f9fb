#include "bindings.h"

namespace tavro::python {

void bind_manual_seed(py::module_&) {}

void bind_random_functions(py::module_&) {}

}  // namespace tavro::python
