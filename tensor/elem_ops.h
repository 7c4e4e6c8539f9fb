#pragma once

// Element functions of the element-wise operations. Each is a stateless (or
// argument-capturing) function object on doubles; the tensor-tensor and the
// tensor-number forms of an operation share the same one, with the number as
// the right operand. Comparisons return a truth value, which the loops store
// as 1 or 0.
//
// Traits the loops read:
//  float_exact: with float operands, computing in float gives the same bits
//    as computing in double and rounding once to float. For +, -, x, / and
//    sqrt, double (53 bits) has more than the 2 x 24 + 2 bits that make
//    rounding twice innocuous (Figueroa, "When is double rounding
//    innocuous?", 1995). Among the float subnormals: a product is exact in
//    double, a sum or difference is exact in both, and a quotient x / y off
//    a float rounding boundary m stays |x - m y| / |y| from it, more than
//    half a double ULP of the quotient, as x - m y is a non-zero multiple of
//    the smaller unit of x and m y (checked on 2e8 such quotients too).
//    Comparisons, negation and absolute values of floats are exact anyway.
//  costly: a math library call per element, so a thread team pays off on far
//    fewer elements.

#include <cmath>

namespace tavro::ops {

struct ElementFunction {
    static constexpr bool float_exact = false;
    static constexpr bool costly = false;
};

struct Add : ElementFunction {
    static constexpr bool float_exact = true;
    template <typename T>
    T operator()(T x, T y) const { return x + y; }
};

struct Sub : ElementFunction {
    static constexpr bool float_exact = true;
    template <typename T>
    T operator()(T x, T y) const { return x - y; }
};

struct Mul : ElementFunction {
    static constexpr bool float_exact = true;
    template <typename T>
    T operator()(T x, T y) const { return x * y; }
};

// A true division: a zero divisor gives a signed infinity or NaN.
struct Div : ElementFunction {
    static constexpr bool float_exact = true;
    template <typename T>
    T operator()(T x, T y) const { return x / y; }
};

// The number minus the element: the right operand comes first.
struct ReverseSub : ElementFunction {
    static constexpr bool float_exact = true;
    template <typename T>
    T operator()(T x, T y) const { return y - x; }
};

struct Pow : ElementFunction {
    static constexpr bool costly = true;
    double operator()(double x, double y) const { return std::pow(x, y); }
};

// IEEE comparisons: a NaN operand makes each false, and so != true.
struct Eq : ElementFunction {
    static constexpr bool float_exact = true;
    template <typename T>
    bool operator()(T x, T y) const { return x == y; }
};

struct Ne : ElementFunction {
    static constexpr bool float_exact = true;
    template <typename T>
    bool operator()(T x, T y) const { return x != y; }
};

struct Lt : ElementFunction {
    static constexpr bool float_exact = true;
    template <typename T>
    bool operator()(T x, T y) const { return x < y; }
};

struct Le : ElementFunction {
    static constexpr bool float_exact = true;
    template <typename T>
    bool operator()(T x, T y) const { return x <= y; }
};

struct Gt : ElementFunction {
    static constexpr bool float_exact = true;
    template <typename T>
    bool operator()(T x, T y) const { return x > y; }
};

struct Ge : ElementFunction {
    static constexpr bool float_exact = true;
    template <typename T>
    bool operator()(T x, T y) const { return x >= y; }
};

// One-argument functions.

struct Sqrt : ElementFunction {
    static constexpr bool float_exact = true;
    template <typename T>
    T operator()(T x) const { return std::sqrt(x); }
};

struct Exp : ElementFunction {
    static constexpr bool costly = true;
    double operator()(double x) const { return std::exp(x); }
};

struct Log : ElementFunction {
    static constexpr bool costly = true;
    double operator()(double x) const { return std::log(x); }
};

struct Abs : ElementFunction {
    static constexpr bool float_exact = true;
    template <typename T>
    T operator()(T x) const { return std::fabs(x); }
};

// A sign flip, not 0 - x: +0.0 becomes -0.0.
struct Neg : ElementFunction {
    static constexpr bool float_exact = true;
    template <typename T>
    T operator()(T x) const { return -x; }
};

struct PowBy {
    static constexpr bool float_exact = false;
    static constexpr bool costly = true;
    double exponent;
    double operator()(double x) const { return std::pow(x, exponent); }
};

// pow(x, 2) for elements whose square is exact in double (float32, bool and
// int32 up to 46340 in magnitude): pow, within 1 ULP on this platform, gives
// that exact square. Larger int32 squares exceed the int32 range either way.
// Checked against pow for every float32 and every int32 value.
struct Square : ElementFunction {
    static constexpr bool float_exact = true;
    template <typename T>
    T operator()(T x) const { return x * x; }
};

// pow(x, 0.5) for float32 elements, once stored as float32. The square root
// of a float lies at least 4 double ULPs from every float rounding boundary
// (a float midpoint m has an odd 25-bit significand, so m * m is never a
// float), so pow within 1 ULP and the correctly rounded sqrt round to the
// same float. They differ only where IEEE pow is defined apart from sqrt: at
// -0 (pow gives +0) and -infinity (pow gives +infinity). Checked against pow
// for every float32 value.
struct SquareRootOfFloat : ElementFunction {
    static constexpr bool float_exact = true;
    template <typename T>
    T operator()(T x) const {
        const T y = x == -T(HUGE_VAL) ? T(HUGE_VAL) : x;
        return std::sqrt(y) + T(0);  // + 0 turns -0 into +0 and leaves the rest
    }
};

// Upper bound first, then lower, both as ordered comparisons: a NaN element
// gives max, bounds with min > max give min, a NaN min gives NaN.
struct Clamp {
    static constexpr bool float_exact = false;
    static constexpr bool costly = false;
    double min;
    double max;
    double operator()(double x) const {
        const double m = x < max ? x : max;
        return m > min ? m : min;
    }
};

}  // namespace tavro::ops
