#include "machine_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "power_on.h"
#include "private_directory.h"

namespace tovel::sim {
namespace {

// Removing the file is the way out; programs that still have the old one
// mapped go on using it until they are restarted.
constexpr char start_afresh[] = " (remove it, and restart the programs using it, to start afresh)";

LineBuffer& failed(LineBuffer& why, const char* path, std::string_view reason)
{
    return why.escaped(path).text(": ").text(reason);
}

LineBuffer& failed(LineBuffer& why, const char* path, std::string_view reason, int error)
{
    const char* text = strerrordesc_np(error);
    return failed(why, path, reason).text(": ").text(text ? text : "unknown error");
}

// Joins `parts` into `out`; false when it does not fit.
bool join(char* out, std::size_t size, std::initializer_list<std::string_view> parts)
{
    std::size_t length = 0;
    for (std::string_view part : parts) {
        if (length + part.size() >= size)
            return false;
        std::memcpy(out + length, part.data(), part.size());
        length += part.size();
    }
    out[length] = '\0';
    return true;
}

// The directory of the user's own for the machine file when there is no
// $XDG_RUNTIME_DIR (private_directory.h), or the reason in `why`.
bool private_directory(char* dir, std::size_t size, LineBuffer& why)
{
    int error = 0;
    switch (tovel::private_directory("tovel", dir, size, error)) {
    case PrivateDirectory::usable: return true;
    case PrivateDirectory::name_too_long: why.text("the temporary directory's name is too long"); break;
    case PrivateDirectory::cannot_create: failed(why, dir, "cannot create directory", error); break;
    case PrivateDirectory::cannot_look: failed(why, dir, "cannot look at directory", error); break;
    case PrivateDirectory::not_a_directory: failed(why, dir, "not a directory (a symlink?); refusing to use it"); break;
    case PrivateDirectory::not_ours: failed(why, dir, "owned by another user; refusing to use it"); break;
    case PrivateDirectory::open_to_others:
        failed(why, dir, "open to other users; refusing to use it (chmod 700 it)");
        break;
    }
    return false;
}

struct Header {
    char magic[8];
    std::uint32_t version;
    std::uint32_t size;
};
static_assert(offsetof(Layout, version) == offsetof(Header, version) && offsetof(Layout, size) == 12);

// The file must be a whole machine of this layout, the user's own, and
// changeable by nobody else (another user could hang or crash the user's
// programs through it).
bool acceptable(int fd, const char* path, const struct stat& st, LineBuffer& why)
{
    if (!S_ISREG(st.st_mode)) {
        failed(why, path, "not a regular file");
        return false;
    }
    Header header{};
    if (st.st_size < static_cast<off_t>(sizeof header) || pread(fd, &header, sizeof header, 0) != sizeof header ||
        std::memcmp(header.magic, layout_magic, sizeof layout_magic) != 0) {
        failed(why, path, "not a simulated PC machine file").text(start_afresh);
        return false;
    }
    if (header.version != layout_version) {
        failed(why, path, "machine file of layout version ")
            .number(header.version)
            .text(", this build uses ")
            .number(layout_version)
            .text(start_afresh);
        return false;
    }
    if (header.size != sizeof(Layout) || st.st_size != static_cast<off_t>(sizeof(Layout))) {
        failed(why, path, "damaged machine file: wrong size").text(start_afresh);
        return false;
    }
    if (st.st_uid != geteuid()) {
        failed(why, path, "owned by another user (uid ").number(st.st_uid).text("); refusing to use it");
        return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        failed(why, path, "writable by group or others; refusing to use it (chmod go-w it)");
        return false;
    }
    return true;
}

// Every block allocated before the file is mapped: a store to a hole that
// a full file system cannot fill would raise SIGBUS. The count of blocks
// alone does not tell: blocks allocated past the end make up for a hole.
bool allocated(int fd, const char* path, const struct stat& st, LineBuffer& why)
{
    const off_t first_hole = lseek(fd, 0, SEEK_HOLE);  // the end, where the file system cannot tell
    if (static_cast<std::uint64_t>(st.st_blocks) * 512 >= static_cast<std::uint64_t>(st.st_size) &&
        (first_hole < 0 || first_hole >= st.st_size))
        return true;
    if (const int error = posix_fallocate(fd, 0, st.st_size)) {
        failed(why, path, "cannot allocate the machine file's blocks", error);
        return false;
    }
    return true;
}

// A file with no name yet in the machine file's directory, or else one
// with a temporary name (put into `temp`).
int make_temporary(const char* path, char* temp, std::size_t size)
{
    temp[0] = '\0';
    const char* slash = std::strrchr(path, '/');
    char dir[PATH_MAX];
    if (!join(dir, sizeof dir, {slash ? std::string_view(path, static_cast<std::size_t>(slash - path) + 1) : "."}))
        return -1;
    const int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    if (!join(temp, size, {path, ".XXXXXX"}))
        return -1;
    return mkostemp(temp, O_CLOEXEC);
}

// Gives the finished file its name; fails with EEXIST rather than replace
// any file that has it.
bool link_into_place(int fd, const char* temp, const char* path)
{
    if (temp[0] == '\0') {
        char self[40];
        LineBuffer(self, sizeof self).text("/proc/self/fd/").number(static_cast<unsigned>(fd));
        if (linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0)
            return true;
        return errno != ENOENT ? false : linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0;
    }
    bool linked = renameat2(AT_FDCWD, temp, AT_FDCWD, path, RENAME_NOREPLACE) == 0;
    if (!linked && (errno == EINVAL || errno == ENOSYS)) {
        linked = link(temp, path) == 0;
        const int link_errno = errno;
        unlink(temp);
        errno = link_errno;
    } else if (!linked) {
        const int rename_errno = errno;
        unlink(temp);
        errno = rename_errno;
    }
    return linked;
}

enum class Made { made, there, failed };

// A fresh machine, built whole before it gets its name: no process ever
// sees a machine half built, and a file of that name, whatever it holds,
// is never written over.
Made make_machine(const char* path, LineBuffer& why)
{
    char temp[PATH_MAX];
    const int fd = make_temporary(path, temp, sizeof temp);
    if (fd < 0) {
        failed(why, path, "cannot make a machine file", errno);
        return Made::failed;
    }
    struct Closer {
        int fd;
        char* temp;  // emptied once the name is gone
        ~Closer()
        {
            if (temp[0] != '\0')
                unlink(temp);
            close(fd);
        }
    } closer{fd, temp};

    if (const int error = posix_fallocate(fd, 0, sizeof(Layout))) {
        failed(why, path, "cannot allocate the machine file's blocks", error);
        return Made::failed;
    }
    void* p = mmap(nullptr, sizeof(Layout), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        failed(why, path, "cannot map machine file", errno);
        return Made::failed;
    }
    power_on(*static_cast<Layout*>(p), BiosAddresses{});
    munmap(p, sizeof(Layout));
    const bool linked = link_into_place(fd, temp, path);
    temp[0] = '\0';  // renamed, or removed by link_into_place
    if (linked)
        return Made::made;
    if (errno == EEXIST)
        return Made::there;  // another process was first
    failed(why, path, "cannot make a machine file", errno);
    return Made::failed;
}

}  // namespace

bool default_machine_path(char* path, std::size_t size, LineBuffer& why) noexcept
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    bool fits = true;
    if (const char* named = std::getenv("TOVEL_SIM_MACHINE"); named && *named)
        fits = join(path, size, {named});
    else if (runtime && runtime[0] == '/')
        fits = join(path, size, {runtime, "/tovel-sim.machine"});
    else if (!private_directory(path, size, why))
        return false;
    else
        fits = join(path + std::strlen(path), size - std::strlen(path), {"/machine"});
    if (!fits)
        why.text("the machine file's name is too long");
    return fits;
}

Layout* map_machine(const char* path, LineBuffer& why) noexcept
{
    const int saved_errno = errno;
    struct RestoreErrno {
        int saved;
        ~RestoreErrno() { errno = saved; }
    } restore{saved_errno};

    // A few rounds: the file may be made or removed by others meanwhile.
    for (int round = 0; round < 4; ++round) {
        // Never through a symlink: a planted one must not make us write
        // elsewhere. Non-blocking, so that a FIFO cannot hold us up.
        const int fd = ::open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0 && errno == ENOENT) {
            if (make_machine(path, why) == Made::failed)
                return nullptr;
            continue;
        }
        if (fd < 0) {
            failed(why, path, "cannot open machine file", errno);
            return nullptr;
        }
        struct Closer {
            int fd;
            ~Closer() { close(fd); }
        } closer{fd};
        struct stat st {};
        if (fstat(fd, &st) != 0) {
            failed(why, path, "cannot look at machine file", errno);
            return nullptr;
        }
        if (!acceptable(fd, path, st, why) || !allocated(fd, path, st, why))
            return nullptr;
        void* p = mmap(nullptr, sizeof(Layout), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            failed(why, path, "cannot map machine file", errno);
            return nullptr;
        }
        return static_cast<Layout*>(p);
    }
    failed(why, path, "the machine file keeps vanishing; giving up");
    return nullptr;
}

}  // namespace tovel::sim
