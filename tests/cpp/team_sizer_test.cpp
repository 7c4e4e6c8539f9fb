#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "team_sizer.h"

using namespace tavro;

namespace {

using Times = std::vector<TeamSizer::ThreadTimes>;
constexpr int64_t kUs = 1000;
constexpr int64_t kMs = 1000 * kUs;
constexpr int64_t kSpinning = 10 * kUs;  // since the last team: its threads still spin
constexpr int64_t kAsleep = 50 * kMs;

// `threads` threads that each start at `start` and work for `work`.
Times team(int threads, int64_t start, int64_t work) {
    return Times(static_cast<size_t>(threads), {start, start + work});
}

Times on_time(int threads) { return team(threads, 1 * kUs, 8 * kUs); }

// The last of `threads` threads starts a time slice late.
Times one_late(int threads) {
    Times t = on_time(threads);
    t.back() = {4 * kMs, 4 * kMs + 8 * kUs};
    return t;
}

// A call of a team as large as the one before, soon after it.
TeamSizer::Call settled(int threads) { return {threads, false, true, kSpinning}; }

TEST(TeamSizer, ThreadsOnTimeAreNotLate) {
    EXPECT_EQ(TeamSizer::late_threads(on_time(8)).threads, 0);
    // Less than a time slice late: an interrupt, not a taken core.
    Times t = on_time(8);
    t[2].start_ns = 800 * kUs;
    t[5].finish_ns = 900 * kUs;
    EXPECT_EQ(TeamSizer::late_threads(t).threads, 0);
    // Threads without a share have no work to compare.
    t = team(8, 1 * kUs, 3 * kMs);
    for (size_t i = 5; i < t.size(); ++i) t[i] = {2 * kUs, 2 * kUs};
    EXPECT_EQ(TeamSizer::late_threads(t).threads, 0);
    // A few milliseconds late in a call whose shares take 20 ms: on time.
    t = team(8, 1 * kUs, 20 * kMs);
    t[2] = {4 * kMs, 24 * kMs};
    EXPECT_EQ(TeamSizer::late_threads(t).threads, 0);
}

TEST(TeamSizer, ThreadsThatWaitedForACoreAreLate) {
    Times t = on_time(8);
    t[3].start_ns = t[6].start_ns = 4 * kMs;  // started a time slice late
    t[5].finish_ns = 3 * kMs;                 // stopped for one while working
    EXPECT_EQ(TeamSizer::late_threads(t).threads, 3);
    EXPECT_FALSE(TeamSizer::late_threads(t).all);
    // Every thread waited, for one of the team before or for threads that
    // slept: the free cores tell which.
    for (auto& thread : t) thread.start_ns += 4 * kMs, thread.finish_ns += 4 * kMs;
    EXPECT_EQ(TeamSizer::late_threads(t).threads, 3);
    EXPECT_TRUE(TeamSizer::late_threads(t).all);
}

TEST(TeamSizer, OnlySettledCallsSoonAfterTheLastAreJudged) {
    TeamSizer sizer;
    EXPECT_EQ(sizer.plan(8, true, 0), 8);
    const TeamSizer::Call unjudged[] = {
        {8, true, false, kAsleep},     // the team's threads were started for it
        {8, false, false, kSpinning},  // the team before had another size, or grew
        {8, false, true, kAsleep},     // its threads had gone to sleep
    };
    for (const TeamSizer::Call& call : unjudged) {
        sizer.finished(call, one_late(8), 0);
        EXPECT_EQ(sizer.plan(8, true, 0), 8);
    }
    sizer.finished(settled(8), one_late(8), 0);
    EXPECT_EQ(sizer.plan(8, true, 0), 7);
}

TEST(TeamSizer, ATryThatFailsDoublesTheWaitBeforeTheNextUpToASecond) {
    TeamSizer sizer;
    int64_t now = 0;
    Times late = on_time(8);
    late[6].start_ns = late[7].start_ns = 3 * kMs;
    sizer.finished(settled(8), late, now);
    EXPECT_EQ(sizer.plan(8, true, now), 6);

    int64_t wait = TeamSizer::kFirstRetryNs;
    for (int failures = 0; failures < 8; ++failures) {
        EXPECT_EQ(sizer.plan(8, true, now + wait - 1), 6);
        now += wait;
        ASSERT_EQ(sizer.plan(8, true, now), 8);
        sizer.finished({8, true, false, kSpinning}, one_late(8), now);
        EXPECT_EQ(sizer.plan(8, true, now), 8);
        sizer.finished(settled(8), one_late(8), now);
        EXPECT_EQ(sizer.plan(8, true, now), 7);
        sizer.finished(settled(7), one_late(7), now);  // not a try: the wait stays
        EXPECT_EQ(sizer.plan(8, true, now), 6);
        wait = std::min(2 * wait, TeamSizer::kLastRetryNs);
    }
    EXPECT_EQ(wait, TeamSizer::kLastRetryNs);

    // A try that runs on time once settled is kept.
    now += wait;
    ASSERT_EQ(sizer.plan(8, true, now), 8);
    sizer.finished({8, true, false, kSpinning}, one_late(8), now);
    sizer.finished(settled(8), on_time(8), now);
    EXPECT_EQ(sizer.plan(8, true, now + TeamSizer::kLastRetryNs), 8);
}

int free_cores_left = 0;
int faked_free_cores() { return free_cores_left; }

TEST(TeamSizer, ATryTakesTheCoresOthersLeaveFreeAndWaitsWhileThereAreNone) {
    TeamSizer sizer;
    Times late = on_time(8);
    for (size_t i = 3; i < late.size(); ++i) late[i].start_ns = 4 * kMs;
    sizer.finished(settled(8), late, 0);
    const int64_t now = TeamSizer::kFirstRetryNs;
    EXPECT_EQ(sizer.plan(8, true, now, faked_free_cores), 3);
    free_cores_left = 3;  // no more than the team has: no try, the wait starts again
    EXPECT_EQ(sizer.plan(8, true, now, faked_free_cores), 3);
    free_cores_left = 6;
    EXPECT_EQ(sizer.plan(8, true, now + TeamSizer::kFirstRetryNs - 1, faked_free_cores), 3);
    EXPECT_EQ(sizer.plan(8, true, now + TeamSizer::kFirstRetryNs, faked_free_cores), 6);
    free_cores_left = 12;
    EXPECT_EQ(sizer.plan(8, true, now + TeamSizer::kFirstRetryNs, faked_free_cores), 8);
}

TEST(TeamSizer, ACallWhoseThreadsAllStartedLateCountsOnlyWhereOthersTakeCores) {
    Times all_late = team(8, 4 * kMs, 8 * kUs);
    all_late[7] = {8 * kMs, 8 * kMs + 8 * kUs};
    TeamSizer sizer;
    free_cores_left = 8;  // threads that slept: nothing to judge
    sizer.finished(settled(8), all_late, 0, faked_free_cores);
    EXPECT_EQ(sizer.plan(8, true, 0), 8);
    free_cores_left = 6;  // the team waited for a thread whose core was taken
    sizer.finished(settled(8), all_late, 0, faked_free_cores);
    EXPECT_EQ(sizer.plan(8, true, 0), 6);
}

TEST(TeamSizer, TheTeamStaysWithinWhatIsAllowed) {
    TeamSizer sizer;
    EXPECT_EQ(sizer.plan(3, true, 0), 3);
    EXPECT_EQ(sizer.plan(1, true, 0), 1);
    EXPECT_EQ(sizer.plan(0, true, 0), 1);
    // Every thread but the calling one late: it alone, until a larger team is tried.
    Times late = team(4, 5 * kMs, 8 * kUs);
    late[0] = {1 * kUs, 9 * kUs};
    sizer.finished(settled(4), late, 0);
    EXPECT_EQ(sizer.plan(4, true, 0), 1);
    EXPECT_EQ(sizer.plan(4, false, TeamSizer::kFirstRetryNs), 1);  // not after a pause
    EXPECT_EQ(sizer.plan(4, true, TeamSizer::kFirstRetryNs), 4);
}

TEST(TeamSizer, ColdStartsAreLearnt) {
    TeamSizer sizer;
    for (int i = 0; i < 40; ++i) sizer.finished({8, false, true, kAsleep}, one_late(8), 0);
    EXPECT_NEAR(static_cast<double>(sizer.cold_start_ns()), 4e6, 1e5);
    // Calls soon after the last, and teams that started threads, teach nothing.
    sizer.finished(settled(8), team(8, 9 * kMs, 8 * kUs), 0);
    sizer.finished({8, true, false, kAsleep}, team(8, 9 * kMs, 8 * kUs), 0);
    EXPECT_NEAR(static_cast<double>(sizer.cold_start_ns()), 4e6, 1e5);
}

}  // namespace
