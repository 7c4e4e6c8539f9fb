#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <span>

namespace tavro {

// How many threads the next parallel call's team gets, learnt from how the
// last teams went. A team's call returns when its last thread is done, and a
// thread whose core is taken (by another process, another team, or the host
// of a virtual machine) runs only when the scheduler next gives it a time
// slice, milliseconds later: one such thread makes the call slower than the
// calling thread alone would have been. So a team is kept no larger than the
// threads that actually run when called. A call in which threads started or
// finished late by far shrinks the team by that many threads. Later a larger
// team is tried, as large as the cores that other threads leave free (where
// that is known), less often after each try that failed; it is kept when
// none of its threads is late once it has settled.
//
// Only calls that show lost cores are judged. The runtime's threads spin for
// a while after each call and then sleep; on GCC's runtime a thread that
// spun that long and slept can take milliseconds to run again when woken,
// which makes the calls after it wait too, and adding threads to a team
// costs about as much. So a call is judged only when it and the call before
// it each came soon after the last (their threads were still spinning), with
// a team of the same size that started no threads: neither the first two
// calls after a pause, nor the call that grows a team, nor the two after any
// change of size are; and a team grows in one step, not thread by thread.
//
// Only the outcome of calls is read, so one rule serves every cause of lost
// cores, seen or not. The rule keeps no per-thread state and may be used by
// several calling threads at once: a race only mixes their observations.
// Pure logic: the clock, the largest allowed team and the free cores are
// passed in.
class TeamSizer {
public:
    // When one thread of a call began and ended its share, counted from the
    // start of the call; the same time twice for a thread without a share.
    struct ThreadTimes {
        int64_t start_ns;
        int64_t finish_ns;
    };

    // The team for a call that starts at now_ns, at most `most` threads;
    // `warm` when the calling thread's last call ended within kSpinNs. A
    // larger team is tried only then: the calls that follow pay for growing
    // it. When one is due, free_cores(), where given, says how many cores
    // the machine's other threads leave to this team (-1 when unknown): the
    // try takes that many, and is put off while there are no more than the
    // team has.
    int plan(int most, bool warm, int64_t now_ns, int (*free_cores)() = nullptr);

    // What a call's team did.
    struct Call {
        int threads;
        bool grown;    // the runtime started threads for it
        bool settled;  // it and the calling thread's team before it each followed
                       // their last within kSpinNs, at its size, starting no threads
        int64_t idle_ns;  // since the calling thread's last team ended
    };
    // `times` holds the times of some of the team's threads, the calling
    // thread first; free_cores as for plan().
    void finished(const Call& call, std::span<const ThreadTimes> times, int64_t now_ns,
                  int (*free_cores)() = nullptr);

    // What starting a team has cost after more than kSpinNs without one,
    // when its threads may have to be woken: a recent average of the time
    // until its last thread started (growing teams aside).
    int64_t cold_start_ns() const { return cold_start_ns_.load(std::memory_order_relaxed); }

    // Threads that were late in a call: those that started later than the
    // first, or worked longer than the typical thread with a share, by more
    // than that typical thread's work and more than kLateNs; `all` when every
    // thread started that late. Then the runtime waited, before it started
    // the team, either for a thread of the team before whose core was taken
    // (it starts a team only once the last one's threads are all back), which
    // counts as one more late thread, or for threads that slept, and then the
    // call says nothing: finished() tells the two apart by the free cores.
    struct Lateness {
        int threads;
        bool all;
    };
    static Lateness late_threads(std::span<const ThreadTimes> times);

    // Threads whose times a call passes at most; a larger team's other
    // threads go unobserved.
    static constexpr int kTimedThreads = 256;

    // Less lateness than this counts for nothing: a thread whose core is
    // taken waits for a time slice, a millisecond or more, while interrupts
    // and the kernel's own threads hold one for less, now and then.
    static constexpr int64_t kLateNs = 1'000'000;
    // Within this much of the last team's end its threads still spin (GCC's
    // runtime spins for 300,000 pauses, a millisecond or more on current
    // processors, before it sleeps).
    static constexpr int64_t kSpinNs = 300'000;
    // What a cold start is taken to cost until one has been seen.
    static constexpr int64_t kFirstColdStartNs = 200'000;
    // The first wait before a larger team is tried after a shrink, and the
    // longest one, reached by doubling after each try that failed: a failed
    // try costs about two calls' worth of milliseconds (growing the team,
    // then the late call), so tries cost a percent of the time at most, and
    // freed cores are used again within a second.
    static constexpr int64_t kFirstRetryNs = 20'000'000;
    static constexpr int64_t kLastRetryNs = 1'000'000'000;

private:
    void learn_cold_start(std::span<const ThreadTimes> times);

    std::atomic<int> size_{INT_MAX};  // the team that last ran well
    std::atomic<bool> on_trial_{false};  // size_ grew and is not judged yet
    std::atomic<int64_t> retry_at_ns_{0};
    std::atomic<int64_t> retry_wait_ns_{kFirstRetryNs};
    std::atomic<int64_t> cold_start_ns_{kFirstColdStartNs};
};

}  // namespace tavro
