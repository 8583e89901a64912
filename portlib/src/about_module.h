// The About box lives in a companion module linked with Qt Widgets, so that
// the port library itself links no toolkit. The library loads the module from
// a path relative to its own directory (TOVEL_ABOUT_MODULE, set by the build)
// and calls this one entry, resolved by name.
#pragma once

#include <cstdint>

namespace tovel::about {

// Shows the box over the calling thread's active window and returns the
// box's result, or returns 0 at once when nothing can be shown. Never throws.
using Entry = std::int32_t (*)() noexcept;

inline constexpr char entry_name[] = "tovel_about_box";

}  // namespace tovel::about
