#pragma once

#include <cstddef>

namespace tavro {

// The start of a file as a NUL-terminated text, empty when the file cannot be
// read. Allocates nothing: kept blocks are looked after from destructors.
void read_text(const char* path, char* text, size_t size);
using TextReader = void (*)(const char* path, char* text, size_t size);

// The start of `file` in the cgroup `directory`, through `read`.
void read_cgroup_file(TextReader read, const char* directory, const char* file, char* text,
                      size_t size);

// Calls visit(directory, v2) for every cgroup whose limits on `controller`
// ("cpu", "memory") bind this process: its own cgroup and each one above it,
// in cgroup v1's hierarchy of that controller and in v2's, where systemd and
// container runtimes mount them (/sys/fs/cgroup/<controller>, /sys/fs/cgroup,
// /sys/fs/cgroup/unified). Directories that may not exist are visited too: a
// container may show its own cgroup where the hierarchy's root would be.
// /proc/self/cgroup is read through `read`; nothing is allocated.
void for_each_cgroup(const char* controller, TextReader read,
                     void (*visit)(const char* directory, bool v2, void* context), void* context);

template <typename Visit>
void for_each_cgroup(const char* controller, TextReader read, Visit&& visit) {
    for_each_cgroup(
        controller, read,
        [](const char* directory, bool v2, void* context) {
            (*static_cast<Visit*>(context))(directory, v2);
        },
        &visit);
}

}  // namespace tavro
