// A desktop program's QApplication, made only where there is a display to
// show its window on. Without one Qt would abort (status 134) with advice
// about reinstalling; a user needs to hear instead that there is no display
// and how to run without one.
#pragma once

#include <QApplication>
#include <memory>

namespace gui_main {

inline constexpr int no_display_status = 3;

// The application, or the program ends with no_display_status after one
// line on standard error when no display is there: neither DISPLAY nor
// WAYLAND_DISPLAY is set and no platform was chosen (-platform NAME or
// QT_QPA_PLATFORM), or the platform plugin could not connect. Qt's own
// messages while the application is made are passed on once it stands.
std::unique_ptr<QApplication> open_application(int& argc, char** argv, const char* program);

}  // namespace gui_main
