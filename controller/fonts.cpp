/*
 * Builds the window's two fonts from a list of families in order of preference and a size in
 * points, fixed in pixels.
 */
#include "fonts.h"

#include <QStringList>
#include <cmath>

namespace morvane {
namespace {

constexpr double pixels_per_point = 96.0 / 72.0;

QFont font(const QStringList& families, double points)
{
    QFont f;
    f.setFamilies(families);
    // Pixel sizes are whole numbers, so the product is rounded: 27.75 points give 37 pixels, 12
    // give 16.
    f.setPixelSize(static_cast<int>(std::lround(points * pixels_per_point)));
    f.setWeight(QFont::Normal);
    f.setStyleHint(QFont::SansSerif);
    return f;
}

}  // namespace

QFont title_font()
{
    QFont f = font({"Lucida Sans", "DejaVu Sans"}, 27.75);
    f.setItalic(true);
    return f;
}

QFont label_font()
{
    return font({"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans", "DejaVu Sans"}, 12);
}

}  // namespace morvane
