#pragma once

namespace tavro {

// Whether the process's memory cgroup, or one above it, limits its memory
// below what the machine has (cgroup v2's memory.max, v1's
// memory.limit_in_bytes, where systemd and container runtimes mount them).
// At such a limit no request fails: the kernel takes back the pages it may
// reclaim, and otherwise ends a process. Looked up at most once a second.
bool memory_cgroup_limited();

}  // namespace tavro
