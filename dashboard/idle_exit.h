#pragma once

// The quiet time after which the dashboard ends (--idle-exit), in seconds:
// its range and its default, which --help and morvane-dashboard(1) state.
namespace dashboard {

inline constexpr int shortest_idle_exit_s = 1;
inline constexpr int longest_idle_exit_s = 3600;
inline constexpr int default_idle_exit_s = 60;

}  // namespace dashboard
