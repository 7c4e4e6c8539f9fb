#pragma once

// When a parallel loop may start an OpenMP thread team. The OpenMP runtime
// ends the process when it cannot create a worker thread, and registers
// nothing for fork(): a forked child keeps the runtime's record of worker
// threads that did not survive the fork, and its first team, or the exit of
// the thread that forked, would wait for them forever. A loop that may not
// start a team runs on the calling thread, which gives the same results
// (parallel.h). Before every fork the forking thread gives its workers back.

namespace tavro {

// Whether the calling thread may start a team of the runtime's default size
// now. False when that size is 1; in a process made by fork(); and when the
// team needs more worker threads than the runtime keeps for the calling
// thread and the address space has no room for their stacks (asked again at
// the next call).
bool team_may_start();

// Records, on the calling thread and from inside the team, the size of the
// team that has just started: the runtime keeps that many threads for it.
void team_started(int threads);

// Makes now, on the calling thread, the per-thread memory that the runtime
// libraries would otherwise allocate at that thread's first exception or
// first use of a thread-local variable of this library: the C library ends
// the process when that allocation fails, which is exactly when memory has
// run out. Called on the thread that loads the library.
void prepare_thread();

}  // namespace tavro
