#include "kernel_parports.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <mutex>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tovel::hw::kernel {
namespace {

constexpr const char* record_dir = "/proc/sys/dev/parport";
constexpr std::uint16_t registers = 3;  // data, status, control

struct DriverPort {
    int number = -1;       // N of /dev/parportN
    std::uint16_t base = 0;
    int fd = -1;           // opened at the first need, kept for the process
    bool refused = false;  // the device would not open for this process
};

// The ports that the kernel drives, as last looked at. The open devices are
// the process's way to the hardware, like a mapping; one lock serialises
// the claims, since the driver refuses a second claim on a device already
// claimed (threads share the descriptors).
struct Driver {
    std::mutex lock;
    std::array<DriverPort, PARPORT_MAX> ports{};
    std::size_t count = 0;
    bool looked = false;
};

Driver& driver()
{
    static Driver d;
    return d;
}

// A child of fork shares its parent's descriptors, and with them the
// parent's claims: it opens devices of its own when it needs them.
void prepare_fork() { driver().lock.lock(); }
void parent_after_fork() { driver().lock.unlock(); }
void child_after_fork()
{
    Driver& d = driver();
    for (std::size_t i = 0; i < d.count; ++i)
        if (d.ports[i].fd >= 0) {
            close(d.ports[i].fd);
            d.ports[i].fd = -1;
        }
    d.lock.unlock();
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
        else if (old.fd >= 0)
            close(old.fd);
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

// 0 for the legacy bases in the BIOS's order, 1 for every other.
int legacy_rank(std::uint16_t base)
{
    constexpr std::array<std::uint16_t, 3> legacy{0x3BC, 0x378, 0x278};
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

// Claims the port, runs `operation` on the device and releases it, with
// the thread's signals held off meanwhile: a handler that made a cycle of
// its own in between would find the device claimed, or the lock taken.
// Processes of ours take turns on the device by flock first: the driver's
// own wait for a claimed port can lose its wake-up when two claimants wait
// at once (seen on Linux 6.1: both asleep for good), while a flock wait
// cannot.
template <typename Operation>
bool cycle(std::uint16_t port, Operation operation)
{
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    bool done = false;
    {
        Driver& d = driver();
        const std::lock_guard held(d.lock);
        DriverPort* p = port_of(d, port);
        if (p && open_device(*p) && flock(p->fd, LOCK_EX) == 0) {
            if (ioctl(p->fd, PPCLAIM) == 0) {
                operation(p->fd, static_cast<Register>(port - p->base));
                ioctl(p->fd, PPRELEASE);
                done = true;
            }
            flock(p->fd, LOCK_UN);
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return done;
}

}  // namespace

std::uint16_t parallel_base(unsigned index, bool (*raw_reachable)(std::uint16_t base)) noexcept
{
    Driver& d = driver();
    std::array<DriverPort, PARPORT_MAX> reachable{};
    std::size_t count = 0;
    {
        const std::lock_guard held(d.lock);
        look(d);
        for (std::size_t i = 0; i < d.count; ++i)
            if (open_device(d.ports[i]) || raw_reachable(d.ports[i].base))
                reachable[count++] = d.ports[i];
    }
    std::stable_sort(reachable.begin(), reachable.begin() + count, [](const DriverPort& a, const DriverPort& b) {
        return legacy_rank(a.base) < legacy_rank(b.base);
    });
    return index < count ? reachable[index].base : 0;
}

bool read_byte(std::uint16_t port, std::uint8_t& value) noexcept
{
    return cycle(port, [&](int fd, Register r) {
        unsigned char byte = 0xFF;
        const unsigned long request = r == Register::data ? PPRDATA : r == Register::status ? PPRSTATUS : PPRCONTROL;
        if (ioctl(fd, request, &byte) != 0)
            byte = 0xFF;
        value = byte;
    });
}

bool write_byte(std::uint16_t port, std::uint8_t value) noexcept
{
    return cycle(port, [&](int fd, Register r) {
        unsigned char byte = value;
        if (r != Register::status)
            ioctl(fd, r == Register::data ? PPWDATA : PPWCONTROL, &byte);
    });
}

}  // namespace tovel::hw::kernel
