#pragma once

#include <omp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "thread_team.h"

namespace tavro {

// Below this many loop iterations a thread team costs more than it saves.
inline constexpr int64_t kParallelGrain = 32768;

// Runs body(begin, end) over [0, n) on the planned team (thread_team.h), cut
// into one contiguous block per thread, as OpenMP's static schedule cuts it,
// the calling thread's block first and never smaller than another's. Each
// index is visited exactly once, by one thread, so a body that writes only
// its own indices gives the same result for every team size. Threads beyond
// n get nothing to do. A plan of one thread runs the whole range on the
// calling thread.
//
// The body runs on worker threads whose stacks may be as small as the OpenMP
// runtime accepts (OMP_STACKSIZE=16K), and the C library keeps each thread's
// own records, its static thread-local storage among them, at the top of its
// stack: with glibc, 4.5 KiB of those 16. A body therefore keeps only a
// small, fixed amount on the stack, a kilobyte or so with what the math
// library needs below it; larger scratch memory is made before the team
// starts.
template <typename Body>
void run_on_team(const TeamPlan& plan, int64_t n, Body&& body) {
    if (n <= 0) return;
    if (plan.threads <= 1) {
        body(int64_t{0}, n);
        ran_alone();
        return;
    }
    constexpr int kTimed = TeamSizer::kTimedThreads;
    std::array<TeamSizer::ThreadTimes, kTimed> times;
    int team = 1;
    const int kept = kept_threads();
    const int64_t start_ns = team_clock_ns();
#pragma omp parallel num_threads(plan.threads)
    {
        const int64_t threads = omp_get_num_threads();
        const int64_t tid = omp_get_thread_num();
        if (tid == 0) {
            team_started(static_cast<int>(threads));
            team = static_cast<int>(threads);
        }
        const int64_t base = n / threads;
        const int64_t extra = n % threads;
        const int64_t begin = tid * base + std::min(tid, extra);
        const int64_t end = begin + base + (tid < extra ? 1 : 0);
        const int64_t started_ns = team_clock_ns() - start_ns;
        if (begin < end) body(begin, end);
        if (tid < kTimed) {
            times[tid] = {started_ns, begin < end ? team_clock_ns() - start_ns : started_ns};
        }
    }
    team_finished(start_ns, kept, team, std::span(times).first(std::min(team, kTimed)));
}

// run_on_team with a team planned for this call; ranges below the grain and a
// single iteration stay on the calling thread, as does a loop inside another
// team's thread. Where the team's threads may be asleep, waking them can cost
// more than the whole loop: the calling thread first runs a small piece alone,
// and the team takes the rest only if the time that piece took says that the
// rest, run alone, would take longer than starting the team and sharing it.
template <typename Body>
void parallel_for(int64_t n, Body&& body, int64_t grain = kParallelGrain) {
    if (n <= 0) return;
    if (n < grain || n == 1 || omp_in_parallel()) {
        body(int64_t{0}, n);
        return;
    }
    const TeamPlan plan = plan_team();
    if (plan.threads <= 1 || plan.cold_start_ns == 0) {
        run_on_team(plan, n, body);
        return;
    }
    constexpr int64_t kPieces = 256;
    const int64_t first = std::max<int64_t>(1, n / kPieces);
    const int64_t start_ns = team_clock_ns();
    body(int64_t{0}, first);
    const double piece_ns = static_cast<double>(team_clock_ns() - start_ns);
    const double rest_ns = piece_ns * static_cast<double>(n - first) / static_cast<double>(first);
    if (rest_ns * (1.0 - 1.0 / plan.threads) <= static_cast<double>(plan.cold_start_ns)) {
        body(first, n);
        ran_alone();
        return;
    }
    run_on_team(plan, n - first,
                [&](int64_t begin, int64_t end) { body(first + begin, first + end); });
}

}  // namespace tavro
