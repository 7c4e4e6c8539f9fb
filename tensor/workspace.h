#pragma once

#include <cstdint>
#include <memory>

namespace tavro {

// Packing memory of the matrix product. Pages fresh from the system cost a
// fault each on first touch, which for mid-sized products takes longer than
// the arithmetic, so each calling thread keeps its workspace for the next
// product, up to a bound.
class Workspace {
public:
    // count doubles, uninitialised; std::bad_alloc when they cannot be had.
    explicit Workspace(int64_t count);
    double* data() const { return data_; }

    // Makes the calling thread's kept workspace (empty) now: making it
    // registers its release at the thread's exit, and the C library ends the
    // process when it has no memory for that registration.
    static void prepare_thread();

private:
    std::unique_ptr<double[]> own_;
    double* data_ = nullptr;
};

}  // namespace tavro
