#pragma once

#include "tensor.h"

namespace tavro {

// number - each element of t, computed in double and stored once in t's
// element type (so 1 - True is False for bool, and no integer minimum is
// negated on the way). Beside the other element-wise operations, in
// elementwise.cpp.
Tensor rsub(const Tensor& t, double number);

}  // namespace tavro
