#include "tensor.h"

namespace tavro {}  // namespace tavro
