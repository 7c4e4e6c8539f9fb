#include "workspace.h"

#include <pthread.h>

#include <cstdlib>

#include "storage.h"

namespace tavro {

namespace {

constexpr int64_t kKeptDoubles = int64_t{4} << 20;  // 32 MB

// What a thread keeps. Plain data: a thread-local object with a destructor
// would register that destructor with the C library at its first use on
// each thread, and the C library ends the process when it has no memory for
// the registration. The kept memory is given back at the thread's exit
// through a key made when the library loads instead; setting a thread's
// value of a key can fail, and then the workspace serves one product only.
struct KeptWorkspace {
    double* data;
    int64_t count;
};

thread_local KeptWorkspace kept{nullptr, 0};

struct ReleaseKey {
    pthread_key_t key{};
    bool made = pthread_key_create(&key, std::free) == 0;
};

const ReleaseKey release_at_exit;

double* allocate_doubles(int64_t count) {
    return static_cast<double*>(allocate_memory(static_cast<uint64_t>(count) * sizeof(double)));
}

}  // namespace

Workspace::Workspace(int64_t count) {
    if (count > kKeptDoubles || !release_at_exit.made) {
        own_ = allocate_doubles(count);
        data_ = own_;
        return;
    }
    if (count > kept.count) {
        // The smaller one goes back before more is asked for, and the key
        // never holds memory already given back.
        if (kept.data != nullptr) {
            pthread_setspecific(release_at_exit.key, nullptr);
            std::free(kept.data);
            kept = {nullptr, 0};
        }
        double* const block = allocate_doubles(count);
        if (pthread_setspecific(release_at_exit.key, block) != 0) {
            own_ = block;  // serves this product only
            data_ = own_;
            return;
        }
        kept = {block, count};
    }
    data_ = kept.data;
}

Workspace::~Workspace() { std::free(own_); }

}  // namespace tavro
