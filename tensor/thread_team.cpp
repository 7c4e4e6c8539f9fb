#include "thread_team.h"

#include <omp.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cgroup_files.h"
#include "cpu_quota.h"
#include "team_sizer.h"

namespace tavro {

namespace {

// Threads the runtime keeps for the calling thread's next team, itself
// included: the size of its last team (a smaller team ends the surplus),
// as long as no fork since then may have ended them (below).
thread_local int pool_threads = 1;
thread_local uint64_t pool_forks = 0;

// Forks of this process so far. Counted without touching thread-local
// memory, which a thread that never called into this library would have to
// allocate inside fork().
std::atomic<uint64_t> forks{0};

// Whether this process was made by fork(). The child has only the thread
// that forked; the runtime is shared by every library of the process, and
// any thread of the parent may have left it records of worker threads that
// did not survive the fork (and locks held by threads that did not either).
// A team started in the child would wait for those workers: the child runs
// every loop on its calling thread.
std::atomic<bool> forked{false};

// The runtime keeps a thread's team workers, waiting, after each team, and
// at that thread's exit waits for them to end. In a child, workers that
// were the forking thread's in the parent are gone, and the exit would
// wait forever. So the forking thread gives its workers back before every
// fork, whichever library started them (a no-op without a team, and
// refused inside a parallel region); its next team starts new ones.
void before_fork() {
    omp_pause_resource_all(omp_pause_soft);
    forks.fetch_add(1, std::memory_order_relaxed);
}

void in_forked_child() { forked.store(true, std::memory_order_relaxed); }

// At load time, before any team of this library can exist.
[[maybe_unused]] const int fork_handlers = pthread_atfork(before_fork, nullptr, in_forked_child);

// Room beside the stacks for the runtime's team records and the C library's
// thread records: a heap extension, which takes 1 MiB of fresh address space
// where the heap cannot grow in place.
constexpr size_t kTeamSlack = size_t{2} << 20;

size_t round_up(size_t bytes, size_t page) { return (bytes + page - 1) / page * page; }

// A stack size as the OpenMP runtime reads it from the environment: a
// number, then B, K, M or G (K when none is given); 0 when unset or not of
// that form, in which case the runtime takes the C library's default.
size_t stack_size_setting(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr) return 0;
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *text == '-') return 0;
    while (std::isspace(static_cast<unsigned char>(*end))) ++end;
    int shift = 10;
    if (*end != '\0') {
        switch (std::tolower(static_cast<unsigned char>(*end))) {
            case 'b': shift = 0; break;
            case 'k': shift = 10; break;
            case 'm': shift = 20; break;
            case 'g': shift = 30; break;
            default: return 0;
        }
        ++end;
        while (std::isspace(static_cast<unsigned char>(*end))) ++end;
        if (*end != '\0') return 0;
    }
    if (value > (~size_t{0} >> shift)) return 0;
    return static_cast<size_t>(value) << shift;
}

// Address space one worker thread takes: its stack and its guard page. The
// larger of the C library's default and the environment's setting, so that
// the estimate is never short.
size_t worker_footprint() {
    static const size_t bytes = [] {
        size_t stack = 0;
        size_t guard = 0;
        pthread_attr_t attr;
        if (pthread_getattr_default_np(&attr) == 0) {
            pthread_attr_getstacksize(&attr, &stack);
            pthread_attr_getguardsize(&attr, &guard);
            pthread_attr_destroy(&attr);
        }
        for (const char* name : {"OMP_STACKSIZE", "GOMP_STACKSIZE", "OMP_STACKSIZE_ALL"}) {
            stack = std::max(stack, stack_size_setting(name));
        }
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        return round_up(stack, page) + std::max(round_up(guard, page), page);
    }();
    return bytes;
}

// Whether `workers` more threads could be created now: their stacks are
// mapped, in one piece, the way the C library maps a thread's stack, and
// given back at once.
bool room_for_workers(int workers) {
    size_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<size_t>(workers), worker_footprint(), &bytes) ||
        __builtin_add_overflow(bytes, kTeamSlack, &bytes)) {
        return false;
    }
    void* probe = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (probe == MAP_FAILED) return false;
    munmap(probe, bytes);
    return true;
}

// Whether the calling thread may start a team of `threads` now.
bool team_may_start(int threads) {
    const int kept = kept_threads();
    return threads <= kept || room_for_workers(threads - kept);
}

// Whether the user chose the team's size: a number of threads, or leaving it
// to the runtime. The runtime reads both once, when it is loaded.
bool size_set_by_user() {
    static const bool set = std::getenv("OMP_NUM_THREADS") != nullptr ||
                            std::getenv("OMP_DYNAMIC") != nullptr;
    return set;
}

// The most threads the cgroup's CPU quota keeps running (at least one);
// none when there is no quota.
int quota_threads() {
    static const int threads = [] {
        const double cpus = cgroup_cpu_quota();
        if (cpus <= 0.0) return INT_MAX;
        return cpus < static_cast<double>(INT_MAX) ? std::max(1, static_cast<int>(cpus)) : INT_MAX;
    }();
    return threads;
}

constinit TeamSizer sizer;

// When the calling thread's last team ended (its workers may sleep since),
// and when its last call that could have had a team ended; how many teams
// in a row have followed their last closely, at the same size, starting no
// threads.
thread_local int64_t last_team_end = INT64_MIN / 2;
thread_local int64_t last_call_end = INT64_MIN / 2;
thread_local int steady_teams = 0;

// Cores that the machine's other threads leave free now, for the calling
// thread's team: the online cores less the threads the kernel counts as
// running (on its run queues, in /proc/loadavg), not counting this team's,
// whose workers spin while they wait for the next call. Known only where the
// process may run on every core; -1 otherwise.
int free_cores() {
    static const long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online <= 0 || omp_get_max_threads() != online) return -1;
    char text[128];
    read_text("/proc/loadavg", text, sizeof text);
    // "0.50 0.40 0.30 running/threads last-pid"
    const char* field = text;
    for (int spaces = 0; spaces < 3 && field != nullptr; ++spaces) {
        field = std::strchr(field, ' ');
        if (field != nullptr) ++field;
    }
    if (field == nullptr) return -1;
    char* end = nullptr;
    const long running = std::strtol(field, &end, 10);
    if (end == field || *end != '/') return -1;
    // The team's workers may have gone to sleep: counting them as running
    // errs towards trying.
    return static_cast<int>(std::clamp(online - (running - kept_threads()), 0L, online));
}

}  // namespace

TeamPlan plan_team() {
    if (forked.load(std::memory_order_relaxed)) return {};
    const int most = omp_get_max_threads();
    if (most <= 1) return {};
    TeamPlan plan{most};
    if (!size_set_by_user()) {
        const int64_t now = team_clock_ns();
        // Calls that follow each other closely wake the team once, for all,
        // and may grow it; one after a pause may find its threads asleep.
        const bool cold = now - std::max(last_team_end, last_call_end) > TeamSizer::kSpinNs;
        plan = {sizer.plan(std::min(most, quota_threads()), !cold, now, free_cores),
                cold ? std::max<int64_t>(1, sizer.cold_start_ns()) : 0};
    }
    if (plan.threads <= 1 || !team_may_start(plan.threads)) return {};
    return plan;
}

void team_started(int threads) {
    pool_threads = threads;
    pool_forks = forks.load(std::memory_order_relaxed);
}

int kept_threads() {
    return pool_forks == forks.load(std::memory_order_relaxed) ? pool_threads : 1;
}

int64_t team_clock_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void team_finished(int64_t start_ns, int kept, int threads,
                   std::span<const TeamSizer::ThreadTimes> times) {
    const int64_t now = team_clock_ns();
    const int64_t idle = start_ns - last_team_end;
    const bool steady = threads == kept && idle <= TeamSizer::kSpinNs;
    steady_teams = steady ? std::min(steady_teams + 1, 2) : 0;
    // One steady team is not enough: the first after a pause or a change may
    // still wait for threads that slept while the one before waited.
    const TeamSizer::Call call{threads, threads > kept, steady_teams >= 2, idle};
    last_team_end = now;
    last_call_end = now;
    if (!size_set_by_user()) sizer.finished(call, times, now, free_cores);
}

void ran_alone() { last_call_end = team_clock_ns(); }

void prepare_thread() {
    // The C++ runtime's exception state of this thread is made at its first
    // throw, in another library's thread-local block.
    try {
        throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
    }
    // Every thread-local variable of this library (the random engine, the
    // team size above, the kept matrix workspace) lives in one block, made at
    // the first use of any of them.
    [[maybe_unused]] volatile int touched = pool_threads;
}

}  // namespace tavro
