/*
 * Picks the directory for locks and records, and puts into words why one is refused.
 * runtime_directory() takes an absolute XDG_RUNTIME_DIR that passes directory_problem(), and turns
 * to the private temporary directory only when the variable is unset or not absolute.
 */
#include "safe_directory.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "private_directory.h"

namespace morvane {

std::string directory_problem(const std::string& path, uid_t owner, mode_t open_bits)
{
    // lstat, not stat: stat would follow a link and the next test could not see it.
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return path + ": " + std::strerror(errno);
    if (S_ISLNK(st.st_mode))
        return path + " is a symbolic link";
    if (!S_ISDIR(st.st_mode))
        return path + " is not a directory";
    if (st.st_uid != owner)
        return path + " belongs to user " + std::to_string(st.st_uid) + ", not " + std::to_string(owner);
    // With open_bits 0022, mode 0775 leaves 0020 and is refused, while 0755 leaves 0 and passes.
    if ((st.st_mode & open_bits) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return path + " is open to others (mode " + mode + ")";
    }
    return {};
}

namespace {

// The private ${TMPDIR:-/tmp}/morvane-UID, made when missing.
Place private_tmp_directory()
{
    char dir[PATH_MAX];
    int error = 0;
    const tovel::PrivateDirectory verdict = tovel::private_directory("morvane", dir, sizeof dir, error);
    switch (verdict) {
    case tovel::PrivateDirectory::usable:
        return {dir, {}};
    case tovel::PrivateDirectory::name_too_long:
        return {{}, "the temporary directory's name is too long"};
    case tovel::PrivateDirectory::cannot_create:
        return {{}, std::string(dir) + " cannot be made: " + std::strerror(error)};
    // The verdict alone does not say what is wrong, and the directory may have changed by this
    // second look, hence the fallback text.
    default:
        // Checked again for the reason's words.
        const std::string why = directory_problem(dir, getuid(), 0077);
        return {{}, why.empty() ? std::string(dir) + " changed while it was checked" : why};
    }
}

}  // namespace

Place runtime_directory()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/')
        return private_tmp_directory();
    // A directory that is set but fails the check is reported, not replaced by the temporary one.
    const std::string problem = directory_problem(runtime, getuid(), 0022);
    return problem.empty() ? Place{runtime, {}} : Place{{}, problem};
}

}  // namespace morvane
