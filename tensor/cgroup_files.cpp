/*
 * Finds the cgroup directories that bind this process and reads small files from them into caller
 * buffers without allocating. for_each_cgroup picks the v2 line and the v1 lines naming the
 * controller from /proc/self/cgroup, and visit_upwards walks each path up to its hierarchy's root.
 */
#include "cgroup_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tavro {

namespace {

// Whether a comma-separated list names `item`.
bool lists(const char* begin, const char* end, const char* item) {
    const size_t size = std::strlen(item);
    while (begin < end) {
        const char* comma = std::find(begin, end, ',');
        // A match needs the whole item between commas: "cpu,cpuacct" names "cpu" at its first
        // entry, while "cpuacct" alone does not, since its length 7 differs from 3.
        if (static_cast<size_t>(comma - begin) == size && std::memcmp(begin, item, size) == 0) {
            return true;
        }
        if (comma == end) return false;
        begin = comma + 1;
    }
    return false;
}

// The cgroup at `path` of the hierarchy mounted at `root`, then each one above.
void visit_upwards(const char* root, const char* path, bool v2,
                   void (*visit)(const char*, bool, void*), void* context) {
    char directory[4096];
    const int length = std::snprintf(directory, sizeof directory, "%s%s", root, path);
    // A path too long for the buffer visits nothing.
    if (length < 0 || static_cast<size_t>(length) >= sizeof directory) return;
    const size_t root_length = std::strlen(root);
    for (;;) {
        visit(directory, v2, context);
        // The search starts after the root, so the root is the last directory visited: root
        // "/sys/fs/cgroup" and path "/a/b" visit /sys/fs/cgroup/a/b, /sys/fs/cgroup/a, then
        // /sys/fs/cgroup.
        char* const last = std::strrchr(directory + root_length, '/');
        if (last == nullptr) return;
        *last = '\0';
    }
}

}  // namespace

void read_text(const char* path, char* text, size_t size) {
    size_t length = 0;
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file >= 0) {
        ssize_t got = 0;
        // Short reads are continued until the file ends, a read fails or size - 1 bytes are held,
        // leaving room for the terminator; size must be at least 1.
        while (length < size - 1 && (got = read(file, text + length, size - 1 - length)) > 0) {
            length += static_cast<size_t>(got);
        }
        close(file);
    }
    text[length] = '\0';
}

void read_cgroup_file(TextReader read, const char* directory, const char* file, char* text,
                      size_t size) {
    char path[4200];
    const int length = std::snprintf(path, sizeof path, "%s/%s", directory, file);
    if (length < 0 || static_cast<size_t>(length) >= sizeof path) {
        text[0] = '\0';
        return;
    }
    read(path, text, size);
}

void for_each_cgroup(const char* controller, TextReader read,
                     void (*visit)(const char* directory, bool v2, void* context), void* context) {
    // Lines of "hierarchy:controllers:path"; cgroup v2's has no controllers.
    char cgroups[8192];
    read("/proc/self/cgroup", cgroups, sizeof cgroups);
    char* save = nullptr;
    for (char* line = strtok_r(cgroups, "\n", &save); line != nullptr;
         line = strtok_r(nullptr, "\n", &save)) {
        char* const first = std::strchr(line, ':');
        char* const second = first == nullptr ? nullptr : std::strchr(first + 1, ':');
        if (second == nullptr) continue;
        const char* const path = second + 1;
        // An empty controller field, as in "0::/a", marks the v2 line.
        if (second == first + 1) {
            visit_upwards("/sys/fs/cgroup", path, true, visit, context);
            visit_upwards("/sys/fs/cgroup/unified", path, true, visit, context);
        } else if (lists(first + 1, second, controller)) {
            char root[64];
            std::snprintf(root, sizeof root, "/sys/fs/cgroup/%s", controller);
            visit_upwards(root, path, false, visit, context);
        }
    }
}

}  // namespace tavro
