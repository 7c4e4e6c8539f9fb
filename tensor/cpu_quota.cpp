/*
 * Reads each binding cgroup's CPU quota through the given reader and keeps the smallest positive
 * one.
 */
#include "cpu_quota.h"

#include <cerrno>
#include <cstdlib>

namespace tavro {

namespace {

// The whole number that `text` starts with (after blanks), if it has one.
bool read_number(const char* text, long long& value, const char** end = nullptr) {
    char* after = nullptr;
    // errno is cleared first so that an out-of-range number, which strtoll reports only through
    // ERANGE, is refused.
    errno = 0;
    value = std::strtoll(text, &after, 10);
    if (after == text || errno != 0) return false;
    if (end != nullptr) *end = after;
    return true;
}

// CPUs of a quota of `quota` microseconds per `period`; 0 for none.
double cpus(long long quota, long long period) {
    return quota > 0 && period > 0 ? static_cast<double>(quota) / static_cast<double>(period)
                                   : 0.0;
}

double quota_in(TextReader read, const char* directory, bool v2) {
    char text[64];
    long long quota = 0;
    long long period = 0;
    if (v2) {
        // "max 100000" or "200000 100000"
        read_cgroup_file(read, directory, "cpu.max", text, sizeof text);
        const char* rest = nullptr;
        // For "200000 100000" the first number ends before the blank, which strtoll skips, giving
        // 2.0 CPUs; "max" has no digits, so it gives 0.
        return read_number(text, quota, &rest) && read_number(rest, period) ? cpus(quota, period)
                                                                             : 0.0;
    }
    read_cgroup_file(read, directory, "cpu.cfs_quota_us", text, sizeof text);  // -1 for none
    // The -1 of an unlimited cgroup parses, and cpus turns it into 0.
    if (!read_number(text, quota)) return 0.0;
    read_cgroup_file(read, directory, "cpu.cfs_period_us", text, sizeof text);
    return read_number(text, period) ? cpus(quota, period) : 0.0;
}

}  // namespace

double cgroup_cpu_quota(TextReader read) {
    double smallest = 0.0;
    for_each_cgroup("cpu", read, [&](const char* directory, bool v2) {
        const double quota = quota_in(read, directory, v2);
        // 0 stands for no quota yet, so a child allowing 1.5 CPUs under a parent allowing 4 yields
        // 1.5.
        if (quota > 0.0 && (smallest == 0.0 || quota < smallest)) smallest = quota;
    });
    return smallest;
}

}  // namespace tavro
