/*
 * Checks the cgroup CPU quota reader against a faked file system. Each test fills the shared files
 * map, and quota() hands read_faked to cgroup_cpu_quota, so every read comes from that map. A
 * result of 0.0 is what the tests expect when no limit applies or the text cannot be used.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "cpu_quota.h"

using namespace tavro;

namespace {

// A machine's files, path -> text, as the quota's reader sees them; any other
// path cannot be read.
std::map<std::string, std::string> files;

// Copies at most size - 1 bytes and always ends the text with a NUL. A path missing from files
// reads as empty text, so an unreadable file looks the same as an empty one.
void read_faked(const char* path, char* text, size_t size) {
    const auto it = files.find(path);
    const std::string content = it == files.end() ? "" : it->second;
    const size_t length = std::min(content.size(), size - 1);
    std::memcpy(text, content.data(), length);
    text[length] = '\0';
}

double quota() { return cgroup_cpu_quota(read_faked); }

TEST(CpuQuota, V1QuotaOfTheOwnCgroupAndTheSmallestAbove) {
    const std::string dir = "/sys/fs/cgroup/cpu";
    files = {{"/proc/self/cgroup", "5:cpuset:/\n4:cpu,cpuacct:/batch/job7\n0::/\n"},
             {dir + "/batch/job7/cpu.cfs_quota_us", "400000\n"},
             {dir + "/batch/job7/cpu.cfs_period_us", "100000\n"},
             {dir + "/batch/cpu.cfs_quota_us", "-1\n"},
             {dir + "/batch/cpu.cfs_period_us", "100000\n"},
             {dir + "/cpu.cfs_quota_us", "-1\n"},
             {dir + "/cpu.cfs_period_us", "100000\n"}};
    // Only job7 sets a limit: 400000 / 100000 gives 4.0 CPUs.
    EXPECT_DOUBLE_EQ(quota(), 4.0);
    files[dir + "/batch/cpu.cfs_quota_us"] = "150000\n";
    // batch's 150000 / 100000 = 1.5 is smaller than job7's 4.0, so the ancestor's limit wins.
    EXPECT_DOUBLE_EQ(quota(), 1.5);
    files[dir + "/batch/cpu.cfs_quota_us"] = "-1\n";
    files[dir + "/batch/job7/cpu.cfs_quota_us"] = "-1\n";
    // -1 at every level means no limit, which gives 0.0.
    EXPECT_EQ(quota(), 0.0);
}

TEST(CpuQuota, V2QuotaFromCpuMax) {
    files = {{"/proc/self/cgroup", "0::/system.slice/app.service\n"},
             {"/sys/fs/cgroup/system.slice/app.service/cpu.max", "250000 100000\n"},
             {"/sys/fs/cgroup/system.slice/cpu.max", "max 100000\n"}};
    // 250000 / 100000 = 2.5, and the parent's max does not lower it.
    EXPECT_DOUBLE_EQ(quota(), 2.5);
    files["/sys/fs/cgroup/system.slice/app.service/cpu.max"] = "max 100000\n";
    EXPECT_EQ(quota(), 0.0);
}

// A container shows its own cgroup at the hierarchy's mount point, while
// /proc/self/cgroup names it as the host does unless the container has a
// cgroup namespace of its own.
TEST(CpuQuota, AContainersOwnCgroupIsFoundAtTheMountPoint) {
    files = {{"/proc/self/cgroup", "0::/\n"}, {"/sys/fs/cgroup/cpu.max", "200000 100000\n"}};
    // The own cgroup is /, so cpu.max is read at the mount point itself.
    EXPECT_DOUBLE_EQ(quota(), 2.0);
    files = {{"/proc/self/cgroup", "3:cpu,cpuacct:/docker/4f1c\n"},
             {"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "50000"},
             {"/sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000"}};
    // The host's path /docker/4f1c has no files here, so the v1 mount point supplies 50000 /
    // 100000 = 0.5.
    EXPECT_DOUBLE_EQ(quota(), 0.5);
}

TEST(CpuQuota, NothingReadableGivesNoQuota) {
    files = {};
    EXPECT_EQ(quota(), 0.0);
    for (const char* text : {"", "abc", "0", "max"}) {
        files = {{"/proc/self/cgroup", "4:cpu,cpuacct:/\n"},
                 {"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", text},
                 {"/sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000"}};
        // Empty, non-numeric, zero and max quota texts each give no quota.
        EXPECT_EQ(quota(), 0.0) << text;
    }
}

}  // namespace
