#pragma once

#include "cgroup_files.h"

namespace tavro {

// CPUs' worth of time per period that the process's cgroups let it use: the
// smallest quota of its cgroup and the cgroups above it (cgroup v2's cpu.max,
// or v1's cpu.cfs_quota_us over cpu.cfs_period_us). 0 when no quota applies.
// A process whose threads together run longer than that is stopped until
// the next period, however many cores are idle: a container limited to two
// CPUs that runs eight threads runs them a quarter of each period. Files are
// read through `read`.
double cgroup_cpu_quota(TextReader read = read_text);

}  // namespace tavro
