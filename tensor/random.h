#pragma once

#include <cstdint>
#include <random>

#include "tensor.h"

namespace tavro {

// The calling thread's engine, seeded from std::random_device on its first
// use in that thread. If the device throws, the exception passes on and the
// next call tries the seeding again.
std::mt19937& thread_generator();

// Reseeds only the calling thread's engine, with the low 32 bits of seed.
void manual_seed(uint64_t seed);

// Tensors filled in flat order from the calling thread's engine. A call that
// throws has drawn nothing.
Tensor rand(const Shape& shape, DType dtype);   // uniform in [0, 1); float32/float64 only
Tensor randn(const Shape& shape, DType dtype);  // standard normal; float32/float64 only
// Uniform integers in [low, high), stored by the element type: float32 the
// nearest float, int32 the low 32 bits, bool whether non-zero.
Tensor randint(int64_t low, int64_t high, const Shape& shape, DType dtype);

}  // namespace tavro
