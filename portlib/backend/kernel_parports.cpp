#include "kernel_parports.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <pthread.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "fair_turn.h"
#include "pc_layout.h"
#include "process_turn.h"
#include "sleep_deadline.h"
#include "tovel.h"

namespace tovel::hw::kernel {
namespace {

constexpr const char* record_dir = "/proc/sys/dev/parport";
constexpr std::uint16_t registers = TOVEL_LPT_REGISTERS;  // data, status, control

// How long a cycle waits for its turn among the threads of this process,
// and then among the processes of this library: long enough that only a
// holder stopped or hung in its cycle makes it give up, never the
// scheduler. Once a wait has given up, the next ones wait only briefly
// until a turn comes again, so that a stopped holder costs the others a
// second once, not at every cycle.
constexpr auto turn_bound = std::chrono::seconds(1);
constexpr auto stuck_turn_bound = std::chrono::milliseconds(5);
constexpr long process_turn_ns = 1'000'000'000;
constexpr long stuck_process_turn_ns = 2'000'000;
// How long a cycle waits for a port that another program holds.
constexpr long claim_bound_ns = 5'000'000;
// The pause between two looks at a port or a turn that another holds.
constexpr long retry_ns = 250'000;

struct DriverPort {
    int number = -1;       // N of /dev/parportN
    std::uint16_t base = 0;
    int fd = -1;           // opened at the first need, kept for the process
    bool refused = false;  // the device would not open for this process
    int holder = -1;       // devices/active of the kernel's record, kept open
    int children = -1;     // the port's device directory in sysfs, kept open
    nlink_t children_links = 0;  // its link count when its devices were last counted
    bool counted_registered = false;  // this process's device was among them
    bool others_counted = true;       // and devices other than this process's were
    bool registered = false;  // this process's device is registered on the port
    ProcessTurn turn;         // the processes' turn, where it can be had
    bool turn_opened = false; // looked for once
    int control = -1;      // the control byte this process last wrote, if any
    bool reopened = false; // the device was closed after a claim broke off
    bool exclusive = false;       // registered alone and claimed for good
    bool exclusive_tried = false; // asked once; shared from then on if refused
    bool turn_stuck = false;      // the last wait for the processes' turn gave up
};

// The ports that the kernel drives, as last looked at. The open devices are
// the process's way to the hardware, like a mapping; the threads take turns
// at the claims, since the driver refuses a second claim on a device
// already claimed (threads share the descriptors).
struct Driver {
    FairTurn turn;
    std::atomic<bool> turn_stuck{false};  // the last wait for the threads' turn gave up
    std::array<DriverPort, PARPORT_MAX> ports{};
    std::size_t count = 0;
    bool looked = false;
    const bool exclusive_wanted = [] {
        const char* value = std::getenv(TOVEL_PARPORT_EXCLUSIVE);
        return value && std::strcmp(value, "1") == 0;
    }();
};

Driver& driver()
{
    static Driver d;
    return d;
}

void close_device(DriverPort& port)
{
    if (port.fd >= 0)
        close(port.fd);
    port.fd = -1;
    port.registered = false;  // closing the device unregisters it
}

void forget(DriverPort& port)
{
    close_device(port);
    for (int* fd : {&port.holder, &port.children}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    port.turn.close();
}

// A child of fork shares its parent's descriptors, and with them the
// parent's claims: it opens devices of its own when it needs them, shared
// ones (an exclusive hold of the parent's keeps the port to the parent).
void prepare_fork() { driver().turn.take_for_fork(); }
void parent_after_fork() { driver().turn.hand_on(); }
void child_after_fork()
{
    Driver& d = driver();
    d.turn.reset_in_child();
    for (std::size_t i = 0; i < d.count; ++i) {
        close_device(d.ports[i]);
        if (d.ports[i].children >= 0)
            close(d.ports[i].children);  // its offset is the parent's too
        d.ports[i].children = -1;
        d.ports[i].children_links = 0;
        d.ports[i].control = -1;
        d.ports[i].reopened = false;
        d.ports[i].exclusive = false;
        d.ports[i].exclusive_tried = true;
    }
    d.turn.hand_on();
}

// "888\t0\n": the base, then the base of the extended registers.
bool read_base(int number, std::uint16_t& base)
{
    char path[96];
    std::snprintf(path, sizeof path, "%s/parport%d/base-addr", record_dir, number);
    std::FILE* f = std::fopen(path, "re");
    if (!f)
        return false;
    unsigned long value = 0;
    const bool read = std::fscanf(f, "%lu", &value) == 1;
    std::fclose(f);
    if (!read || value == 0 || value > 0xFFFF - registers)
        return false;
    base = static_cast<std::uint16_t>(value);
    return true;
}

bool parport_number(const char* name, int& number)
{
    constexpr char prefix[] = "parport";
    if (std::strncmp(name, prefix, sizeof prefix - 1) != 0)
        return false;
    const char* digits = name + sizeof prefix - 1;
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(digits, &end, 10);
    if (end == digits || *end || errno || n < 0 || n > 9999)
        return false;
    number = static_cast<int>(n);
    return true;
}

// Reads the kernel's record again, keeping the open device of every port
// that is still there. Called with the lock held.
void look(Driver& d)
{
    std::array<DriverPort, PARPORT_MAX> found{};
    std::size_t count = 0;
    if (DIR* dir = opendir(record_dir)) {
        while (const dirent* entry = readdir(dir)) {
            DriverPort port;
            if (count < found.size() && parport_number(entry->d_name, port.number) &&
                read_base(port.number, port.base))
                found[count++] = port;
        }
        closedir(dir);
    }
    for (std::size_t i = 0; i < d.count; ++i) {
        DriverPort& old = d.ports[i];
        auto same = std::find_if(found.begin(), found.begin() + count, [&](const DriverPort& p) {
            return p.number == old.number && p.base == old.base;
        });
        if (same != found.begin() + count)
            *same = old;
        else
            forget(old);
    }
    std::sort(found.begin(), found.begin() + count,
              [](const DriverPort& a, const DriverPort& b) { return a.number < b.number; });
    d.ports = found;
    d.count = count;
    if (!d.looked)
        pthread_atfork(prepare_fork, parent_after_fork, child_after_fork);
    d.looked = true;
}

bool open_device(DriverPort& port)
{
    if (port.fd >= 0)
        return true;
    if (port.refused)
        return false;
    char path[32];
    std::snprintf(path, sizeof path, "/dev/parport%d", port.number);
    port.fd = open(path, O_RDWR | O_CLOEXEC);
    port.refused = port.fd < 0;
    return !port.refused;
}

// The BIOS's order: 0, 1 and 2 for the legacy bases 0x3BC, 0x378 and
// 0x278, 3 for every other base.
int legacy_rank(std::uint16_t base)
{
    constexpr std::array<std::uint16_t, 3> legacy{TOVEL_MDA_LPT_BASE, TOVEL_LPT1_BASE, TOVEL_LPT2_BASE};
    const auto at = std::find(legacy.begin(), legacy.end(), base);
    return static_cast<int>(at - legacy.begin());
}

// The driver port whose registers hold `port`, or nullptr. Lock held.
DriverPort* port_of(Driver& d, std::uint16_t port)
{
    if (!d.looked)
        look(d);
    for (std::size_t i = 0; i < d.count; ++i)
        if (port >= d.ports[i].base && port - d.ports[i].base < registers)
            return &d.ports[i];
    return nullptr;
}

enum class Register { data, status, control };
enum class Outcome { done, not_a_driver_port, busy };

void pause_briefly()
{
    const timespec pause{0, retry_ns};
    nanosleep(&pause, nullptr);
}

// The devices registered on the port, by the kernel's record of it
// (devices/<name>/ beside devices/active): "lp, ppdev0".
std::string registered_devices(const DriverPort& port)
{
    char path[96];
    std::snprintf(path, sizeof path, "%s/parport%d/devices", record_dir, port.number);
    std::string names;
    if (DIR* dir = opendir(path)) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.' || std::strcmp(entry->d_name, "active") == 0)
                continue;
            names += (names.empty() ? "" : ", ") + std::string(entry->d_name);
        }
        closedir(dir);
    }
    return names.empty() ? "another device" : names;
}

// The port registered for this process alone (PPEXCL) and claimed for its
// life, where the program asked for it: each cycle is then one ioctl, and
// no other user of the driver can claim the port, its registration
// refused at once. The kernel refuses it while another device is
// registered on the port (the printer driver lp, another program of the
// driver's): then the shared cycle, and one line on stderr naming them.
// Nobody else can hold a port with no other device registered, so the
// claim never sleeps. Thread's turn held.
void hold_exclusively(DriverPort& port)
{
    port.exclusive_tried = true;
    if (ioctl(port.fd, PPEXCL) == 0 && ioctl(port.fd, PPCLAIM) == 0) {
        port.exclusive = true;
        return;
    }
    const int why = errno;
    close_device(port);
    const std::string others = registered_devices(port);
    std::fprintf(stderr, "tovel: /dev/parport%d is shared, not held exclusively (%s): %s\n", port.number,
                 std::strerror(why), others.c_str());
    open_device(port);
}

// Whether another user holds the port now, by the kernel's record of it
// ("none" while nobody does; this process never holds it between cycles).
// Where the record cannot be read the port counts as free, and the claim's
// deadline alone keeps the wait short.
bool held_by_another(DriverPort& port)
{
    if (port.holder < 0) {
        char path[96];
        std::snprintf(path, sizeof path, "%s/parport%d/devices/active", record_dir, port.number);
        port.holder = open(path, O_RDONLY | O_CLOEXEC);
    }
    char text[16];
    constexpr char nobody[] = "none\n";
    const ssize_t n = port.holder >= 0 ? pread(port.holder, text, sizeof text, 0) : -1;
    return n > 0 && !(n == sizeof nobody - 1 && std::memcmp(text, nobody, sizeof nobody - 1) == 0);
}

// The link count of an open file, 0 when it cannot be had, by the kernel's
// own fstat: glibc's is fstatat(fd, "", AT_EMPTY_PATH), which costs Linux 6.1
// a path look-up, more than the call itself.
nlink_t link_count(int fd)
{
#if defined(__x86_64__)
    struct stat st {};
    return syscall(SYS_fstat, fd, &st) == 0 ? st.st_nlink : 0;
#else
    struct stat64 st {};
    return syscall(SYS_fstat64, fd, &st) == 0 ? st.st_nlink : 0;
#endif
}

// Whether a device other than this process's is registered on the port, by
// the port's device directory in sysfs (/sys/bus/parport/devices/parportN,
// one subdirectory for each device registered, ppdev0.3 say). Only such
// a device can hold the port or claim it, so only then could a claim of
// ours sleep. Where the directory cannot be read, one could.
//
// sysfs gives a directory as many links as it has subdirectories, plus
// two: the devices are counted again only when that number has changed
// (or this process's registration has), so that the look is one fstat.
// Where the count and the links disagree (a device came or went in
// between), the count is made at every look until they agree again.
bool others_registered(DriverPort& port)
{
    if (port.children < 0) {
        char path[64];
        std::snprintf(path, sizeof path, "/sys/bus/parport/devices/parport%d", port.number);
        port.children = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        port.children_links = 0;
        if (port.children < 0)
            return true;
    }
    const nlink_t links = link_count(port.children);
    if (links == 0)
        return true;
    if (links == port.children_links && port.registered == port.counted_registered)
        return port.others_counted;
    alignas(dirent64) char entries[4096];
    const ssize_t n = lseek(port.children, 0, SEEK_SET) == 0 ? getdents64(port.children, entries, sizeof entries) : -1;
    if (n <= 0 || static_cast<std::size_t>(n) > sizeof entries - 512)
        return true;  // not read, or perhaps not all of it
    nlink_t subdirectories = 0;
    int devices = 0;
    for (ssize_t at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
        const bool directory = entry->d_type == DT_DIR && std::strcmp(entry->d_name, ".") != 0 &&
                               std::strcmp(entry->d_name, "..") != 0;
        subdirectories += directory;
        devices += directory && entry->d_name[0] != '.' && std::strcmp(entry->d_name, "power") != 0;
        at += entry->d_reclen;
    }
    port.others_counted = devices > (port.registered ? 1 : 0);
    port.counted_registered = port.registered;
    port.children_links = subdirectories + 2 == links ? links : 0;
    return port.others_counted;
}

// The processes' turn by an flock of the device, which the kernel hands to
// one waiter at a time: where the shared turn cannot be had. Where the
// deadline cannot be had, the lock is asked for again and again instead.
bool take_device_lock(DriverPort& port, long bound, deadline::SleepDeadline& sleeps)
{
    if (flock(port.fd, LOCK_EX | LOCK_NB) == 0)
        return true;
    if (sleeps.arm(bound))
        return flock(port.fd, LOCK_EX) == 0;
    if (deadline::SleepDeadline::foreign_signal())
        return false;
    const timespec until = deadline::from_now(bound);
    while (!deadline::passed(until)) {
        pause_briefly();
        if (flock(port.fd, LOCK_EX | LOCK_NB) == 0)
            return true;
    }
    return false;
}

// This process's turn among the processes of this library, so that no
// claim of ours ever waits in the driver behind another of ours: the
// shared turn (process_turn.h), else the device's flock. False when it did
// not come in time (a process of ours stopped or hung in its cycle): the
// cycle then goes on without it, the kernel's record and claim alone
// keeping the users apart.
bool take_turn(DriverPort& port, deadline::SleepDeadline& sleeps)
{
    if (!port.turn_opened) {
        port.turn_opened = true;
        port.turn.open(ProcessTurn::system_directory(), port.number);
    }
    const long bound = port.turn_stuck ? stuck_process_turn_ns : process_turn_ns;
    const bool turn = port.turn.usable() ? port.turn.take(bound) : take_device_lock(port, bound, sleeps);
    port.turn_stuck = !turn;
    return turn;
}

void hand_turn_on(DriverPort& port)
{
    if (port.turn.usable())
        port.turn.hand_on();
    else if (port.fd >= 0)
        flock(port.fd, LOCK_UN);  // a device closed meanwhile took its lock with it
}

// Claims the port within the claim's bound, or gives up. The driver's
// PPCLAIM sleeps while another user holds the port, and it sleeps holding
// the mutex of the whole driver, so that the holder's own release can never
// run: it is made only while the kernel's record shows the port free, and
// the deadline's signal ends it should another program claim the port in
// between (where no deadline can be had, the record's look is all). A
// claim so broken off leaves the device queued for the port, which the
// next release would hand to it unasked; closing the device (which takes
// no mutex) is the one way out of that queue.
Outcome claim(DriverPort& port, deadline::SleepDeadline& sleeps)
{
    if (!others_registered(port)) {
        if (ioctl(port.fd, PPCLAIM) != 0)
            return Outcome::not_a_driver_port;
        port.registered = true;
        return Outcome::done;
    }
    if (held_by_another(port)) {
        const timespec until = deadline::from_now(claim_bound_ns);
        do {
            if (deadline::passed(until))
                return Outcome::busy;
            pause_briefly();
        } while (held_by_another(port));
    }
    if (!sleeps.arm(claim_bound_ns) && deadline::SleepDeadline::foreign_signal())
        return Outcome::busy;
    if (ioctl(port.fd, PPCLAIM) == 0) {
        port.registered = true;
        return Outcome::done;
    }
    if (errno != EINTR)
        return Outcome::not_a_driver_port;  // the port has gone, say
    close_device(port);
    port.reopened = true;
    return Outcome::busy;
}

// The device opened again starts with the driver's first control bits;
// this process's own are written back, as the driver does at every claim.
void restore_control(DriverPort& port)
{
    if (!port.reopened)
        return;
    port.reopened = false;
    if (port.control < 0)
        return;
    unsigned char byte = static_cast<unsigned char>(port.control);
    ioctl(port.fd, PPWCONTROL, &byte);
}

// Whether the calling thread holds the threads' turn: a signal handler
// that interrupted its cycle and makes a cycle of its own finds the port
// busy at once.
thread_local bool in_driver = false;

// The threads' turn, held while it lives when taken() says so.
class DriverTurn {
public:
    explicit DriverTurn(Driver& d) noexcept : d_(d)
    {
        taken_ = d.turn.take(d.turn_stuck ? FairTurn::Clock::duration(stuck_turn_bound)
                                          : FairTurn::Clock::duration(turn_bound));
        d.turn_stuck = !taken_;  // written by the holder, or by one that gave up
        in_driver = taken_;
    }
    ~DriverTurn()
    {
        if (!taken_)
            return;
        in_driver = false;
        d_.turn.hand_on();
    }
    DriverTurn(const DriverTurn&) = delete;
    DriverTurn& operator=(const DriverTurn&) = delete;

    bool taken() const noexcept { return taken_; }

private:
    Driver& d_;
    bool taken_ = false;
};

// The port, held exclusively: `operation` alone. Shared: the processes'
// turn, one claim, `operation` on the claimed device, one release; or
// nothing at all when another user holds the port past the claim's bound.
// Signals are left as the thread has them: every wait here ends by its
// bound, and a signal that ends one early only makes the cycle find the
// port busy.
template <typename Operation>
Outcome claimed_cycle(std::uint16_t port, Operation operation)
{
    Driver& d = driver();
    const DriverTurn turn(d);
    if (!turn.taken())
        return Outcome::busy;
    DriverPort* p = port_of(d, port);
    if (!p || !open_device(*p))
        return Outcome::not_a_driver_port;
    if (d.exclusive_wanted && !p->exclusive_tried)
        hold_exclusively(*p);
    if (p->exclusive) {
        operation(*p, static_cast<Register>(port - p->base));
        return Outcome::done;
    }
    if (p->fd < 0)
        return Outcome::not_a_driver_port;
    // The deadline's timer is stopped only after the release, so that
    // between the claim and the release there is no system call but the
    // cycle's own: each is a point where the scheduler may let another
    // program in, and that program's own claim would sleep in the driver,
    // holding the mutex that the release needs, until its next signal.
    deadline::SleepDeadline sleeps;
    const bool our_turn = take_turn(*p, sleeps);
    const Outcome outcome = claim(*p, sleeps);
    if (outcome == Outcome::done) {
        restore_control(*p);
        operation(*p, static_cast<Register>(port - p->base));
        ioctl(p->fd, PPRELEASE);
    }
    if (our_turn)
        hand_turn_on(*p);
    return outcome;
}

template <typename Operation>
bool cycle(std::uint16_t port, Operation operation)
{
    const int errno_before = errno;
    const Outcome outcome = in_driver ? Outcome::busy : claimed_cycle(port, operation);
    errno = outcome == Outcome::busy ? EBUSY : errno_before;
    return outcome == Outcome::done;
}

}  // namespace

std::uint16_t parallel_base(unsigned index, bool (*raw_everywhere)()) noexcept
{
    if (in_driver)
        return 0;
    Driver& d = driver();
    std::array<DriverPort, PARPORT_MAX> reachable{};
    std::size_t count = 0;
    {
        const DriverTurn turn(d);
        if (!turn.taken())
            return 0;
        look(d);
        for (std::size_t i = 0; i < d.count; ++i)
            if (open_device(d.ports[i]) || raw_everywhere())
                reachable[count++] = d.ports[i];
    }
    std::stable_sort(reachable.begin(), reachable.begin() + count, [](const DriverPort& a, const DriverPort& b) {
        return legacy_rank(a.base) < legacy_rank(b.base);
    });
    return index < count ? reachable[index].base : 0;
}

bool read_byte(std::uint16_t port, std::uint8_t& value) noexcept
{
    return cycle(port, [&](const DriverPort& p, Register r) {
        unsigned char byte = 0xFF;
        const unsigned long request = r == Register::data ? PPRDATA : r == Register::status ? PPRSTATUS : PPRCONTROL;
        if (ioctl(p.fd, request, &byte) != 0)
            byte = 0xFF;
        value = byte;
    });
}

bool write_byte(std::uint16_t port, std::uint8_t value) noexcept
{
    return cycle(port, [&](DriverPort& p, Register r) {
        unsigned char byte = value;
        if (r == Register::status)
            return;
        if (ioctl(p.fd, r == Register::data ? PPWDATA : PPWCONTROL, &byte) == 0 && r == Register::control)
            p.control = value;
    });
}

}  // namespace tovel::hw::kernel
