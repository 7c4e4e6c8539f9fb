#include "bindings.h"

namespace tavro::python {

void bind_tensor_views(TensorClass&) {}

}  // namespace tavro::python
