#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "team_sizer.h"

using namespace tavro;

namespace {

using Times = std::vector<TeamSizer::ThreadTimes>;
constexpr int64_t kUs = 1000;
constexpr int64_t kMs = 1000 * kUs;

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

// A call whose lateness may be judged, of a team that started no threads.
TeamSizer::Call judged(int threads) { return {threads, false, true}; }

int free_cores_left = 0;
int faked_free_cores() { return free_cores_left; }

// A sizer whose team, `threads` at most, has grown to that and run on time
// once.
void grow(TeamSizer& sizer, int threads) {
    sizer.plan(threads, true, 0);
    sizer.finished({threads, true, false}, on_time(threads), 0);
    sizer.finished(judged(threads), on_time(threads), 0);
}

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

TEST(TeamSizer, TheFirstTeamIsATryOfTheFreeCores) {
    TeamSizer sizer;
    free_cores_left = 5;
    EXPECT_EQ(sizer.plan(8, false, 0, faked_free_cores), 5);
    // Until a team has run, the calling thread alone; where the free cores
    // are unknown, a try waits for calls that follow closely.
    EXPECT_EQ(sizer.plan(8, false, 0), 1);
    EXPECT_EQ(sizer.plan(8, true, 0), 8);
    sizer.finished({5, true, false}, one_late(5), 0);  // the call that started them
    EXPECT_EQ(sizer.plan(8, false, 0, faked_free_cores), 5);
}

TEST(TeamSizer, LateThreadsShrinkTheTeamOnlyInJudgedCallsWhereOthersTakeCores) {
    TeamSizer sizer;
    grow(sizer, 8);
    sizer.finished({8, false, false}, one_late(8), 0);  // not judged
    EXPECT_EQ(sizer.plan(8, true, 0), 8);
    free_cores_left = 8;  // threads that slept, or two of the team on one core
    sizer.finished(judged(8), one_late(8), 0, faked_free_cores);
    EXPECT_EQ(sizer.plan(8, true, 0), 8);
    // Lost cores are lost call after call: one late call is not enough.
    free_cores_left = 7;
    sizer.finished(judged(8), one_late(8), 0, faked_free_cores);
    EXPECT_EQ(sizer.plan(8, true, 0), 8);
    sizer.finished(judged(8), on_time(8), 0, faked_free_cores);
    sizer.finished(judged(8), one_late(8), 0, faked_free_cores);
    EXPECT_EQ(sizer.plan(8, true, 0), 8);
    sizer.finished(judged(8), one_late(8), 0, faked_free_cores);
    EXPECT_EQ(sizer.plan(8, true, 0), 7);
    sizer.finished(judged(7), one_late(7), 0);  // the free cores unknown: it counts
    EXPECT_EQ(sizer.plan(8, true, 0), 6);
}

TEST(TeamSizer, ATryThatFailsDoublesTheWaitBeforeTheNextUpToASecond) {
    TeamSizer sizer;
    int64_t now = 0;
    grow(sizer, 8);
    Times late = on_time(8);
    late[6].start_ns = late[7].start_ns = 3 * kMs;
    sizer.finished(judged(8), late, now);
    sizer.finished(judged(8), late, now);
    EXPECT_EQ(sizer.plan(8, true, now), 6);

    int64_t wait = TeamSizer::kFirstRetryNs;
    for (int failures = 0; failures < 8; ++failures) {
        EXPECT_EQ(sizer.plan(8, true, now + wait - 1), 6);
        now += wait;
        ASSERT_EQ(sizer.plan(8, true, now), 8);
        sizer.finished({8, true, false}, one_late(8), now);
        EXPECT_EQ(sizer.plan(8, true, now), 8);
        sizer.finished(judged(8), one_late(8), now);
        EXPECT_EQ(sizer.plan(8, true, now), 7);
        sizer.finished(judged(7), one_late(7), now);  // not a try: the wait stays
        EXPECT_EQ(sizer.plan(8, true, now), 6);
        wait = std::min(2 * wait, TeamSizer::kLastRetryNs);
    }
    EXPECT_EQ(wait, TeamSizer::kLastRetryNs);

    // A try that runs on time once judged is kept.
    now += wait;
    ASSERT_EQ(sizer.plan(8, true, now), 8);
    sizer.finished({8, true, false}, one_late(8), now);
    sizer.finished(judged(8), on_time(8), now);
    EXPECT_EQ(sizer.plan(8, true, now + TeamSizer::kLastRetryNs), 8);
}

TEST(TeamSizer, ATryTakesTheCoresOthersLeaveFreeAndWaitsWhileThereAreNone) {
    TeamSizer sizer;
    grow(sizer, 8);
    Times late = on_time(8);
    for (size_t i = 3; i < late.size(); ++i) late[i].start_ns = 4 * kMs;
    sizer.finished(judged(8), late, 0);
    sizer.finished(judged(8), late, 0);
    const int64_t now = TeamSizer::kFirstRetryNs;
    free_cores_left = 3;
    EXPECT_EQ(sizer.plan(8, true, now - 1, faked_free_cores), 3);
    // No more than the team has: no try, the wait starts again.
    EXPECT_EQ(sizer.plan(8, true, now, faked_free_cores), 3);
    free_cores_left = 6;
    EXPECT_EQ(sizer.plan(8, true, now + TeamSizer::kFirstRetryNs - 1, faked_free_cores), 3);
    EXPECT_EQ(sizer.plan(8, true, now + TeamSizer::kFirstRetryNs, faked_free_cores), 6);
    free_cores_left = 12;
    EXPECT_EQ(sizer.plan(8, true, now + TeamSizer::kFirstRetryNs, faked_free_cores), 8);
}

TEST(TeamSizer, ACallWhoseThreadsAllStartedLateLostOneMore) {
    Times all_late = team(8, 4 * kMs, 8 * kUs);
    all_late[7] = {8 * kMs, 8 * kMs + 8 * kUs};
    TeamSizer sizer;
    grow(sizer, 8);
    free_cores_left = 8;  // threads that slept: nothing to judge
    sizer.finished(judged(8), all_late, 0, faked_free_cores);
    EXPECT_EQ(sizer.plan(8, true, 0), 8);
    free_cores_left = 6;  // the team waited for a thread whose core was taken
    sizer.finished(judged(8), all_late, 0, faked_free_cores);
    sizer.finished(judged(8), all_late, 0, faked_free_cores);
    EXPECT_EQ(sizer.plan(8, true, 0), 6);
}

TEST(TeamSizer, AfterAPauseATryWaitsForCallsThatFollowCloselyWhereTheFreeCoresAreUnknown) {
    TeamSizer sizer;
    grow(sizer, 8);
    Times late = team(8, 5 * kMs, 8 * kUs);  // every thread but the calling one late
    late[0] = {1 * kUs, 9 * kUs};
    sizer.finished(judged(8), late, 0);
    sizer.finished(judged(8), late, 0);
    const int64_t now = TeamSizer::kFirstRetryNs;
    EXPECT_EQ(sizer.plan(8, false, now), 1);
    free_cores_left = 8;
    EXPECT_EQ(sizer.plan(8, false, now, faked_free_cores), 8);
    EXPECT_EQ(sizer.plan(8, true, now), 8);
}

TEST(TeamSizer, AChangeOfWhatIsAllowedMakesATryDueAtOnce) {
    TeamSizer sizer;
    EXPECT_EQ(sizer.plan(2, true, 0), 2);  // a CPU quota of two
    grow(sizer, 2);
    Times late = on_time(2);
    late[1].start_ns = 4 * kMs;
    sizer.finished(judged(2), late, 0);
    sizer.finished(judged(2), late, 0);
    EXPECT_EQ(sizer.plan(2, true, 1), 1);
    EXPECT_EQ(sizer.plan(8, true, 1), 8);  // lifted

    // Set again while the team of eight was late under it: the tries of
    // eight that failed say nothing of a team of two.
    sizer.finished({8, true, false}, on_time(8), 1);
    Times all_late = team(8, 5 * kMs, 8 * kUs);
    all_late[0] = {1 * kUs, 9 * kUs};
    sizer.finished(judged(8), all_late, 1);
    sizer.finished(judged(8), all_late, 1);
    EXPECT_EQ(sizer.plan(8, true, 2), 1);
    EXPECT_EQ(sizer.plan(2, true, 3), 2);
}

TEST(TeamSizer, TheTeamStaysWithinWhatIsAllowed) {
    TeamSizer sizer;
    EXPECT_EQ(sizer.plan(3, true, 0), 3);
    EXPECT_EQ(sizer.plan(1, true, 0), 1);
    EXPECT_EQ(sizer.plan(0, true, 0), 1);
    // Every thread but the calling one late: it alone, until a larger team is tried.
    grow(sizer, 4);
    Times late = team(4, 5 * kMs, 8 * kUs);
    late[0] = {1 * kUs, 9 * kUs};
    sizer.finished(judged(4), late, 0);
    sizer.finished(judged(4), late, 0);
    EXPECT_EQ(sizer.plan(4, true, 0), 1);
    EXPECT_EQ(sizer.plan(4, true, TeamSizer::kFirstRetryNs), 4);
}

TEST(TeamSizer, TheTeamsWorkIsTheLastFinishersUnlessItWasHeldUp) {
    Times t = team(5, 1 * kUs, 10 * kUs);
    t[3] = {4 * kMs, 4 * kMs + 5 * kUs};  // started late, worked little
    t[1].finish_ns = 19 * kUs;           // worked longest, finished earlier
    EXPECT_EQ(TeamSizer::team_work_ns(t), 5 * kUs);
    t[3] = {2 * kUs, 2 * kUs};           // had no share
    t[2].finish_ns = 30 * kUs;           // slower core: its work counts
    EXPECT_EQ(TeamSizer::team_work_ns(t), 29 * kUs);
    t[2].finish_ns = 4 * kMs;            // held up by another thread on its core:
    EXPECT_EQ(TeamSizer::team_work_ns(t), 18 * kUs);  // the typical work
    EXPECT_EQ(TeamSizer::team_work_ns(Times{}), 0);
}

}  // namespace
