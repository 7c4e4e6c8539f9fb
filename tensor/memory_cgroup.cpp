#include "memory_cgroup.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "storage.h"

namespace tavro {

namespace {

// The start of a file as a string, empty when it cannot be read. Nothing is
// allocated: blocks are kept from inside destructors.
template <size_t N>
void read_text(const char* path, char (&text)[N]) {
    size_t length = 0;
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file >= 0) {
        ssize_t got = 0;
        while (length < N - 1 && (got = read(file, text + length, N - 1 - length)) > 0) {
            length += static_cast<size_t>(got);
        }
        close(file);
    }
    text[length] = '\0';
}

// The lowest limit that `file` holds in the cgroup at `path` of the
// hierarchy mounted at `root`, or in any cgroup above it; infinity when none
// does ("max", or no such file). Directories that do not exist are skipped:
// a container may see its own cgroup where the hierarchy's root would be.
double lowest_limit(const char* root, const char* path, const char* file) {
    char directory[4096];
    const int length = std::snprintf(directory, sizeof directory, "%s%s", root, path);
    if (length < 0 || static_cast<size_t>(length) >= sizeof directory) return INFINITY;
    const size_t root_length = std::strlen(root);
    double lowest = INFINITY;
    for (;;) {
        char name[sizeof directory + 64];
        std::snprintf(name, sizeof name, "%s/%s", directory, file);
        char text[32];
        read_text(name, text);
        if (text[0] >= '0' && text[0] <= '9') lowest = std::min(lowest, std::strtod(text, nullptr));
        char* const last = std::strrchr(directory + root_length, '/');
        if (last == nullptr) return lowest;
        *last = '\0';
    }
}

// Whether a comma-separated list names `item`.
bool lists(const char* begin, const char* end, const char* item) {
    const size_t size = std::strlen(item);
    while (begin < end) {
        const char* comma = std::find(begin, end, ',');
        if (static_cast<size_t>(comma - begin) == size && std::memcmp(begin, item, size) == 0) {
            return true;
        }
        if (comma == end) return false;
        begin = comma + 1;
    }
    return false;
}

bool looked_up_limited() {
    // Lines of "hierarchy:controllers:path"; cgroup v2's has no controllers.
    char cgroups[8192];
    read_text("/proc/self/cgroup", cgroups);
    double lowest = INFINITY;
    char* save = nullptr;
    for (char* line = strtok_r(cgroups, "\n", &save); line != nullptr;
         line = strtok_r(nullptr, "\n", &save)) {
        char* const first = std::strchr(line, ':');
        char* const second = first == nullptr ? nullptr : std::strchr(first + 1, ':');
        if (second == nullptr) continue;
        const char* const path = second + 1;
        if (second == first + 1) {
            lowest = std::min({lowest, lowest_limit("/sys/fs/cgroup", path, "memory.max"),
                               lowest_limit("/sys/fs/cgroup/unified", path, "memory.max")});
        } else if (lists(first + 1, second, "memory")) {
            lowest = std::min(lowest,
                              lowest_limit("/sys/fs/cgroup/memory", path, "memory.limit_in_bytes"));
        }
    }
    return lowest < physical_memory_bytes();
}

}  // namespace

bool memory_cgroup_limited() {
    static std::atomic<int64_t> looked_up_at{-1};
    static std::atomic<bool> limited{false};
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    if (looked_up_at.exchange(now.tv_sec) != now.tv_sec) limited.store(looked_up_limited());
    return limited.load();
}

}  // namespace tavro
