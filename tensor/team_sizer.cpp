#include "team_sizer.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace tavro {

namespace {

// The work of the threads with a share, in `work`; how many there are.
size_t shares(std::span<const TeamSizer::ThreadTimes> times,
              std::array<int64_t, TeamSizer::kTimedThreads>& work) {
    size_t working = 0;
    for (const TeamSizer::ThreadTimes& t : times.first(std::min(times.size(), work.size()))) {
        if (t.finish_ns > t.start_ns) work[working++] = t.finish_ns - t.start_ns;
    }
    return working;
}

int64_t median(std::array<int64_t, TeamSizer::kTimedThreads>& work, size_t count) {
    const auto middle = work.begin() + static_cast<std::ptrdiff_t>(count / 2);
    std::nth_element(work.begin(), middle, work.begin() + static_cast<std::ptrdiff_t>(count));
    return *middle;
}

}  // namespace

int TeamSizer::plan(int most, bool close, int64_t now_ns, int (*free_cores)()) {
    most = std::max(most, 1);
    // What failed tries showed holds for the teams allowed then: once that
    // changes (a CPU quota set or lifted), a try is due at once.
    if (most_.exchange(most, std::memory_order_relaxed) != most) {
        retry_wait_ns_.store(kFirstRetryNs, std::memory_order_relaxed);
        retry_at_ns_.store(now_ns, std::memory_order_relaxed);
    }
    const int size = std::clamp(size_.load(std::memory_order_relaxed), 1, most);
    if (size == most || now_ns < retry_at_ns_.load(std::memory_order_relaxed)) return size;
    const int free = free_cores != nullptr ? free_cores() : -1;
    if (free < 0) return close ? most : size;
    if (free > size) return std::min(most, free);
    retry_at_ns_.store(now_ns + retry_wait_ns_.load(std::memory_order_relaxed),
                       std::memory_order_relaxed);
    return size;
}

int64_t TeamSizer::team_work_ns(std::span<const ThreadTimes> times) {
    std::array<int64_t, kTimedThreads> work;
    const size_t working = shares(times, work);
    if (working == 0) return 0;
    const ThreadTimes* last = nullptr;
    for (const ThreadTimes& t : times) {
        if (last == nullptr || t.finish_ns > last->finish_ns) last = &t;
    }
    const int64_t last_work = last->finish_ns - last->start_ns;
    const int64_t typical = median(work, working);
    return last_work <= 2 * typical ? last_work : typical;
}

TeamSizer::Lateness TeamSizer::late_threads(std::span<const ThreadTimes> times) {
    times = times.first(std::min(times.size(), static_cast<size_t>(kTimedThreads)));
    std::array<int64_t, kTimedThreads> work;
    const size_t working = shares(times, work);
    if (working == 0) return {0, false};
    const int64_t typical = median(work, working);
    const int64_t tolerance = std::max(kLateNs, typical);
    int64_t first_start = INT64_MAX;
    for (const ThreadTimes& t : times) first_start = std::min(first_start, t.start_ns);
    int late = 0;
    for (const ThreadTimes& t : times) {
        late += t.start_ns - first_start > tolerance || t.finish_ns - t.start_ns > typical + tolerance;
    }
    return {late, first_start > tolerance};
}

void TeamSizer::finished(const Call& call, std::span<const ThreadTimes> times, int64_t now_ns,
                         int (*free_cores)()) {
    if (call.grown) {
        if (call.threads > size_.load(std::memory_order_relaxed)) {
            size_.store(call.threads, std::memory_order_relaxed);
            on_trial_.store(true, std::memory_order_relaxed);
        }
        return;
    }
    if (!call.judged) return;
    const Lateness late = late_threads(times);
    int lost = late.threads + (late.all ? 1 : 0);
    // Threads that slept, or two of the team that the kernel put on one
    // core, are late too, while the run queues leave the team its cores.
    if (lost > 0 && free_cores != nullptr && free_cores() >= call.threads) lost = 0;
    // A thread now and then late for an interrupt, or a count of the run
    // queues taken at an unlucky moment, is not lost cores: those are lost
    // call after call.
    const bool late_before = late_before_.exchange(lost > 0, std::memory_order_relaxed);
    if (lost > 0 && !late_before) return;
    const bool trial = on_trial_.exchange(false, std::memory_order_relaxed);
    int64_t wait = retry_wait_ns_.load(std::memory_order_relaxed);
    if (lost > 0) {
        size_.store(std::max(1, call.threads - lost), std::memory_order_relaxed);
        if (trial) {
            wait = std::min(2 * wait, kLastRetryNs);
            retry_wait_ns_.store(wait, std::memory_order_relaxed);
        }
        retry_at_ns_.store(now_ns + wait, std::memory_order_relaxed);
        return;
    }
    if (call.threads > size_.load(std::memory_order_relaxed)) {
        size_.store(call.threads, std::memory_order_relaxed);
    }
    if (trial) {
        retry_wait_ns_.store(kFirstRetryNs, std::memory_order_relaxed);
        retry_at_ns_.store(now_ns + kFirstRetryNs, std::memory_order_relaxed);
    }
}

}  // namespace tavro
