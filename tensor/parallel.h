#pragma once

#include <omp.h>

#include <algorithm>
#include <cstdint>

#include "thread_team.h"

namespace tavro {

// Below this many loop iterations a thread team costs more than it saves.
inline constexpr int64_t kParallelGrain = 32768;

// Runs body(begin, end) over [0, n) cut into one contiguous block per thread,
// as OpenMP's static schedule cuts it. Each index is visited exactly once, by
// one thread, so a body that writes only its own indices gives the same
// result for every team size. Ranges below the grain, and a single iteration
// (which one thread runs anyway, while waking a sleeping team can take
// milliseconds), stay on the calling thread; all others get the full team,
// because a team of another size makes the runtime stop and later restart its
// pooled threads. Where no team may start (thread_team.h), the calling thread
// runs the whole range.
//
// The body runs on worker threads whose stacks may be as small as the OpenMP
// runtime accepts (OMP_STACKSIZE=16K), and the C library keeps each thread's
// own records, its static thread-local storage among them, at the top of its
// stack: with glibc, 4.5 KiB of those 16. A body therefore keeps only a
// small, fixed amount on the stack, a kilobyte or so with what the math
// library needs below it; larger scratch memory is made before the team
// starts.
template <typename Body>
void parallel_for(int64_t n, Body&& body, int64_t grain = kParallelGrain) {
    if (n <= 0) return;
    if (n < grain || n == 1 || omp_in_parallel() || !team_may_start()) {
        body(int64_t{0}, n);
        return;
    }
#pragma omp parallel
    {
        const int64_t threads = omp_get_num_threads();
        const int64_t tid = omp_get_thread_num();
        if (tid == 0) team_started(static_cast<int>(threads));
        const int64_t base = n / threads;
        const int64_t extra = n % threads;
        const int64_t begin = tid * base + std::min(tid, extra);
        const int64_t end = begin + base + (tid < extra ? 1 : 0);
        if (begin < end) body(begin, end);
    }
}

}  // namespace tavro
