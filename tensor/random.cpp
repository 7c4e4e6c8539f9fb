#include "random.h"

#include <stdexcept>
#include <type_traits>

#include "creation.h"
#include "element.h"

namespace tavro {

namespace {

struct ThreadEngine {
    std::mt19937 engine;
    bool seeded = false;
};

thread_local ThreadEngine thread_engine;

float nearest_float(double v) { return static_cast<float>(v); }

// A draw in [0, 1) within half a float step of 1 rounds to 1.0f; it is kept
// below 1 instead, so that a uniform float stays in [0, 1) and no draw is
// added or skipped.
float nearest_float_below_one(double v) {
    const float f = static_cast<float>(v);
    return f < 1.0f ? f : 0x1.fffffep-1f;
}

// Fills a floating-point tensor in flat order from `dist`, converting each
// draw for float32 with `to_float`; any other element type is refused with
// `message` before anything is drawn.
template <typename Distribution>
void fill_floating(Tensor& t, Distribution dist, float (*to_float)(double),
                   const char* message) {
    if (t.dtype() != DType::Float32 && t.dtype() != DType::Float64) {
        throw std::invalid_argument(message);
    }
    std::mt19937& gen = thread_generator();
    const uint64_t n = t.numel();
    if (t.dtype() == DType::Float32) {
        float* out = t.data<float>();
        for (uint64_t i = 0; i < n; ++i) out[i] = to_float(dist(gen));
    } else {
        double* out = t.data<double>();
        for (uint64_t i = 0; i < n; ++i) out[i] = dist(gen);
    }
}

// A drawn integer as element type T: the nearest float, the low 32 bits
// (two's complement), the value itself, or whether it is non-zero.
template <typename T>
T from_drawn(int64_t v) {
    if constexpr (std::is_same_v<T, uint8_t>) {
        return static_cast<uint8_t>(v != 0);
    } else if constexpr (std::is_same_v<T, int32_t>) {
        return static_cast<int32_t>(static_cast<uint32_t>(v));
    } else {
        return static_cast<T>(v);
    }
}

}  // namespace

std::mt19937& thread_generator() {
    if (!thread_engine.seeded) {
        // Marked only once the device has answered, so a throwing device
        // leaves the engine to be seeded on the next use.
        thread_engine.engine.seed(std::random_device{}());
        thread_engine.seeded = true;
    }
    return thread_engine.engine;
}

void manual_seed(uint64_t seed) { thread_generator().seed(static_cast<uint32_t>(seed)); }

Tensor rand(const Shape& shape, DType dtype) {
    Tensor t = empty(shape, dtype);
    fill_floating(t, std::uniform_real_distribution<double>(0.0, 1.0), nearest_float_below_one,
                  "rand only supports floating point dtypes");
    return t;
}

Tensor randn(const Shape& shape, DType dtype) {
    Tensor t = empty(shape, dtype);
    fill_floating(t, std::normal_distribution<double>(0.0, 1.0), nearest_float,
                  "randn only supports floating point dtypes");
    return t;
}

Tensor randint(int64_t low, int64_t high, const Shape& shape, DType dtype) {
    if (low >= high) throw std::invalid_argument("low must be less than high");
    Tensor t = empty(shape, dtype);
    std::mt19937& gen = thread_generator();
    std::uniform_int_distribution<int64_t> dist(low, high - 1);
    const uint64_t n = t.numel();
    visit_element_type(dtype, [&](auto tag) {
        using T = typename decltype(tag)::type;
        T* out = t.data<T>();
        for (uint64_t i = 0; i < n; ++i) out[i] = from_drawn<T>(dist(gen));
    });
    return t;
}

}  // namespace tavro
