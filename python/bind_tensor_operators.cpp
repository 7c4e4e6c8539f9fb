#include "bindings.h"

namespace tavro::python {

void bind_tensor_operators(TensorClass&) {}

}  // namespace tavro::python
