// Finding, creating and mapping the machine file.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "layout.h"
#include "power_on.h"
#include "tovelsim/machine.h"

namespace tovel::sim {
namespace {

[[noreturn]] void fail(const std::string& path, const std::string& what)
{
    throw MachineError(path + ": " + what);
}

std::string errno_text()
{
    return std::strerror(errno);
}

// A directory of the user's own for the machine file when there is no
// $XDG_RUNTIME_DIR. The temporary directory is shared, so it must be ours,
// private and real.
std::string private_directory()
{
    const uid_t uid = getuid();
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/tovel-" + std::to_string(uid);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        fail(dir, "cannot create directory: " + errno_text());
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0)
        fail(dir, errno_text());
    if (!S_ISDIR(st.st_mode))
        fail(dir, "not a directory (a symlink?); refusing to use it");
    if (st.st_uid != uid)
        fail(dir, "owned by another user; refusing to use it");
    if ((st.st_mode & 077) != 0)
        fail(dir, "open to other users; refusing to use it (chmod 700 it)");
    return dir;
}

// The first process to open an empty file builds the machine in it; the
// flock keeps a second process from seeing it half built.
class FileLock {
public:
    explicit FileLock(int fd) : fd_(fd) { flock(fd_, LOCK_EX); }
    ~FileLock() { flock(fd_, LOCK_UN); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

void check_header(const std::string& path, const Layout& m, off_t file_size)
{
    if (std::memcmp(m.magic, layout_magic, sizeof layout_magic) != 0)
        fail(path, "not a simulated PC machine file (remove it to start afresh)");
    if (m.version != layout_version)
        fail(path, "machine file of layout version " + std::to_string(m.version) + ", this build uses " +
                       std::to_string(layout_version) + " (remove it to start afresh)");
    if (m.size != sizeof(Layout) || file_size != static_cast<off_t>(sizeof(Layout)))
        fail(path, "damaged machine file: wrong size (remove it to start afresh)");
}

}  // namespace

std::string Machine::default_path()
{
    if (const char* named = std::getenv("TOVEL_SIM_MACHINE"); named && *named)
        return named;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        return std::string(runtime) + "/tovel-sim.machine";
    return private_directory() + "/machine";
}

Machine Machine::open(const std::string& path)
{
    // Never through a symlink: a planted one must not make us write elsewhere.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        fail(path, "cannot open machine file: " + errno_text());

    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    FileLock file_lock(fd);

    struct stat st {};
    if (fstat(fd, &st) != 0)
        fail(path, errno_text());
    if (!S_ISREG(st.st_mode))
        fail(path, "not a regular file");
    const bool fresh = st.st_size == 0;
    if (!fresh && st.st_size < static_cast<off_t>(offsetof(Layout, lock)))
        fail(path, "not a simulated PC machine file (remove it to start afresh)");
    if (fresh && ftruncate(fd, sizeof(Layout)) != 0)
        fail(path, "cannot size machine file: " + errno_text());

    const std::size_t mapped = fresh ? sizeof(Layout) : static_cast<std::size_t>(st.st_size);
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
        fail(path, "cannot map machine file: " + errno_text());
    auto* m = static_cast<Layout*>(p);
    try {
        if (fresh)
            power_on(*m, BiosAddresses{});
        else
            check_header(path, *m, st.st_size);
    } catch (...) {
        munmap(p, mapped);
        throw;
    }
    return Machine(path, m);
}

Machine::Machine(Machine&& other) noexcept : path_(std::move(other.path_)), m_(other.m_)
{
    other.m_ = nullptr;
}

Machine::~Machine()
{
    if (m_)
        munmap(m_, sizeof(Layout));
}

}  // namespace tovel::sim
