#pragma once

// When a parallel loop may start an OpenMP thread team, and how large. The
// OpenMP runtime ends the process when it cannot create a worker thread, and
// registers nothing for fork(): a forked child keeps the runtime's record of
// worker threads that did not survive the fork, and its first team, or the
// exit of the thread that forked, would wait for them forever. A loop that
// may not start a team runs on the calling thread, which gives the same
// results (parallel.h). Before every fork the forking thread gives its
// workers back.

#include <climits>
#include <cstdint>
#include <span>

#include "team_costs.h"
#include "team_sizer.h"

namespace tavro {

// The team of a parallel call, chosen when the call starts.
struct TeamPlan {
    int threads = 1;  // 1: the calling thread runs the whole call
    bool chosen_by_user = false;  // OMP_NUM_THREADS or OMP_DYNAMIC: it always runs
    // Which of the learnt costs of a team applies (team_costs.h), and what
    // team_pays() said.
    int bucket = 0;
    TeamCosts::Choice choice{true, false, 1, 0.0, 0.0};
    int64_t planned_ns = 0;  // when it was planned
};

// The team for a parallel call that starts now on the calling thread. With
// OMP_NUM_THREADS or OMP_DYNAMIC set, the runtime's number of threads, as
// the user asked; otherwise at most that many (every core the process may
// run on), at most the CPUs of its cgroup's CPU quota (looked up again each
// second), and no more than the threads that ran on time in the last calls
// (team_sizer.h). 1 in a process made by fork(), and on a thread other
// than the one that has the team (below).
//
// The runtime keeps a pool of threads for each calling thread that ever
// started a team, for that thread's life, and once its pools together hold
// more threads than there are CPUs, its threads spin only briefly, so that
// every call has to wake them. Calls hold the interpreter lock anyway, so
// one thread at a time has the team: the one that loaded the library (or
// the first to ask), until it has made no call for a quarter of a second
// while another has asked for that long. A thread that lost the team gives
// its pool back at its next call.
TeamPlan plan_team();

// Whether the planned team should run the rest of the call, which would
// take alone_ns on the calling thread and keeps at most `busy` threads
// busy: where the team costs less than it saves, by the costs learnt
// (team_costs.h), and now and then to learn them again; never when it needs
// more worker threads than the runtime keeps for the calling thread and the
// address space has no room for their stacks (asked again at the next
// call). Always where the user chose the team's size.
bool team_pays(TeamPlan& plan, double alone_ns, int busy = INT_MAX);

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

// What the team of `plan` that started at start_ns did, when the runtime
// kept `kept` threads for it beforehand: how many threads it had, how long
// it took until its join, and when some of them (the calling thread first)
// started and finished their shares, counted from start_ns.
void team_finished(const TeamPlan& plan, int64_t start_ns, int kept, int threads, int64_t wall_ns,
                   std::span<const TeamSizer::ThreadTimes> times);

// Makes now, on the calling thread, the per-thread memory that the runtime
// libraries would otherwise allocate at that thread's first exception or
// first use of a thread-local variable of this library: the C library ends
// the process when that allocation fails, which is exactly when memory has
// run out. Called on the thread that loads the library.
void prepare_thread();

}  // namespace tavro
