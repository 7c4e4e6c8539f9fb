#include "bindings.h"

namespace tavro::python {

void bind_joining_functions(py::module_&) {}

}  // namespace tavro::python
