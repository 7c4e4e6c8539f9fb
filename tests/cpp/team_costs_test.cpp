#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "team_costs.h"

using namespace tavro;

namespace {

constexpr int64_t kUs = 1000;
constexpr int64_t kMs = 1000 * kUs;
constexpr int kThreads = 8;
constexpr int64_t kApart = 10'000 * kMs;  // calls this far apart never follow on
constexpr int64_t kClose = 10 * kUs;

// Buckets of a pause after which the team's threads still spin, and of one
// after which they sleep.
const int kSpinning = TeamCosts::bucket(500 * kUs, false);
const int kAsleep = TeamCosts::bucket(20 * kMs, false);

double saving(double alone_ns) { return alone_ns * (kThreads - 1) / kThreads; }

// What TeamCosts says for a call of bucket b gap_ns after the last.
TeamCosts::Choice decide(TeamCosts& costs, int b, int threads, double alone_ns, int64_t gap_ns) {
    return costs.choose(b, threads, alone_ns, costs.note_call(gap_ns));
}

// Runs a call of bucket b that would take alone_ns alone, gap_ns after the
// last; where it gets a team, that team costs overhead_ns, and its threads
// take their share's time. Whether it got one.
bool call(TeamCosts& costs, int b, double alone_ns, int64_t overhead_ns, int64_t gap_ns = kApart) {
    const TeamCosts::Choice choice = decide(costs, b, kThreads, alone_ns, gap_ns);
    if (choice.team) {
        costs.learn(b, overhead_ns, 0);
        costs.judge(b, choice, overhead_ns, static_cast<int64_t>(alone_ns / kThreads));
    }
    return choice.team;
}

// Calls of bucket b, far apart, until one tries the team: how many.
int calls_until_try(TeamCosts& costs, int b, double alone_ns) {
    for (int calls = 1; calls < 100'000; ++calls) {
        const TeamCosts::Choice choice = decide(costs, b, kThreads, alone_ns, kApart);
        if (choice.team) {
            EXPECT_TRUE(choice.tried);
            return calls;
        }
    }
    return -1;
}

// Calls far apart that forgo what the team would save on each until the
// forgone savings reach `patience` times what a try is expected to lose.
int calls_for(double cost_ns, int patience, double alone_ns) {
    return static_cast<int>(
        std::ceil(patience * (cost_ns - saving(alone_ns)) / std::floor(saving(alone_ns))));
}

TEST(TeamCosts, PausesFallIntoBucketsThatDoubleInLength) {
    EXPECT_EQ(TeamCosts::bucket(0, false), 0);
    EXPECT_EQ(TeamCosts::bucket(63 * kUs, false), 0);
    EXPECT_EQ(TeamCosts::bucket(64 * kUs, false), 1);
    EXPECT_EQ(TeamCosts::bucket(127 * kUs, false), 1);
    EXPECT_EQ(TeamCosts::bucket(128 * kUs, false), 2);
    EXPECT_EQ(TeamCosts::bucket(1100 * kUs, false), 5);
    EXPECT_EQ(TeamCosts::bucket(3600 * 1000 * kMs, false), TeamCosts::kPauseBuckets - 1);
    EXPECT_EQ(TeamCosts::bucket(0, true), TeamCosts::kGrowing);
    EXPECT_LT(kSpinning, kAsleep);
}

TEST(TeamCosts, EachPauseLearnsWhatTheTeamCostsAfterIt) {
    TeamCosts costs;
    // Never seen: the team runs, and shows what it costs.
    EXPECT_TRUE(call(costs, kAsleep, 300 * kUs, 4 * kMs));
    EXPECT_TRUE(call(costs, kSpinning, 300 * kUs, 10 * kUs));
    EXPECT_EQ(costs.cost_ns(kAsleep), 4 * kMs);
    EXPECT_EQ(costs.cost_ns(kSpinning), 10 * kUs);
    // A team where it costs less than it saves.
    EXPECT_TRUE(call(costs, kSpinning, 300 * kUs, 10 * kUs));
    EXPECT_FALSE(call(costs, kAsleep, 300 * kUs, 4 * kMs));
    EXPECT_TRUE(call(costs, kAsleep, 6 * kMs, 4 * kMs));
    // A pause never seen costs what the shorter ones seen did; where none is
    // shorter, nothing, and its first cost is learnt as it is.
    EXPECT_EQ(costs.expected_ns(kAsleep + 3), costs.cost_ns(kAsleep));
    EXPECT_FALSE(call(costs, kAsleep + 3, 300 * kUs, 0));
    EXPECT_EQ(costs.expected_ns(kSpinning + 1), 10 * kUs);
    EXPECT_TRUE(call(costs, kSpinning + 1, 300 * kUs, 810 * kUs));
    EXPECT_EQ(costs.cost_ns(kSpinning + 1), 810 * kUs);
    EXPECT_EQ(costs.expected_ns(0), -1);
    EXPECT_TRUE(call(costs, 0, 300 * kUs, 5 * kUs));
    // One seen to cost less than a shorter one costs as much as that.
    costs.learn(kAsleep + 1, 100 * kUs, 0);
    EXPECT_EQ(costs.expected_ns(kAsleep + 1), costs.cost_ns(kAsleep));
}

TEST(TeamCosts, TheCostIsARecentMeanThatCountsRareSlowStarts) {
    TeamCosts costs;
    for (int i = 0; i < 80; ++i) costs.learn(kAsleep, i % 2 ? 100 * kUs : 7 * kMs, 0);
    EXPECT_GT(costs.cost_ns(kAsleep), 3 * kMs);
    EXPECT_LT(costs.cost_ns(kAsleep), 4 * kMs);
    for (int i = 0; i < 80; ++i) costs.learn(kAsleep, 100 * kUs, 0);
    EXPECT_LT(costs.cost_ns(kAsleep), 110 * kUs);
    // A slow start in a call whose threads work for 10 ms weighs a tenth.
    const int64_t mean = costs.cost_ns(kAsleep);
    costs.learn(kAsleep, 10 * kMs, 10 * kMs);
    EXPECT_EQ(costs.cost_ns(kAsleep), mean + (10 * kMs - mean) / TeamCosts::kWeight / 10);
}

TEST(TeamCosts, TriesComeOnceTheSavingsForgoneReachThePatienceTimesTheExpectedLoss) {
    TeamCosts costs;
    call(costs, kAsleep, 1 * kMs, 4 * kMs);
    const double alone = 1 * kMs;
    int patience = TeamCosts::kFirstPatience;
    for (int tries = 0; tries < 8; ++tries) {
        EXPECT_EQ(calls_until_try(costs, kAsleep, alone), calls_for(4 * kMs, patience, alone));
        // The try shows the cost real: tries come half as often.
        costs.judge(kAsleep, {true, true, kThreads, 0.0, saving(alone)}, 4 * kMs, 0);
        patience = std::min(2 * patience, TeamCosts::kMostPatience);
    }
    EXPECT_EQ(patience, TeamCosts::kMostPatience);
    // Calls after shorter pauses count for nothing here.
    call(costs, kSpinning, alone, 4 * kMs);
    for (int i = 0; i < 1000; ++i) call(costs, kSpinning, alone, 4 * kMs);
    EXPECT_EQ(calls_until_try(costs, kAsleep, alone), calls_for(4 * kMs, patience, alone));
    // A try that pays: the patience starts again.
    costs.judge(kAsleep, {true, true, kThreads, 0.0, saving(alone)}, 0, 0);
    EXPECT_EQ(calls_until_try(costs, kAsleep, alone),
              calls_for(4 * kMs, TeamCosts::kFirstPatience, alone));
}

TEST(TeamCosts, ATryIsLeftToCallsThatSaveAFairPartOfWhatItLoses) {
    TeamCosts costs;
    call(costs, kAsleep, 1 * kMs, 4 * kMs);
    // Small calls far apart forgo a little each, for ever: no try.
    EXPECT_EQ(calls_until_try(costs, kAsleep, 20 * kUs), -1);
    // The first larger call tries.
    EXPECT_TRUE(decide(costs, kAsleep, kThreads, 1 * kMs, kApart).tried);
}

TEST(TeamCosts, SavingsForgoneAfterALongPauseAlsoTryShorterOnes) {
    // A rare slow team after a short pause made it look dear; the calls
    // since went alone, their pauses grew, and the short pause is met again
    // only after a try after a long one.
    TeamCosts costs;
    costs.learn(kAsleep, 8 * kMs, 0);
    costs.learn(kSpinning, 8 * kMs, 0);
    const double alone = 1 * kMs;
    const int needed = calls_for(8 * kMs, TeamCosts::kFirstPatience, alone);
    for (int i = 0; i < needed; ++i) decide(costs, kAsleep, kThreads, alone, kApart);
    const TeamCosts::Choice choice = decide(costs, kSpinning, kThreads, alone, kApart);
    EXPECT_TRUE(choice.team && choice.tried);
}

TEST(TeamCosts, StartingThreadsWaitsForSavingsWorthWhatItCosts) {
    const int grow = TeamCosts::kGrowing;
    const double small = 20 * kUs;
    const auto learn_pauses = [](TeamCosts& costs) {
        costs.learn(0, 10 * kUs, 0);
        costs.learn(kAsleep, 4 * kMs, 0);
    };
    const auto close_calls_until_try = [&](TeamCosts& costs) {
        int calls = 1;
        while (!decide(costs, grow, kThreads, small, kClose).team) ++calls;
        return calls;
    };
    TeamCosts costs;
    learn_pauses(costs);
    EXPECT_EQ(costs.expected_ns(grow), TeamCosts::kFirstGrowNs);
    // Small calls close behind each other start threads once their savings
    // forgone reach the cost (less what the run is expected to save).
    const int calls = close_calls_until_try(costs);
    EXPECT_LE(calls, calls_for(TeamCosts::kFirstGrowNs, 1, small) + 1);
    EXPECT_GT(calls, calls_for(TeamCosts::kFirstGrowNs / 2, 1, small));
    // Small calls far apart never pay for it, however long they go on, but
    // what they forgo is counted once they come close behind each other.
    TeamCosts apart;
    learn_pauses(apart);
    EXPECT_EQ(calls_until_try(apart, grow, small), -1);
    EXPECT_LT(close_calls_until_try(apart), 50);
    // A call that alone saves more starts them at once.
    EXPECT_TRUE(decide(apart, grow, kThreads, 2.0 * TeamCosts::kFirstGrowNs, kApart).team);
    // What it cost is learnt.
    apart.learn(grow, 1 * kMs, 0);
    EXPECT_EQ(apart.cost_ns(grow), 1 * kMs);
}

TEST(TeamCosts, ATeamWhoseThreadsTakeLongerForTheirSharesSavesLess) {
    TeamCosts costs;
    call(costs, kSpinning, 4 * kMs, 1 * kMs);
    // Threads that share memory bandwidth, or cores with others: twice the
    // time for their shares.
    for (int i = 0; i < 40; ++i) {
        const TeamCosts::Choice choice = decide(costs, kSpinning, 8, 4 * kMs, kApart);
        ASSERT_TRUE(choice.team);
        costs.judge(kSpinning, choice, 1 * kMs, 1 * kMs);
    }
    EXPECT_NEAR(costs.work_factor(), 2.0, 0.01);
    EXPECT_FALSE(decide(costs, kSpinning, 2, 4 * kMs, kApart).team);
    EXPECT_TRUE(decide(costs, kSpinning, 8, 4 * kMs, kApart).team);
}

TEST(TeamCosts, ATeamWokenForARunOfCallsCountsTheCallsExpectedToFollow) {
    TeamCosts costs;
    costs.learn(kAsleep, 3 * kMs, 0);
    costs.learn(0, 10 * kUs, 0);
    const double alone = 1 * kMs;
    const auto burst = [&](int calls) {  // whether a call of it woke the team
        bool woke = false;
        for (int i = 0; i < calls && !woke; ++i) {
            woke = decide(costs, kAsleep, kThreads, alone, i == 0 ? 20 * kMs : kClose).team;
        }
        return woke;
    };
    // Within a run, its calls so far are taken to be as many as will follow:
    // the third of a run wakes the team, whose cost is three calls' saving.
    EXPECT_FALSE(burst(3));
    EXPECT_TRUE(burst(4));
    // Runs of ten: soon their first call wakes the team.
    int runs = 0;
    while (!decide(costs, kAsleep, kThreads, alone, 20 * kMs).team && runs < 20) {
        for (int i = 0; i < 9; ++i) decide(costs, kAsleep, kThreads, alone, kClose);
        ++runs;
    }
    EXPECT_LT(runs, 20);
    EXPECT_GT(costs.follow_ons(), 2.0);
    // One call alone after a pause ends that at once.
    decide(costs, kAsleep, kThreads, alone, 20 * kMs);
    EXPECT_EQ(costs.follow_ons(), 0.0);
    EXPECT_FALSE(decide(costs, kAsleep, kThreads, alone, 20 * kMs).team);
}

TEST(TeamCosts, ForgettingStartsOverAsIfNothingHadBeenSeen) {
    TeamCosts costs;
    costs.learn(kAsleep, 6 * kMs, 0);
    EXPECT_FALSE(call(costs, kAsleep, 1 * kMs, 6 * kMs));
    costs.forget();
    EXPECT_EQ(costs.expected_ns(kAsleep), -1);
    EXPECT_EQ(costs.work_factor(), 1.0);
    EXPECT_TRUE(call(costs, kAsleep, 1 * kMs, 100 * kUs));
}

}  // namespace
