// The standard streams as the program found them. A descriptor 0, 1 or 2
// that was closed at start would be the next one a file or a socket gets
// (one of Qt's, the display's), and the log would then write into it.
#pragma once

namespace morvane {

// Call first thing in main, before anything opens a file: /dev/null on each
// of the three that is closed.
void open_closed_standard_streams();

// Whether standard error was closed when open_closed_standard_streams() ran:
// what the log writes there goes nowhere.
bool standard_error_was_closed();

}  // namespace morvane
