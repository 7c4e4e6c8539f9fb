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
// calling thread. Returns the time the threads spent on their shares,
// together.
//
// The body runs on worker threads whose stacks may be as small as the OpenMP
// runtime accepts (OMP_STACKSIZE=16K), and the C library keeps each thread's
// own records, its static thread-local storage among them, at the top of its
// stack: with glibc, 4.5 KiB of those 16. A body therefore keeps only a
// small, fixed amount on the stack, a kilobyte or so with what the math
// library needs below it; larger scratch memory is made before the team
// starts.
template <typename Body>
int64_t run_on_team(const TeamPlan& plan, int64_t n, Body&& body) {
    if (n <= 0) return 0;
    if (plan.threads <= 1) {
        const int64_t start_ns = team_clock_ns();
        body(int64_t{0}, n);
        ran_alone();
        return team_clock_ns() - start_ns;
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
    const auto timed = std::span(times).first(std::min(team, kTimed));
    team_finished(plan, start_ns, kept, team, team_clock_ns() - start_ns, timed);
    int64_t work_ns = 0;
    for (const TeamSizer::ThreadTimes& t : timed) work_ns += t.finish_ns - t.start_ns;
    return work_ns;
}

// run_on_team with a team planned for this call, where it pays; ranges below
// the grain and a single iteration stay on the calling thread, as does a
// loop inside another team's thread. Whether a team pays depends on what the
// loop costs, which only running it tells: the calling thread first runs
// two small pieces alone, and the team takes the rest only if the time the
// second took says that the rest, run alone, would take longer than the
// team's share of it and what starting the team is expected to cost now.
template <typename Body>
void parallel_for(int64_t n, Body&& body, int64_t grain = kParallelGrain) {
    if (n <= 0) return;
    if (n < grain || n == 1 || omp_in_parallel()) {
        body(int64_t{0}, n);
        return;
    }
    TeamPlan plan = plan_team();
    if (plan.threads <= 1 || plan.chosen_by_user) {
        run_on_team(plan, n, body);
        return;
    }
    // A piece of many indices (elements, most likely) ends on a multiple of
    // 64, so that the rest starts on a cache line for elements of up to 8
    // bytes from a block's aligned start: stores across lines would slow all
    // of it down.
    constexpr int64_t kPieces = 256;
    constexpr int64_t kAligned = 64;
    const int64_t piece_size = n / kPieces;
    const int64_t piece =
        piece_size >= kAligned ? piece_size / kAligned * kAligned : std::max<int64_t>(1, piece_size);
    // Only the second piece is timed: the first also pays for what the
    // calling thread's program left cold (caches, branch predictors, a core
    // that idled), which the rest of the loop does not.
    body(int64_t{0}, piece);
    const int64_t start_ns = team_clock_ns();
    body(piece, 2 * piece);
    const double piece_ns = static_cast<double>(team_clock_ns() - start_ns);
    const int64_t first = 2 * piece;
    if (!team_pays(plan, piece_ns * static_cast<double>(n - first) / static_cast<double>(piece))) {
        body(first, n);
        ran_alone();
        return;
    }
    run_on_team(plan, n - first,
                [&](int64_t begin, int64_t end) { body(first + begin, first + end); });
}

}  // namespace tavro
