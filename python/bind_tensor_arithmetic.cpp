#include "bindings.h"

namespace tavro::python {

void bind_tensor_arithmetic(TensorClass&) {}

}  // namespace tavro::python
