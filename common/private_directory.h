// A directory of the user's own in the shared temporary directory, for what
// a program keeps per user where there is no $XDG_RUNTIME_DIR:
// ${TMPDIR:-/tmp}/NAME-UID ($TMPDIR only when it is an absolute path), made
// with mode 0700 when missing. The temporary directory is shared, so the
// directory is used only when it is a real one (not a symlink), owned by
// this user and closed to everyone else: another user who could plant or
// open it could read, replace or block what is kept there.
//
// Without the heap, and errno left as it was: the simulated library looks
// for its machine file wherever its first call comes from, a signal
// handler included.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace tovel {

enum class PrivateDirectory {
    usable,
    name_too_long,
    cannot_create,    // mkdir failed (error: its errno)
    cannot_look,      // lstat failed (error: its errno)
    not_a_directory,  // a file, a symlink, ...
    not_ours,
    open_to_others,   // any of mode 0077 set
};

namespace private_directory_detail {

// Appends `text` to the string of `length` chars in `out`; false when it
// does not fit.
inline bool append(char* out, std::size_t size, std::size_t& length, const char* text) noexcept
{
    for (; *text; ++text) {
        if (length + 1 >= size)
            return false;
        out[length++] = *text;
    }
    out[length] = '\0';
    return true;
}

inline PrivateDirectory made_and_checked(const char* dir, uid_t uid, int& error) noexcept
{
    if (mkdir(dir, 0700) != 0 && errno != EEXIST) {
        error = errno;
        return PrivateDirectory::cannot_create;
    }
    struct stat st {};
    if (lstat(dir, &st) != 0) {
        error = errno;
        return PrivateDirectory::cannot_look;
    }
    if (!S_ISDIR(st.st_mode))
        return PrivateDirectory::not_a_directory;
    if (st.st_uid != uid)
        return PrivateDirectory::not_ours;
    if ((st.st_mode & 0077) != 0)
        return PrivateDirectory::open_to_others;
    return PrivateDirectory::usable;
}

}  // namespace private_directory_detail

// Puts the directory's name for `name` into `dir` (`size` bytes), makes it
// if missing and says whether it may be used; `error` is set for
// cannot_create and cannot_look.
inline PrivateDirectory private_directory(const char* name, char* dir, std::size_t size, int& error) noexcept
{
    using private_directory_detail::append;
    const uid_t uid = getuid();
    char uid_text[24];
    char* uid_start = uid_text + sizeof uid_text - 1;
    *uid_start = '\0';
    auto n = static_cast<unsigned long>(uid);
    do {
        *--uid_start = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);

    const char* tmp = std::getenv("TMPDIR");
    std::size_t length = 0;
    if (size > 0)
        dir[0] = '\0';
    if (!append(dir, size, length, tmp && tmp[0] == '/' ? tmp : "/tmp") || !append(dir, size, length, "/") ||
        !append(dir, size, length, name) || !append(dir, size, length, "-") || !append(dir, size, length, uid_start))
        return PrivateDirectory::name_too_long;
    const int saved_errno = errno;
    const PrivateDirectory verdict = private_directory_detail::made_and_checked(dir, uid, error);
    errno = saved_errno;
    return verdict;
}

}  // namespace tovel
