#include "workspace.h"

#include <cstddef>

namespace tavro {

namespace {

constexpr int64_t kKeptDoubles = int64_t{4} << 20;  // 32 MB

struct KeptWorkspace {
    std::unique_ptr<double[]> data;
    int64_t count = 0;
};

thread_local KeptWorkspace kept;

}  // namespace

Workspace::Workspace(int64_t count) {
    if (count > kKeptDoubles) {
        own_ = std::make_unique_for_overwrite<double[]>(static_cast<size_t>(count));
        data_ = own_.get();
        return;
    }
    if (count > kept.count) {
        kept.data.reset();  // give the smaller one back before asking for more
        kept.count = 0;
        kept.data = std::make_unique_for_overwrite<double[]>(static_cast<size_t>(count));
        kept.count = count;
    }
    data_ = kept.data.get();
}

void Workspace::prepare_thread() { [[maybe_unused]] volatile int64_t touched = kept.count; }

}  // namespace tavro
