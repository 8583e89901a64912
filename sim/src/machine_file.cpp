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

// Removing the file is the way out; programs that still have the old one
// mapped go on using it until they are restarted.
constexpr char start_afresh[] = " (remove it, and restart the programs using it, to start afresh)";
const std::string not_a_machine = std::string("not a simulated PC machine file") + start_afresh;

bool never_built(const Layout& m)
{
    static constexpr char zeros[sizeof m.magic] = {};
    return std::memcmp(m.magic, zeros, sizeof zeros) == 0 && m.version == 0 && m.size == 0;
}

void check_header(const std::string& path, const Layout& m, off_t file_size)
{
    if (std::memcmp(m.magic, layout_magic, sizeof layout_magic) != 0)
        fail(path, not_a_machine);
    if (m.version != layout_version)
        fail(path, "machine file of layout version " + std::to_string(m.version) + ", this build uses " +
                       std::to_string(layout_version) + start_afresh);
    if (m.size != sizeof(Layout) || file_size != static_cast<off_t>(sizeof(Layout)))
        fail(path, std::string("damaged machine file: wrong size") + start_afresh);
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
    const bool empty = st.st_size == 0;
    if (!empty && st.st_size < static_cast<off_t>(offsetof(Layout, lock)))
        fail(path, not_a_machine);
    // Allocated, not just sized: a sparse file on a full tmpfs would kill the
    // process with SIGBUS at its first store instead of failing here.
    if (empty) {
        if (const int error = posix_fallocate(fd, 0, sizeof(Layout))) {
            ftruncate(fd, 0);
            fail(path, std::string("cannot make the machine file: ") + std::strerror(error));
        }
    }

    const std::size_t mapped = empty ? sizeof(Layout) : static_cast<std::size_t>(st.st_size);
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
        fail(path, "cannot map machine file: " + errno_text());
    auto* m = static_cast<Layout*>(p);
    try {
        // A machine whose maker died before it wrote the header is still
        // all zeros: build it again rather than refuse it for good.
        if (empty || (mapped == sizeof(Layout) && never_built(*m)))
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
