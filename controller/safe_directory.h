// The directories where Morvane and morvane-release keep their locks and the
// record of the port driven. A directory that another user could write,
// replace or point elsewhere would let that user disable the locks or change
// what the release frees, so each is checked before it is trusted.
#pragma once

#include <string>
#include <sys/types.h>

namespace morvane {

struct Place {
    std::string path;     // the directory; empty when none is usable
    std::string problem;  // why a directory there is not trusted; empty when it is
};

// What is wrong with directory `path` for this process, or nothing: it must
// be a directory itself (no symbolic link), owned by `owner`, with none of
// the mode bits `open_bits` set (0022: written by nobody else; 0077: not
// even read).
std::string directory_problem(const std::string& path, uid_t owner, mode_t open_bits);

// The runtime directory of this user: $XDG_RUNTIME_DIR, written by nobody
// else, else the private ${TMPDIR:-/tmp}/morvane-UID (mode 0700).
Place runtime_directory();

}  // namespace morvane
