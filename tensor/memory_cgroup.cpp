/*
 * Reports whether some memory cgroup over the process caps memory below physical memory. It keeps
 * the lowest numeric limit file it finds and reuses its answer within one coarse monotonic second.
 */
#include "memory_cgroup.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstdint>

#include "cgroup_files.h"
#include "storage.h"

namespace tavro {

namespace {

bool looked_up_limited() {
    double lowest = INFINITY;
    for_each_cgroup("memory", read_text, [&](const char* directory, bool v2) {
        char text[32];
        read_cgroup_file(read_text, directory, v2 ? "memory.max" : "memory.limit_in_bytes", text,
                         sizeof text);
        // "max" and a missing file are no limit.
        if (text[0] >= '0' && text[0] <= '9') lowest = std::min(lowest, std::strtod(text, nullptr));
    });
    return lowest < physical_memory_bytes();
}

}  // namespace

bool memory_cgroup_limited() {
    static std::atomic<int64_t> looked_up_at{-1};
    static std::atomic<bool> limited{false};
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    // exchange stores the current second and returns the previous one, so only a call in a new
    // second repeats the lookup; the first call always differs from -1.
    if (looked_up_at.exchange(now.tv_sec) != now.tv_sec) limited.store(looked_up_limited());
    return limited.load();
}

}  // namespace tavro
