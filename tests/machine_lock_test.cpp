// The machine lock (the timer's and port 0x61's) against what users do to
// processes: a holder stopped by a signal or a debugger keeps only the
// timer's users waiting, asleep, while the parallel port, the far side and
// a controller go on; a lock word that names a thread that is gone - dead,
// a zombie, or an id the kernel has given to another thread since - is
// put aside, and so is one named without its start time once it is found
// not inside its access (asleep, or running on), while such a holder that
// is inside it keeps the lock; a waiter killed asleep leaves the cycles
// after it free of system calls.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <string>
#include <thread>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include "child_process.h"
#include "layout.h"
#include "machine_lock.h"
#include "simulated_pc.h"
#include "thread_identity.h"

namespace tovel::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t one_level = std::uint64_t{1} << sim::thread_identity_bits;

// The machine file's layout, mapped here, for what a test plants in it.
class MappedLayout {
public:
    explicit MappedLayout(const std::string& path)
    {
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        void* p = fd < 0 ? MAP_FAILED : mmap(nullptr, sizeof(sim::Layout), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (fd >= 0)
            close(fd);
        layout_ = p == MAP_FAILED ? nullptr : static_cast<sim::Layout*>(p);
    }
    ~MappedLayout()
    {
        if (layout_)
            munmap(layout_, sizeof(sim::Layout));
    }
    MappedLayout(const MappedLayout&) = delete;
    MappedLayout& operator=(const MappedLayout&) = delete;

    sim::Layout* operator->() const { return layout_; }
    explicit operator bool() const { return layout_ != nullptr; }

private:
    sim::Layout* layout_;
};

// User and system CPU time of a process so far, in clock ticks.
long cpu_ticks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text{std::istreambuf_iterator<char>(stat), {}};
    const auto fields = text.substr(text.rfind(')') + 2);
    long utime = 0, stime = 0;
    std::sscanf(fields.c_str(), "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime, &stime);
    return utime + stime;
}

class MachineLockTest : public SimulatedPc {
protected:
    MappedLayout layout{machine_path()};
};

TEST_F(MachineLockTest, AStoppedHolderKeepsOnlyTheTimersUsersWaitingAsleep)
{
    ASSERT_TRUE(layout);
    machine.clear_trace();
    machine.set_status(0x80);  // rig A receiving: the controller keys rig B

    sim::Layout* m = layout.operator->();
    Child holder([m] {
        const sim::MachineLock lock(m->lock);
        raise(SIGSTOP);
        return 0;
    });
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(holder.pid()), &info, WSTOPPED), 0);

    // A timer user waits for the holder...
    const auto inp = TOVEL_EXPORT(lib, Inp);
    const auto out = TOVEL_EXPORT(lib, Out);
    Child timer_user([inp] {
        inp(0x42);
        return 0;
    });
    // ... while the controller's cycle (status in, data out) goes on.
    Child controller([inp, out] {
        for (int i = 0; i < 100; ++i) {
            out(0x378, (inp(0x379) & 0x80) ? 2 : 0);
            usleep(2000);
        }
        return 0;
    });
    const auto started = std::chrono::steady_clock::now();
    const long ticks_before = cpu_ticks(timer_user.pid());
    const ChildEnd controller_end = controller.wait_for(10s);
    EXPECT_TRUE(exited_with(controller_end, 0)) << controller_end;
    EXPECT_EQ(machine.data_latch(), 2);
    // The far side does not wait either.
    EXPECT_EQ(machine.timer().mode, 3);
    EXPECT_EQ(machine.read_trace().cycles.size(), 200u);

    // Long enough for several checks on the holder.
    std::this_thread::sleep_until(started + 600ms);
    const double waited_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double cpu_s = static_cast<double>(cpu_ticks(timer_user.pid()) - ticks_before) / sysconf(_SC_CLK_TCK);
    EXPECT_EQ(machine.cycles_recorded(), 200u) << "the timer user did not wait for the holder";
    EXPECT_LT(cpu_s, waited_s / 4) << "the timer user spun while it waited " << waited_s << " s";

    kill(holder.pid(), SIGCONT);
    EXPECT_TRUE(exited_with(holder.wait_for(10s), 0));
    const ChildEnd timer_end = timer_user.wait_for(10s);
    EXPECT_TRUE(exited_with(timer_end, 0)) << timer_end;
    EXPECT_EQ(machine.cycles_recorded(), 201u);
}

// A holder that is not there any more, as the lock word names it.
// A thread named by its id alone (it had no start time) counts as gone
// once found asleep, or running on, since no access sleeps or lasts.
enum class Gone { reaped, zombie, reused_by_a_live_process, reused_by_this_thread, unnamed_and_asleep, unnamed_and_running };

const char* name_of(Gone g)
{
    switch (g) {
    case Gone::reaped: return "Reaped";
    case Gone::zombie: return "Zombie";
    case Gone::reused_by_a_live_process: return "ReusedByALiveProcess";
    case Gone::reused_by_this_thread: return "ReusedByThisThread";
    case Gone::unnamed_and_asleep: return "UnnamedAndAsleep";
    case Gone::unnamed_and_running: return "UnnamedAndRunning";
    }
    return "?";
}

class GoneHolder : public MachineLockTest, public ::testing::WithParamInterface<Gone> {};

// A thread's identity with another start time: the same thread id, taken
// by a thread that started at another moment.
sim::ThreadIdentity under_another_start(sim::ThreadIdentity who)
{
    return who ^ std::uint64_t{1} << 32;
}

TEST_P(GoneHolder, IsPutAsideAndTheTimerUserGoesOn)
{
    ASSERT_TRUE(layout);
    const Gone gone = GetParam();
    Shared<std::atomic<sim::ThreadIdentity>> identity;

    // A process that told its identity and then ended, or lives on.
    Child other([&identity, gone] {
        identity->store(sim::this_thread_identity());
        if (gone == Gone::reused_by_a_live_process || gone == Gone::unnamed_and_asleep)
            pause();
        while (gone == Gone::unnamed_and_running)
            std::atomic_signal_fence(std::memory_order_seq_cst);  // a loop that runs, not one taken out
        return 0;
    });
    while (identity->load() == 0)
        usleep(100);
    if (gone == Gone::reaped) {
        ASSERT_TRUE(exited_with(other.wait_for(10s), 0));
    }
    if (gone == Gone::zombie) {
        siginfo_t info{};
        ASSERT_EQ(waitid(P_PID, static_cast<id_t>(other.pid()), &info, WEXITED | WNOWAIT), 0);
    }
    const std::uint32_t recoveries = layout->lock.recoveries.load();
    machine.clear_trace();

    sim::Layout* m = layout.operator->();
    const auto inp = TOVEL_EXPORT(lib, Inp);
    Child timer_user([m, inp, gone, &identity] {
        sim::ThreadIdentity planted = identity->load();
        if (gone == Gone::reused_by_a_live_process)
            planted = under_another_start(planted);
        if (gone == Gone::reused_by_this_thread)
            planted = under_another_start(sim::this_thread_identity());
        if (gone == Gone::unnamed_and_asleep || gone == Gone::unnamed_and_running)
            planted &= ~sim::start_time_mask;
        m->lock.owner.store(planted | one_level);
        inp(0x42);
        return 0;
    });
    const ChildEnd end = timer_user.wait_for(20s);
    EXPECT_TRUE(exited_with(end, 0)) << end;
    EXPECT_EQ(machine.cycles_recorded(), 1u);
    EXPECT_EQ(layout->lock.owner.load(), 0u);
    EXPECT_EQ(layout->lock.recoveries.load(), recoveries + 1);
}

INSTANTIATE_TEST_SUITE_P(Table, GoneHolder,
                         ::testing::Values(Gone::reaped, Gone::zombie, Gone::reused_by_a_live_process,
                                           Gone::reused_by_this_thread, Gone::unnamed_and_asleep,
                                           Gone::unnamed_and_running),
                         [](const auto& info) { return name_of(info.param); });


// A holder that could not read /proc (no file descriptor left), so named
// without a start time, inside its access: stopped there, or running on.
class UnnamedHolder : public MachineLockTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UnnamedHolder, InsideItsAccessKeepsTheLock)
{
    ASSERT_TRUE(layout);
    const bool stopped = GetParam();
    const std::uint32_t recoveries = layout->lock.recoveries.load();
    sim::Layout* m = layout.operator->();
    Shared<std::atomic<bool>> holding;
    Child holder([m, stopped, &holding] {
        const rlimit no_files{0, 0};
        setrlimit(RLIMIT_NOFILE, &no_files);
        const sim::MachineLock lock(m->lock);
        holding->store(true);
        if (stopped)
            raise(SIGSTOP);
        else
            for (const auto end = std::chrono::steady_clock::now() + 700ms; std::chrono::steady_clock::now() < end;) {
            }
        return 0;
    });
    while (!holding->load())
        usleep(100);
    ASSERT_FALSE(sim::named(layout->lock.owner.load() & (one_level - 1))) << "the holder has a start time";

    const auto inp = TOVEL_EXPORT(lib, Inp);
    Child timer_user([inp] {
        inp(0x42);
        return 0;
    });
    std::this_thread::sleep_for(500ms);  // several checks on the holder
    EXPECT_EQ(waitpid(timer_user.pid(), nullptr, WNOHANG), 0) << "the timer user took the lock from its holder";
    EXPECT_EQ(layout->lock.recoveries.load(), recoveries);
    if (stopped)
        kill(holder.pid(), SIGCONT);
    EXPECT_TRUE(exited_with(holder.wait_for(10s), 0));
    const ChildEnd end = timer_user.wait_for(10s);
    EXPECT_TRUE(exited_with(end, 0)) << end;
    EXPECT_EQ(layout->lock.recoveries.load(), recoveries);
}

INSTANTIATE_TEST_SUITE_P(Table, UnnamedHolder, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Stopped" : "Running"; });

// The futex calls that this process makes from now on, counted: seccomp
// traps each one into a handler that counts it and returns 0 for it.
std::atomic<int> futex_calls{0};

void count_futex_call(int, siginfo_t*, void* context)
{
    futex_calls.fetch_add(1);
#if defined(__x86_64__)
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RAX] = 0;
#else
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_EAX] = 0;
#endif
}

bool count_futex_calls()
{
    struct sigaction action {};
    action.sa_sigaction = count_futex_call;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSYS, &action, nullptr);
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_futex, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST_F(MachineLockTest, AWaiterKilledAsleepLeavesTheCyclesAfterItWithoutFutexCalls)
{
    ASSERT_TRUE(layout);
    sim::Layout* m = layout.operator->();
    Shared<std::atomic<int>> step;  // 1: holding; 2: release
    Child holder([m, &step] {
        const sim::MachineLock lock(m->lock);
        step->store(1);
        while (step->load() != 2)
            usleep(100);
        return 0;
    });
    while (step->load() != 1)
        usleep(100);
    const auto inp = TOVEL_EXPORT(lib, Inp);
    Child sleeper([inp] {
        inp(0x61);
        return 0;
    });
    while (static_cast<std::uint32_t>(layout->lock.sleepers.load()) == 0)
        usleep(100);
    kill(sleeper.pid(), SIGKILL);
    EXPECT_FALSE(sleeper.wait_for(10s).exited);
    step->store(2);
    EXPECT_TRUE(exited_with(holder.wait_for(10s), 0));

    Shared<std::atomic<int>> calls;
    Child timer_user([inp, &calls] {
        if (!count_futex_calls())
            return 1;
        inp(0x61);  // takes the turn that the killed waiter left
        futex_calls.store(0);
        for (int i = 0; i < 1000; ++i)
            inp(0x61);
        calls->store(futex_calls.load());
        return 0;
    });
    const ChildEnd end = timer_user.wait_for(10s);
    ASSERT_TRUE(exited_with(end, 0)) << end;
    EXPECT_EQ(calls->load(), 0) << "futex calls in 1000 cycles after the killed waiter";
}

}  // namespace
}  // namespace tovel::test
