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
// threads that actually run when called. Two calls in a row in which threads
// started or finished late by far shrink the team by that many threads, but
// only while the kernel's run queues show other threads on the team's cores:
// a thread also starts late when it slept and its core had to be woken, or
// when the kernel woke it beside another thread of the team, and neither
// says that a core is taken. Later a larger team is tried, as large as the
// cores that other threads leave free, less often after each try that
// failed; it is kept unless the calls after it show lost cores. The first
// team is such a try.
//
// Where the process may not use every core, the run queues (machine-wide)
// say nothing of its own cores. There a call is judged only when it and the
// call before it each came soon after the last (their threads were still
// spinning), with a team of the same size that started no threads, and a
// larger team is tried only between such calls.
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
    // `close` when the calling thread's last call ended within kSpinNs. When
    // a larger team is due to be tried, free_cores(), where given, says how
    // many cores the machine's other threads leave to this team (-1 when
    // unknown): the try takes that many, and is put off while there are no
    // more than the team has; where that is unknown, it takes `most`, and
    // only in a close call. Another `most` than before (a CPU quota set or
    // lifted) makes a try due at once.
    int plan(int most, bool close, int64_t now_ns, int (*free_cores)() = nullptr);
    // The `most` of the last plan(); 0 before the first.
    int most() const { return most_.load(std::memory_order_relaxed); }

    // What a call's team did.
    struct Call {
        int threads;
        bool grown;     // the runtime started threads for it
        bool judged;    // its lateness may say something of the cores: the
                        // free cores are known, or it and the calling thread's
                        // team before it each followed their last within
                        // kSpinNs, at its size, starting no threads
    };
    // `times` holds the times of some of the team's threads, the calling
    // thread first; free_cores as for plan().
    void finished(const Call& call, std::span<const ThreadTimes> times, int64_t now_ns,
                  int (*free_cores)() = nullptr);

    // Threads that were late in a call: those that started later than the
    // first, or worked longer than the typical thread with a share, by more
    // than that typical thread's work and more than kLateNs; `all` when every
    // thread started that late. Then the runtime waited, before it started
    // the team, either for a thread of the team before whose core was taken
    // (it starts a team only once the last one's threads are all back), which
    // counts as one more late thread, or for threads that slept.
    struct Lateness {
        int threads;
        bool all;
    };
    static Lateness late_threads(std::span<const ThreadTimes> times);

    // The time a call's work took on its team: the work of the thread that
    // finished last (0 for none), whose share may have run slower than the
    // others' on a core it shares; but where that took more than twice the
    // typical thread's work, the typical work, since such a thread was held
    // up by another on its core, which is a cost of starting the team where
    // it did, not of the work. What the call took beyond that went to
    // starting, waiting for and joining threads.
    static int64_t team_work_ns(std::span<const ThreadTimes> times);

    // Threads whose times a call passes at most; a larger team's other
    // threads go unobserved.
    static constexpr int kTimedThreads = 256;

    // Less lateness than this counts for nothing: a thread whose core is
    // taken waits for a time slice, a millisecond or more, while interrupts
    // and the kernel's own threads hold one for less, now and then.
    static constexpr int64_t kLateNs = 1'000'000;
    // Calls this close to the last still find the team's threads spinning
    // on any processor (GCC's runtime spins for 300,000 pauses, a
    // millisecond or more on current processors, before it sleeps).
    static constexpr int64_t kSpinNs = 300'000;
    // The first wait before a larger team is tried after a shrink, and the
    // longest one, reached by doubling after each try that failed: a failed
    // try costs about two calls' worth of milliseconds (growing the team,
    // then the late call), so tries cost a percent of the time at most, and
    // freed cores are used again within a second.
    static constexpr int64_t kFirstRetryNs = 20'000'000;
    static constexpr int64_t kLastRetryNs = 1'000'000'000;

private:
    std::atomic<int> size_{1};  // the team that last ran well
    std::atomic<int> most_{0};
    std::atomic<bool> on_trial_{false};  // size_ grew and is not judged yet
    std::atomic<bool> late_before_{false};  // the last judged call lost threads
    std::atomic<int64_t> retry_at_ns_{0};
    std::atomic<int64_t> retry_wait_ns_{kFirstRetryNs};
};

}  // namespace tavro
