#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace tavro {

// What running a call on a thread team costs, learnt from the calls that ran
// one, and whether the next call should.
//
// A team's call takes its share of the work and the team's cost: starting
// the threads, waiting for the last of them, joining them. The share is the
// calling thread's time alone over the team's size, times a factor learnt
// from recent calls (threads that share memory bandwidth or cores take
// longer). The cost depends above all on how long the team has been idle.
// The OpenMP runtime's threads wait for the next team by spinning for a
// while, which depends on the processor and the runtime's settings, then
// sleep. Spinning threads start within microseconds; a sleeping one must be
// woken, which takes tens of microseconds, or milliseconds where the host of
// a virtual machine must wake an idle virtual CPU, or where the kernel puts
// the woken thread beside a busy one (the calls after it then wait too,
// until the kernel moves one of them, and the caller charges those to the
// call that started it). No fixed length of pause tells these apart on
// every machine, so costs are learnt per length of pause, in buckets that
// double in length; a team larger than the threads the runtime keeps (it
// starts threads) has a bucket of its own. Each holds a recent mean, so that
// the rare slow start weighs what it costs. A pause is taken to cost at
// least what any shorter one costs: threads that waited longer sleep no less
// deeply.
//
// A call runs on a team when the team's cost is below what it saves. Calls
// tend to come in runs close behind each other, and a team woken for the
// first call of a run costs the ones that follow only what a short pause
// costs: so where the call's pause costs more than the run's, the calls
// expected to follow it each count as saving as much again, less that.
// Runs are counted in note_call(): the expectation drops at once to a
// shorter run and grows slowly towards a longer one.
//
// A cost learnt once may be stale, because the machine's load or the
// threads' state changed since, and a call that runs alone learns nothing.
// So a call that declines a team adds what the team could have saved at
// best to the savings forgone after its pause and every shorter one (had the
// team been kept awake, those would have been its pauses). Once they reach
// the loss a try is expected to make, times a patience, the next call of
// that bucket tries the team (if it saves enough itself to make the try
// worth it). Patience doubles each time a try shows the cost to be real,
// and starts again once a team paid: tries cost a bounded share of what
// teams could have saved, and less the longer things stay as they are. A
// pause never seen costs nothing, so it is learnt at once; starting threads
// is taken to cost kFirstGrowNs until seen, so that short programs with
// small calls never pay for it, and is tried whenever the savings forgone
// reach that cost.
//
// Pure logic; several calling threads may use it at once: a race only mixes
// their observations.
class TeamCosts {
public:
    static constexpr int kPauseBuckets = 16;
    // The bucket of a team that starts threads, after the pause buckets.
    static constexpr int kGrowing = kPauseBuckets;
    // The shortest pauses all fall into bucket 0; each later bucket holds
    // pauses up to twice as long as the one before, the last every pause
    // from about a second on.
    static constexpr int64_t kShortestPauseNs = 64'000;
    // What starting threads is taken to cost until it has been seen: on a
    // machine whose idle cores wake slowly, the threads' first start takes
    // milliseconds.
    static constexpr int64_t kFirstGrowNs = 5'000'000;
    static constexpr int kFirstPatience = 8;
    // A try is left to calls that save at least this fraction of what it is
    // expected to lose.
    static constexpr double kMostLossPerSaving = 16.0;
    static constexpr int kMostPatience = 256;
    // The weight of the newest observation in a mean; less for calls whose
    // threads worked longer than kShortWorkNs.
    static constexpr int kWeight = 8;
    static constexpr int64_t kShortWorkNs = 1'000'000;
    // Calls counted to follow one at most.
    static constexpr double kMostFollowing = 64.0;

    // The bucket of a call made idle_ns after the calling thread's last team
    // ended, for a team that starts threads or not.
    static int bucket(int64_t idle_ns, bool grows);

    // Counts a call made gap_ns after the calling thread's last one, with a
    // team or not, in its run (or starts a new run, learning how long the
    // last was); how many calls are expected to follow it in its run.
    double note_call(int64_t gap_ns);

    // Whether a call of bucket b should run on a team of `threads`, when the
    // calling thread alone would take alone_ns and `following` calls are
    // expected to follow it closely (note_call()). `tried` tells whether it
    // does so only to learn the cost again.
    struct Choice {
        bool team;
        bool tried;
        int threads;
        double alone_ns;
        double saving_ns;  // what the team was expected to save, the calls that follow included
    };
    Choice choose(int b, int threads, double alone_ns, double following);

    // A team ran, for which bucket b is charged: it cost overhead_ns beyond
    // the work_ns its work took (TeamSizer::team_work_ns()).
    void learn(int b, int64_t overhead_ns, int64_t work_ns);
    // What came of `choice`, which choose() made for bucket b: the team cost
    // overhead_ns, and its work took work_ns (a choice's alone_ns is 0 where
    // the team's work was not a share of that).
    void judge(int b, const Choice& choice, int64_t overhead_ns, int64_t work_ns);

    // Forgets what was learnt of costs and shares: the teams allowed have
    // changed (a CPU quota set or lifted), and with them what a team costs.
    void forget();

    // The mean cost learnt for bucket b; -1 while none has been seen.
    int64_t cost_ns(int b) const;
    // What a team of bucket b is expected to cost: the largest mean of it and
    // the shorter pauses (kFirstGrowNs for starting threads until seen); -1
    // where none has been seen.
    int64_t expected_ns(int b) const;
    // How many calls a run is expected to have after its first.
    double follow_ons() const { return follow_ons_.load(std::memory_order_relaxed); }
    // How much longer a team's thread takes for its share than the calling
    // thread alone would take for it.
    double work_factor() const { return work_factor_.load(std::memory_order_relaxed); }

private:
    // What a team of `threads` saves on a call that takes alone_ns alone,
    // before its cost.
    double share_saving(int threads, double alone_ns) const;

    struct Bucket {
        std::atomic<int64_t> cost_ns{-1};
        std::atomic<int64_t> forgone_ns{0};
        std::atomic<int> patience{kFirstPatience};
    };
    std::array<Bucket, kPauseBuckets + 1> buckets_;
    std::atomic<int> run_calls_{0};  // after the first of the current run
    std::atomic<int> run_gap_{0};    // the bucket of the gaps in the last run
    std::atomic<double> follow_ons_{0.0};
    std::atomic<double> work_factor_{1.0};
};

}  // namespace tavro
