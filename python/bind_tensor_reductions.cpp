#include "bindings.h"

namespace tavro::python {

void bind_tensor_reductions(TensorClass&) {}

}  // namespace tavro::python
