// A file replaced whole: written to PATH.new beside it and renamed over
// PATH, so that a reader sees the old text or the new one, never a part.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace morvane {

// Replaces the file at `path` by `text`, mode `mode` whatever the umask.
// `durable`: flushed to the disk before the rename, and the directory after
// it, so that a power cut at any instant leaves the old file or the new
// one. Returns 0, or the errno of what failed (PATH.new is then gone).
int replace_file(const std::string& path, std::string_view text, mode_t mode, bool durable);

// The directory that holds `path`: "." for a bare name.
std::string directory_of(const std::string& path);

}  // namespace morvane
