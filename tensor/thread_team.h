#pragma once

// When a parallel loop may start an OpenMP thread team, and how large. The
// OpenMP runtime ends the process when it cannot create a worker thread, and
// registers nothing for fork(): a forked child keeps the runtime's record of
// worker threads that did not survive the fork, and its first team, or the
// exit of the thread that forked, would wait for them forever. A loop that
// may not start a team runs on the calling thread, which gives the same
// results (parallel.h). Before every fork the forking thread gives its
// workers back.

#include <cstdint>
#include <span>

#include "team_sizer.h"

namespace tavro {

// The team of a parallel call, chosen when the call starts.
struct TeamPlan {
    int threads = 1;  // 1: the calling thread runs the whole call
    // What starting the team is expected to cost when its threads may be
    // asleep, after a while without a team on the calling thread; 0 while
    // they still wait for work, spinning.
    int64_t cold_start_ns = 0;
};

// The team for a parallel call that starts now on the calling thread. With
// OMP_NUM_THREADS or OMP_DYNAMIC set, the runtime's number of threads, as
// the user asked; otherwise at most that many (every core the process may
// run on), at most the CPUs of its cgroup's CPU quota, and no more than the
// threads that ran on time in the last calls (team_sizer.h). 1 in a process
// made by fork(), and when the team needs more worker threads than the
// runtime keeps for the calling thread and the address space has no room
// for their stacks (asked again at the next call).
TeamPlan plan_team();

// Records that a call that could have had a team ran on the calling thread
// alone.
void ran_alone();

// Records, on the calling thread and from inside the team, the size of the
// team that has just started: the runtime keeps that many threads for it.
void team_started(int threads);

// Threads the runtime keeps for the calling thread's next team, itself
// included: the size of its last team, unless a fork may have ended them.
int kept_threads();

// Nanoseconds on a steady clock, for timing a team's threads.
int64_t team_clock_ns();

// What a team that started at start_ns did, when the runtime kept `kept`
// threads for it beforehand: how many threads it had, and when some of them
// (the calling thread first) started and finished their shares, counted from
// start_ns.
void team_finished(int64_t start_ns, int kept, int threads,
                   std::span<const TeamSizer::ThreadTimes> times);

// Makes now, on the calling thread, the per-thread memory that the runtime
// libraries would otherwise allocate at that thread's first exception or
// first use of a thread-local variable of this library: the C library ends
// the process when that allocation fails, which is exactly when memory has
// run out. Called on the thread that loads the library.
void prepare_thread();

}  // namespace tavro
