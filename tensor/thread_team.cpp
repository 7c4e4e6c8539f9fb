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
// none when there is no quota. Looked up again once a second, so that a
// quota set or lifted while the process runs (a container's live update)
// takes effect.
int quota_threads(int64_t now) {
    constexpr int64_t kLookAgainNs = 1'000'000'000;
    static std::atomic<int64_t> next_look{INT64_MIN};
    static std::atomic<int> threads{INT_MAX};
    int64_t due = next_look.load(std::memory_order_relaxed);
    if (now >= due && next_look.compare_exchange_strong(due, now + kLookAgainNs,
                                                        std::memory_order_relaxed)) {
        const double cpus = cgroup_cpu_quota();
        threads.store(cpus <= 0.0                          ? INT_MAX
                      : cpus < static_cast<double>(INT_MAX) ? std::max(1, static_cast<int>(cpus))
                                                            : INT_MAX,
                      std::memory_order_relaxed);
    }
    return threads.load(std::memory_order_relaxed);
}

constinit TeamSizer sizer;
constinit TeamCosts costs;

// When the calling thread's last team ended (its workers may sleep since),
// and when its last call that could have had a team ended; how many teams
// in a row have followed their last closely, at the same size, starting no
// threads.
thread_local int64_t last_team_end = INT64_MIN / 2;
thread_local int64_t last_call_end = INT64_MIN / 2;
thread_local int steady_teams = 0;
// The bucket charged with the calling thread's last team, while its threads
// were late in it and in every team since that followed the one before
// within the time it took: -1 otherwise. And how long the last team took.
thread_local int disturbed_since = -1;
thread_local int64_t last_team_wall = 0;

// Whether the process may run on every online core, so that the machine's
// run queues tell how many of its cores others leave free.
long online_cores() {
    static const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online;
}

bool every_core_usable() { return online_cores() > 0 && omp_get_max_threads() == online_cores(); }

// Threads the kernel counts as running on the machine's run queues
// (/proc/loadavg), -1 where that cannot be read. The count is a snapshot:
// the kernel's own threads and interrupts come and go within microseconds,
// while a program that takes a core stays, so the least of a few readings.
long running_threads() {
    long least = -1;
    for (int reading = 0; reading < 3; ++reading) {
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
        least = least < 0 ? running : std::min(least, running);
    }
    return least;
}

// How many of the calling thread's workers are known to be spinning, while a
// team that has just ended is judged; -1 otherwise.
thread_local int spinning_workers = -1;

// Cores that the machine's other threads leave free now, for the calling
// thread's team: the online cores less the threads the kernel counts as
// running, not counting the calling thread and its workers that spin while
// they wait for the next call. Known only where the process may run on
// every core; -1 otherwise.
int free_cores() {
    if (!every_core_usable()) return -1;
    const long online = online_cores();
    // Counted at most once a millisecond: calls that want it may follow each
    // other by microseconds.
    static std::atomic<int64_t> counted_at{0};
    static std::atomic<long> last_count{-1};
    const int64_t now = team_clock_ns();
    long running = last_count.load(std::memory_order_relaxed);
    if (running < 0 || now - counted_at.load(std::memory_order_relaxed) >= 1'000'000) {
        running = running_threads();
        last_count.store(running, std::memory_order_relaxed);
        counted_at.store(now, std::memory_order_relaxed);
    }
    if (running < 0) return -1;
    // Before a call, the workers may have gone to sleep: counting them as
    // running errs towards trying. After one, only those that finished
    // their shares within the shortest spin are surely still running: a
    // worker that waited longer for a late one may sleep, and counting it
    // would hide the thread that made the call late.
    const long own = spinning_workers >= 0 ? spinning_workers + 1L : kept_threads();
    return static_cast<int>(std::clamp(online - (running - own), 0L, online));
}

// Which calling thread has the team (see plan_team()): threads are numbered
// from 1 as they first ask, 0 being none. The one that has it notes when it
// last asked; another that asks while it has not for kHandOverNs claims the
// team, and takes it once its claim is that old.
constexpr int64_t kHandOverNs = 250'000'000;
std::atomic<uint64_t> threads_numbered{0};
std::atomic<uint64_t> team_holder{0};
std::atomic<int64_t> holder_asked_ns{0};
std::atomic<uint64_t> claimant{0};
std::atomic<int64_t> claimed_ns{0};
thread_local uint64_t thread_number = 0;

// Gives the runtime's threads of the calling thread's pool back: ended,
// once they wake.
void give_pool_back() {
    if (kept_threads() <= 1) return;
    omp_pause_resource_all(omp_pause_soft);
    pool_threads = 1;
}

// Whether the calling thread, asking for the team now, takes it from a
// holder that has not asked for kHandOverNs: once its own claim is that old.
// The holder's next call ends the claim.
bool claim_ripe(int64_t now) {
    if (now - holder_asked_ns.load(std::memory_order_relaxed) < kHandOverNs) return false;
    if (claimant.exchange(thread_number, std::memory_order_relaxed) != thread_number) {
        claimed_ns.store(now, std::memory_order_relaxed);
        return false;
    }
    return now - claimed_ns.load(std::memory_order_relaxed) >= kHandOverNs;
}

void number_thread() {
    if (thread_number == 0) thread_number = threads_numbered.fetch_add(1) + 1;
}

bool holds_team(int64_t now) {
    number_thread();
    uint64_t holder = team_holder.load(std::memory_order_relaxed);
    const bool holds = holder == thread_number ||
                       ((holder == 0 || claim_ripe(now)) &&
                        team_holder.compare_exchange_strong(holder, thread_number));
    if (!holds) {
        give_pool_back();
        return false;
    }
    holder_asked_ns.store(now, std::memory_order_relaxed);
    if (claimant.load(std::memory_order_relaxed) != 0) claimant.store(0, std::memory_order_relaxed);
    return true;
}

}  // namespace

TeamPlan plan_team() {
    if (forked.load(std::memory_order_relaxed)) return {};
    const int most = omp_get_max_threads();
    if (most <= 1) return {};
    TeamPlan plan{most, size_set_by_user()};
    if (!plan.chosen_by_user) {
        const int64_t now = team_clock_ns();
        if (!holds_team(now)) return {};
        const bool close = now - std::max(last_team_end, last_call_end) <= TeamSizer::kSpinNs;
        const int allowed = std::min(most, quota_threads(now));
        // Under another quota a team costs what it did not before (time
        // slices withheld by the quota are costs too).
        const int before = sizer.most();
        if (before != 0 && before != allowed) costs.forget();
        plan.threads = sizer.plan(allowed, close, now, free_cores);
        const int kept = kept_threads();
        plan.bucket = TeamCosts::bucket(now - last_team_end, plan.threads > kept);
        plan.planned_ns = now;
    }
    // Whether there is room for more threads is asked only once a team is
    // to run (team_pays()).
    if (plan.threads <= 1 || (plan.chosen_by_user && !team_may_start(plan.threads))) return {};
    return plan;
}

bool team_pays(TeamPlan& plan, double alone_ns, int busy) {
    if (plan.chosen_by_user) return true;
    const double following = costs.note_call(plan.planned_ns - last_call_end);
    plan.choice = costs.choose(plan.bucket, std::min(plan.threads, busy), alone_ns, following);
    if (plan.choice.team && !team_may_start(plan.threads)) plan.choice.team = false;
    const int kept = kept_threads();
    if (!plan.choice.team && plan.threads > kept && kept > 1) {
        // No more threads, then; maybe those that are there.
        plan.threads = kept;
        plan.bucket = TeamCosts::bucket(plan.planned_ns - last_team_end, false);
        plan.choice = costs.choose(plan.bucket, std::min(plan.threads, busy), alone_ns, following);
    }
    return plan.choice.team;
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

void team_finished(const TeamPlan& plan, int64_t start_ns, int kept, int threads, int64_t wall_ns,
                   std::span<const TeamSizer::ThreadTimes> times) {
    const int64_t now = team_clock_ns();
    const int64_t idle = start_ns - last_team_end;
    const bool first_of_plan = last_team_end < plan.planned_ns;
    const bool steady = threads == kept && idle <= TeamSizer::kSpinNs;
    steady_teams = steady ? std::min(steady_teams + 1, 2) : 0;
    last_team_end = now;
    last_call_end = now;
    if (size_set_by_user()) return;
    // A call may run several teams one after the other (a product packs,
    // then multiplies): only the first was chosen, and the others are learnt
    // in the buckets of their own pauses. A team that took a time slice
    // longer than its work, and longer than the work itself (its threads
    // waited for cores, two of them on one), disturbs the teams that follow
    // it closely, until the kernel moves its threads apart: those that came
    // within the time it took are charged to the bucket that started that.
    const int own = first_of_plan ? plan.bucket : TeamCosts::bucket(idle, threads > kept);
    const int64_t work = TeamSizer::team_work_ns(times);
    const bool disturbed = wall_ns - work > std::max(TeamSizer::kLateNs, work);
    const bool follows_disturbed = disturbed_since >= 0 && idle < last_team_wall;
    const int charged = disturbed && follows_disturbed ? std::max(disturbed_since, own) : own;
    disturbed_since = disturbed ? charged : -1;
    last_team_wall = wall_ns;
    costs.learn(charged, wall_ns - work, work);
    if (first_of_plan) costs.judge(plan.bucket, plan.choice, wall_ns - work, work);
    // One steady team is not enough: the first after a pause or a change may
    // still wait for threads that slept while the one before waited.
    const bool judged = every_core_usable() || steady_teams >= 2;
    spinning_workers = 0;
    for (const TeamSizer::ThreadTimes& t : times.subspan(std::min<size_t>(1, times.size()))) {
        spinning_workers += now - start_ns - t.finish_ns <= TeamSizer::kSpinNs;
    }
    sizer.finished({threads, threads > kept, judged}, times, now, free_cores);
    spinning_workers = -1;
}

void ran_alone() { last_call_end = team_clock_ns(); }

void prepare_thread() {
    // The thread that loads the library is most often the one that computes:
    // it has the team until another asks for it while it does not.
    uint64_t none = 0;
    number_thread();
    if (team_holder.compare_exchange_strong(none, thread_number)) {
        holder_asked_ns.store(team_clock_ns(), std::memory_order_relaxed);
    }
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
