// The window is laid out in twips, 1/1440 inch, at 15 twips a pixel (96
// pixels an inch). Every measure of the window is a whole number of pixels;
// a measure that is not fails to compile.
#pragma once

#include <QRect>

namespace morvane {

constexpr int twips_per_pixel = 15;

consteval int twips(int t)
{
    if (t % twips_per_pixel != 0)
        throw "not a whole number of pixels";
    return t / twips_per_pixel;
}

// Left, top, width, height in twips.
consteval QRect twips_rect(int left, int top, int width, int height)
{
    return QRect(twips(left), twips(top), twips(width), twips(height));
}

}  // namespace morvane
