#include "dtype.h"

#include <initializer_list>

namespace tavro {

uint64_t dtype_size(DType dtype) {
    switch (dtype) {
        case DType::Float32: return 4;
        case DType::Float64: return 8;
        case DType::Int32: return 4;
        case DType::Int64: return 8;
        case DType::Bool: return 1;
    }
    return 0;
}

DType promote_dtypes(DType a, DType b) {
    for (DType winner : {DType::Float64, DType::Float32, DType::Int64, DType::Int32}) {
        if (a == winner || b == winner) return winner;
    }
    return DType::Bool;
}

}  // namespace tavro
