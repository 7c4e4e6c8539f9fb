#pragma once

#include <cstdint>

namespace tavro {

// Element types. The numbers are part of the Python surface (dtype(1) is
// float64) and every per-type switch relies on them.
enum class DType : int32_t {
    Float32 = 0,
    Float64 = 1,
    Int32 = 2,
    Int64 = 3,
    Bool = 4,  // one byte holding 0 or 1
};

// Bytes per element; 0 for a value outside the five types.
uint64_t dtype_size(DType dtype);

// Result type of an operation on two tensors: float64 > float32 > int64 > int32 > bool.
DType promote_dtypes(DType a, DType b);

}  // namespace tavro
