#include "team_costs.h"

#include <algorithm>
#include <bit>

namespace tavro {

int TeamCosts::bucket(int64_t idle_ns, bool grows) {
    if (grows) return kGrowing;
    if (idle_ns < kShortestPauseNs) return 0;
    const auto doublings = std::bit_width(static_cast<uint64_t>(idle_ns / kShortestPauseNs));
    return std::min(static_cast<int>(doublings), kPauseBuckets - 1);
}

double TeamCosts::share_saving(int threads, double alone_ns) const {
    return alone_ns * (1.0 - work_factor() / std::max(threads, 1));
}

double TeamCosts::note_call(int64_t gap_ns) {
    const double expected = follow_ons();
    // A call follows on when, after its gap, a team is cheap beside one that
    // slept (a pause never seen counting as cheap, as everywhere).
    const int gap = bucket(gap_ns, false);
    if (expected_ns(gap) < expected_ns(kPauseBuckets - 1) / 4) {
        run_gap_.store(gap, std::memory_order_relaxed);
        const int calls = run_calls_.fetch_add(1, std::memory_order_relaxed) + 1;
        return std::min(kMostFollowing, std::max(expected - calls, static_cast<double>(calls)));
    }
    const auto ended = static_cast<double>(run_calls_.exchange(0, std::memory_order_relaxed));
    follow_ons_.store(ended < expected ? ended : expected + (ended - expected) / 4,
                      std::memory_order_relaxed);
    return std::min(kMostFollowing, follow_ons());
}

TeamCosts::Choice TeamCosts::choose(int b, int threads, double alone_ns, double following) {
    double saving = share_saving(threads, alone_ns);
    const int64_t cost = expected_ns(b);
    // Woken now, the team would cost the calls close behind this one only
    // what it costs after the gaps of a run, where that is less: each of them
    // would save as much, less that.
    const int64_t in_run = expected_ns(run_gap_.load(std::memory_order_relaxed));
    if (cost > in_run) saving += following * std::max(0.0, saving - static_cast<double>(in_run));
    if (cost < 0 || static_cast<double>(cost) < saving) {
        return {true, false, threads, alone_ns, saving};
    }
    // What could have been saved, were the share and the cost what they
    // were when things were at their best.
    const auto forgone = static_cast<int64_t>(alone_ns * (1.0 - 1.0 / std::max(threads, 1)));
    for (int shorter = b == kGrowing ? b : 0; shorter < b; ++shorter) {
        buckets_[static_cast<size_t>(shorter)].forgone_ns.fetch_add(forgone,
                                                                    std::memory_order_relaxed);
    }
    // A try costs what the team is expected to lose; a call whose saving is
    // small beside that leaves the try to a larger one.
    Bucket& bucket = buckets_[static_cast<size_t>(b)];
    const double loss = static_cast<double>(cost) - saving;
    const int64_t patience = b == kGrowing ? 1 : bucket.patience.load(std::memory_order_relaxed);
    const int64_t forgone_now =
        bucket.forgone_ns.fetch_add(forgone, std::memory_order_relaxed) + forgone;
    if (static_cast<double>(forgone_now) < static_cast<double>(patience) * loss ||
        saving * kMostLossPerSaving < loss) {
        return {false, false, threads, alone_ns, saving};
    }
    bucket.forgone_ns.store(0, std::memory_order_relaxed);
    return {true, true, threads, alone_ns, saving};
}

void TeamCosts::learn(int b, int64_t overhead_ns, int64_t work_ns) {
    overhead_ns = std::max<int64_t>(overhead_ns, 0);
    // A long call weighs less: a thread held up for a while in it says
    // little of what starting a team costs, and the decision for such a call
    // hardly depends on that cost.
    std::atomic<int64_t>& cost = buckets_[static_cast<size_t>(b)].cost_ns;
    const int64_t mean = cost.load(std::memory_order_relaxed);
    const double weight = std::min(1.0, static_cast<double>(kShortWorkNs) /
                                            static_cast<double>(std::max<int64_t>(work_ns, 1))) /
                          kWeight;
    cost.store(mean < 0 ? overhead_ns
                        : mean + static_cast<int64_t>(weight * static_cast<double>(overhead_ns - mean)),
               std::memory_order_relaxed);
}

void TeamCosts::judge(int b, const Choice& choice, int64_t overhead_ns, int64_t work_ns) {
    if (choice.alone_ns > 0.0 && choice.threads > 1) {
        const double share = choice.alone_ns / choice.threads;
        const double factor = std::clamp(static_cast<double>(work_ns) / share, 1.0,
                                         static_cast<double>(choice.threads));
        const double mean = work_factor();
        work_factor_.store(mean + (factor - mean) / kWeight, std::memory_order_relaxed);
    }
    if (b == kGrowing) return;
    Bucket& bucket = buckets_[static_cast<size_t>(b)];
    if (static_cast<double>(overhead_ns) < choice.saving_ns) {
        bucket.patience.store(kFirstPatience, std::memory_order_relaxed);
    } else if (choice.tried) {
        const int patience = bucket.patience.load(std::memory_order_relaxed);
        bucket.patience.store(std::min(2 * patience, kMostPatience), std::memory_order_relaxed);
        // The longer pauses cost as much at least: no need to try them now.
        for (int longer = b + 1; longer < kPauseBuckets; ++longer) {
            buckets_[static_cast<size_t>(longer)].forgone_ns.store(0, std::memory_order_relaxed);
        }
    }
}

void TeamCosts::forget() {
    for (Bucket& bucket : buckets_) {
        bucket.cost_ns.store(-1, std::memory_order_relaxed);
        bucket.forgone_ns.store(0, std::memory_order_relaxed);
        bucket.patience.store(kFirstPatience, std::memory_order_relaxed);
    }
    work_factor_.store(1.0, std::memory_order_relaxed);
}

int64_t TeamCosts::expected_ns(int b) const {
    if (b == kGrowing) {
        const int64_t cost = cost_ns(b);
        return cost < 0 ? kFirstGrowNs : cost;
    }
    // Threads that waited longer have gone to sleep no less deeply: the most
    // that any pause up to this one costs.
    int64_t most = -1;
    for (; b >= 0; --b) most = std::max(most, cost_ns(b));
    return most;
}

int64_t TeamCosts::cost_ns(int b) const {
    return buckets_[static_cast<size_t>(b)].cost_ns.load(std::memory_order_relaxed);
}

}  // namespace tavro
