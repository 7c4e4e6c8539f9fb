#pragma once

#include <cstdint>

namespace tavro {

// Packing memory of the matrix product. Pages fresh from the system cost a
// fault each on first touch, which for mid-sized products takes longer than
// the arithmetic, so each calling thread keeps its workspace for the next
// product, up to a bound. A thread holds one Workspace at a time: the next
// one may reuse or free the memory of the one before.
class Workspace {
public:
    // count doubles, uninitialised; std::bad_alloc when they cannot be had.
    explicit Workspace(int64_t count);
    ~Workspace();

    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    double* data() const { return data_; }

private:
    double* own_ = nullptr;  // a workspace the thread does not keep
    double* data_ = nullptr;
};

}  // namespace tavro
