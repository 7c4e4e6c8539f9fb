#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>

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

// The element types from lowest to highest rank: an operation on two tensors
// gives the higher of their types. promote_dtypes below reads it at run time,
// and the typed loops through it at compile time (promoted_t in element.h).
inline constexpr DType kPromotionOrder[] = {DType::Bool, DType::Int32, DType::Int64,
                                            DType::Float32, DType::Float64};

// Position of dtype in kPromotionOrder; a value outside the five ranks with bool.
constexpr int promotion_rank(DType dtype) {
    int rank = 0;
    for (int r = 0; r < static_cast<int>(std::size(kPromotionOrder)); ++r) {
        if (kPromotionOrder[r] == dtype) rank = r;
    }
    return rank;
}

// Result type of an operation on two tensors: the higher-ranked of their types.
constexpr DType promote_dtypes(DType a, DType b) {
    return kPromotionOrder[std::max(promotion_rank(a), promotion_rank(b))];
}

}  // namespace tavro
