// The window's fonts. The families it was drawn with are asked for first;
// where they are not installed the closest installed sans serif stands in.
// Sizes are given in pixels at the window's own 96 pixels an inch, so that
// text keeps its place in the fixed label boxes whatever the screen's DPI.
#pragma once

#include <QFont>

namespace morvane {

// "Lucida Sans" 27.75 pt italic; else DejaVu Sans Oblique, like Lucida Sans
// a humanist sans with a large x-height.
QFont title_font();

// "MS Sans Serif" 12 pt; else Liberation Sans, which has Arial's widths and
// so keeps the narrow set of the original; else DejaVu Sans.
QFont label_font();

}  // namespace morvane
