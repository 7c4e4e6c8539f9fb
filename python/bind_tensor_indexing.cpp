#include "bindings.h"

namespace tavro::python {

void bind_tensor_indexing(TensorClass&) {}

}  // namespace tavro::python
