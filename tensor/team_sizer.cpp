#include "team_sizer.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace tavro {

int TeamSizer::plan(int most, bool warm, int64_t now_ns, int (*free_cores)()) {
    most = std::max(most, 1);
    const int size = std::clamp(size_.load(std::memory_order_relaxed), 1, most);
    if (size == most || !warm || now_ns < retry_at_ns_.load(std::memory_order_relaxed)) {
        return size;
    }
    const int free = free_cores != nullptr ? free_cores() : -1;
    if (free < 0) return most;
    if (free > size) return std::min(most, free);
    retry_at_ns_.store(now_ns + retry_wait_ns_.load(std::memory_order_relaxed),
                       std::memory_order_relaxed);
    return size;
}

TeamSizer::Lateness TeamSizer::late_threads(std::span<const ThreadTimes> times) {
    times = times.first(std::min(times.size(), static_cast<size_t>(kTimedThreads)));
    std::array<int64_t, kTimedThreads> work;
    size_t working = 0;
    int64_t first_start = INT64_MAX;
    for (const ThreadTimes& t : times) {
        if (t.finish_ns > t.start_ns) work[working++] = t.finish_ns - t.start_ns;
        first_start = std::min(first_start, t.start_ns);
    }
    if (working == 0) return {0, false};
    const auto middle = work.begin() + static_cast<std::ptrdiff_t>(working / 2);
    std::nth_element(work.begin(), middle, work.begin() + static_cast<std::ptrdiff_t>(working));
    const int64_t typical = *middle;
    const int64_t tolerance = std::max(kLateNs, typical);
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
    if (call.idle_ns > kSpinNs) {
        learn_cold_start(times);
        return;
    }
    if (!call.settled) return;
    Lateness late = late_threads(times);
    if (late.all) {
        // Threads that slept leave the cores free, and say nothing of the
        // cores; a thread of the team before that waited for a core leaves
        // fewer free than the team has.
        const int free = free_cores != nullptr ? free_cores() : -1;
        if (free >= call.threads) return;
        late.threads += 1;
    }
    const bool trial = on_trial_.exchange(false, std::memory_order_relaxed);
    int64_t wait = retry_wait_ns_.load(std::memory_order_relaxed);
    if (late.threads > 0) {
        size_.store(std::max(1, call.threads - late.threads), std::memory_order_relaxed);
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

void TeamSizer::learn_cold_start(std::span<const ThreadTimes> times) {
    if (times.empty()) return;
    int64_t last_start = 0;
    for (const ThreadTimes& t : times) last_start = std::max(last_start, t.start_ns);
    constexpr int64_t kLongest = 100'000'000;  // one stray call weighs a bounded amount
    last_start = std::min(last_start, kLongest);
    const int64_t average = cold_start_ns_.load(std::memory_order_relaxed);
    cold_start_ns_.store(average + (last_start - average) / 4, std::memory_order_relaxed);
}

}  // namespace tavro
