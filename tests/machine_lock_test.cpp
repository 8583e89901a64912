// The machine lock (the timer's and port 0x61's) against what users do to
// processes: a holder stopped by a signal or a debugger keeps only the
// timer's users waiting, asleep, while the parallel port, the far side and
// a controller go on; a lock word that names a thread that is gone - dead,
// a zombie, or an id the kernel has given to another thread since - is
// put aside.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <sys/mman.h>
#include <sys/wait.h>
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
enum class Gone { reaped, zombie, reused_by_a_live_process, reused_by_this_thread };

const char* name_of(Gone g)
{
    switch (g) {
    case Gone::reaped: return "Reaped";
    case Gone::zombie: return "Zombie";
    case Gone::reused_by_a_live_process: return "ReusedByALiveProcess";
    case Gone::reused_by_this_thread: return "ReusedByThisThread";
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
        if (gone == Gone::reused_by_a_live_process)
            pause();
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
                                           Gone::reused_by_this_thread),
                         [](const auto& info) { return name_of(info.param); });

}  // namespace
}  // namespace tovel::test
