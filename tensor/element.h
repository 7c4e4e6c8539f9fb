#pragma once

// Element types as C++ types: the one switch from a DType to its C++ type,
// the promotion of two of them at compile time, and the element access rule:
// every kernel reads elements as doubles and writes doubles back converted
// once to the element type. Typed kernels use the per-type pair
// load()/store(); get_value()/set_value() are the same rule for code that
// holds a DType only at run time.

#include <cstdint>
#include <limits>
#include <type_traits>

#include "dtype.h"

namespace tavro {

// Stand-in element type for a DType outside the five (Python can make
// dtype(7)). Such a tensor owns 0 bytes: it reads as 0.0 and stores nothing,
// so load() and store() below never touch memory for it.
struct NoElement {};

template <typename T>
struct TypeTag {
    using type = T;
};

// The one switch on the element type. Calls f(TypeTag<T>{}) with T the
// element type of dtype (NoElement for a value outside the five) and returns
// what f returns. bool is stored as a byte and always accessed as uint8_t,
// never through C++ bool.
template <typename F>
constexpr decltype(auto) visit_dtype(DType dtype, F&& f) {
    switch (dtype) {
        case DType::Float32: return f(TypeTag<float>{});
        case DType::Float64: return f(TypeTag<double>{});
        case DType::Int32: return f(TypeTag<int32_t>{});
        case DType::Int64: return f(TypeTag<int64_t>{});
        case DType::Bool: return f(TypeTag<uint8_t>{});
    }
    return f(TypeTag<NoElement>{});
}

// visit_dtype for code that only has work to do where elements exist: for a
// type outside the five, which owns no element memory, f is not called and
// the result is value-initialised.
template <typename F>
decltype(auto) visit_element_type(DType dtype, F&& f) {
    using Result = decltype(f(TypeTag<float>{}));
    return visit_dtype(dtype, [&](auto tag) -> Result {
        if constexpr (std::is_same_v<typename decltype(tag)::type, NoElement>) {
            return Result();
        } else {
            return f(tag);
        }
    });
}

// Elements move as unsigned integers of their size: a copy never converts a
// value, so every bit (a NaN's payload included) arrives unchanged.
template <typename T>
using Word = std::conditional_t<sizeof(T) == 1, uint8_t,
                                std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>;

// Calls f(TypeTag<W>{}) with W the word of dtype's elements; nothing for a
// type outside the five.
template <typename F>
void visit_words(DType dtype, F&& f) {
    visit_element_type(dtype, [&](auto tag) { f(TypeTag<Word<typename decltype(tag)::type>>{}); });
}

// The DType whose elements are T (each of the five is in kPromotionOrder);
// for the stand-in, a value outside the five.
template <typename T>
constexpr DType dtype_of() {
    for (DType dtype : kPromotionOrder) {
        if (visit_dtype(dtype, [](auto tag) {
                return std::is_same_v<typename decltype(tag)::type, T>;
            })) {
            return dtype;
        }
    }
    return static_cast<DType>(-1);
}

// The C++ element type of promote_dtypes' result for elements A and B: A's
// or B's, or bool's byte where the result is bool for two stand-ins.
template <typename A, typename B>
inline constexpr DType promoted_dtype = promote_dtypes(dtype_of<A>(), dtype_of<B>());

template <typename A, typename B>
using promoted_t =
    std::conditional_t<promoted_dtype<A, B> == dtype_of<A>(), A,
                       std::conditional_t<promoted_dtype<A, B> == dtype_of<B>(), B, uint8_t>>;

// Write side of the rule: a double converted to element type T.
//  float32: rounded to nearest (beyond the range: an infinity);
//  int32/int64: truncated toward zero; NaN, infinities and values outside the
//    range give the type's minimum, as the x86-64 conversion does (a plain cast
//    would be undefined behaviour);
//  bool: 1 for anything not equal to 0 (NaN included), else 0.
template <typename T>
inline T element_cast(double x) {
    if constexpr (std::is_same_v<T, double>) {
        return x;
    } else if constexpr (std::is_same_v<T, float>) {
        return static_cast<float>(x);
    } else if constexpr (std::is_same_v<T, uint8_t>) {
        return static_cast<uint8_t>(x != 0.0);
    } else {
        static_assert(std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>);
        // The bounds are exact doubles: -2^31 - 1 and 2^31, or -2^63 and 2^63.
        constexpr double lower = std::is_same_v<T, int32_t> ? -2147483649.0 : -0x1p63;
        constexpr double upper = std::is_same_v<T, int32_t> ? 2147483648.0 : 0x1p63;
        const bool in_range = std::is_same_v<T, int32_t> ? (x > lower && x < upper)
                                                         : (x >= lower && x < upper);
        return in_range ? static_cast<T>(x) : std::numeric_limits<T>::min();
    }
}

template <typename T>
inline double load(const T* data, int64_t i) {
    return static_cast<double>(data[i]);
}
inline double load(const NoElement*, int64_t) { return 0.0; }

template <typename T>
inline void store(T* data, int64_t i, double x) {
    data[i] = element_cast<T>(x);
}
inline void store(NoElement*, int64_t, double) {}

}  // namespace tavro
