#include "process_turn.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "group_file.h"
#include "sleep_deadline.h"
#include "tovel.h"

namespace tovel::hw {
namespace {

constexpr off_t file_size = 4096;

// This process's ID, which a child of fork learns anew.
std::uint32_t self = [] {
    pthread_atfork(nullptr, nullptr, [] { self = static_cast<std::uint32_t>(getpid()); });
    return static_cast<std::uint32_t>(getpid());
}();

long futex(std::uint32_t* word, int operation, std::uint32_t value, const timespec* until) noexcept
{
#if defined(__NR_futex_time64) && !defined(__LP64__)
    if constexpr (sizeof until->tv_sec == 8)
        return syscall(__NR_futex_time64, word, operation, value, until, nullptr, FUTEX_BITSET_MATCH_ANY);
#endif
    return syscall(SYS_futex, word, operation, value, until, nullptr, FUTEX_BITSET_MATCH_ANY);
}

// Each process that uses the file marks itself there by a read lock
// (fcntl's, the process's own) on the byte at its ID, which the kernel
// drops when the process ends, a zombie's before it is reaped. A holder
// whose byte nobody has locked has gone, also where another process has
// come to bear its ID since.
struct flock marker(short type, std::uint32_t pid) noexcept
{
    struct flock byte{};
    byte.l_type = type;
    byte.l_whence = SEEK_SET;
    byte.l_start = static_cast<off_t>(pid);
    byte.l_len = 1;
    return byte;
}

bool gone(int fd, std::uint32_t pid) noexcept
{
    struct flock byte = marker(F_WRLCK, pid);
    return fcntl(fd, F_GETLK, &byte) == 0 && byte.l_type == F_UNLCK;
}

bool earlier(const timespec& a, const timespec& b) noexcept
{
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// Root's, or this user's own, and written by nobody else.
bool trusted(const struct stat& directory) noexcept
{
    return S_ISDIR(directory.st_mode) && (directory.st_uid == 0 || directory.st_uid == geteuid()) &&
           !(directory.st_mode & S_IWOTH);
}

// A plain file of the directory's group that nobody else may open: one
// that somebody outside the group made (before the directory was
// root's, say) could be changed, or cut short under our mapping, by them.
bool for_the_group(const struct stat& file, const struct stat& directory) noexcept
{
    return S_ISREG(file.st_mode) && file.st_gid == directory.st_gid && !(file.st_mode & S_IRWXO);
}

}  // namespace

const char* ProcessTurn::system_directory() noexcept
{
    return TOVEL_TURN_DIRECTORY;
}

bool ProcessTurn::open(const char* directory, int number) noexcept
{
    close();
    const int dir = ::open(directory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return false;
    char name[32];
    std::snprintf(name, sizeof name, "parport%d", number);
    struct stat place {};
    const int fd = fstat(dir, &place) == 0 && trusted(place) ? open_group_file(dir, name) : -1;
    ::close(dir);
    if (fd < 0)
        return false;
    // Several processes may make the file at once: each grows it to the
    // full size, which keeps what another has written.
    struct stat st {};
    void* map = MAP_FAILED;
    if (fstat(fd, &st) == 0 && for_the_group(st, place) &&
        (st.st_size >= file_size || ftruncate(fd, file_size) == 0))
        map = mmap(nullptr, file_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        ::close(fd);
        return false;
    }
    word_ = static_cast<std::uint32_t*>(map);
    fd_ = fd;
    if (marked())
        return true;
    close();
    return false;
}

void ProcessTurn::close() noexcept
{
    if (word_)
        munmap(word_, file_size);
    word_ = nullptr;
    if (fd_ >= 0)
        ::close(fd_);  // which drops the mark
    fd_ = -1;
    marked_for_ = 0;
}

bool ProcessTurn::marked() noexcept
{
    if (marked_for_ == self)
        return true;
    const struct flock byte = marker(F_RDLCK, self);
    if (fcntl(fd_, F_SETLK, &byte) != 0)
        return false;
    marked_for_ = self;  // a child of fork, which has no lock of its parent's, marks itself anew
    return true;
}

bool ProcessTurn::take(long bound_ns) noexcept
{
    if (!marked())
        return false;  // a hold that others could not tell from a gone one
    std::atomic_ref<std::uint32_t> word(*word_);
    std::uint32_t seen = 0;
    if (word.compare_exchange_strong(seen, self, std::memory_order_acquire))
        return true;
    // Taken after a wait, the turn is held as waited for: others may be
    // asleep for it too, and the hand-on wakes one of them.
    const std::uint32_t mine = self | waiting;
    const timespec until = deadline::from_now(bound_ns);
    for (;;) {
        seen = 0;
        if (word.compare_exchange_strong(seen, mine, std::memory_order_acquire))
            return true;
        if (!(seen & waiting) && !word.compare_exchange_strong(seen, seen | waiting, std::memory_order_relaxed))
            continue;
        seen |= waiting;
        timespec wake = deadline::from_now(liveness_check_ns);
        if (earlier(until, wake))
            wake = until;
        const bool slept_out = futex(word_, FUTEX_WAIT_BITSET, seen, &wake) != 0 && errno == ETIMEDOUT;
        if (slept_out && gone(fd_, seen & holder_mask) &&
            word.compare_exchange_strong(seen, mine, std::memory_order_acquire))
            return true;
        if (deadline::passed(until))
            return false;
    }
}

void ProcessTurn::hand_on() noexcept
{
    std::atomic_ref<std::uint32_t> word(*word_);
    std::uint32_t held = word.load(std::memory_order_relaxed);
    // Only this process's own hold is handed on: one taken over from it
    // is the taker's.
    while ((held & holder_mask) == self && !word.compare_exchange_weak(held, 0, std::memory_order_release)) {
    }
    if ((held & holder_mask) == self && (held & waiting))
        futex(word_, FUTEX_WAKE, 1, nullptr);
}

std::uint32_t ProcessTurn::holder() const noexcept
{
    return std::atomic_ref<std::uint32_t>(*word_).load(std::memory_order_relaxed) & holder_mask;
}

}  // namespace tovel::hw
