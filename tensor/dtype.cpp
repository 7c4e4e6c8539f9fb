/*
 * Byte width of each of the five element types; any other value, such as dtype(7), gives 0.
 */
#include "dtype.h"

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

}  // namespace tavro
