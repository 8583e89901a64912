// The window's background. The stripes run parallel to the edge of the deep
// blue, a straight line from column 305 of the top row to column 77 of the
// bottom row; integer arithmetic keeps every pixel exactly reproducible.
#include <cmath>

#include "pictures.h"

namespace morvane::assets {
namespace {

constexpr int width = 640;
constexpr int height = 480;
constexpr int stripes = 11;
constexpr int edge_top = 305;     // first deep blue column of the top row
constexpr int edge_bottom = 77;   // first deep blue column of the bottom row

constexpr QRgb deep_blue = qRgb(0, 57, 173);
constexpr int darkest[3] = {8, 66, 181};     // the stripe next to the deep blue
constexpr int lightest[3] = {145, 189, 249}; // the stripe in the top-left corner

// Distance from the top-left corner across the stripes, scaled so that the
// edge of the deep blue lies at edge_top * (height - 1) in every row.
constexpr long across(int x, int y)
{
    return long(height - 1) * x + long(edge_top - edge_bottom) * y;
}
constexpr long band = across(edge_top, 0);

// Stripe 0 is the lightest; the colour steps evenly to the darkest at 10.
QRgb stripe_colour(int stripe)
{
    int rgb[3];
    for (int c = 0; c < 3; ++c) {
        const double step = double(darkest[c] - lightest[c]) / (stripes - 1);
        rgb[c] = lightest[c] + static_cast<int>(std::lround(step * stripe));
    }
    return qRgb(rgb[0], rgb[1], rgb[2]);
}

}  // namespace

QImage make_background()
{
    QImage image(width, height, QImage::Format_Indexed8);
    QList<QRgb> colours;
    for (int stripe = 0; stripe < stripes; ++stripe)
        colours.append(stripe_colour(stripe));
    colours.append(deep_blue);
    const int deep_blue_index = stripes;
    image.setColorTable(colours);

    for (int y = 0; y < height; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const long d = across(x, y);
            line[x] = d >= band ? deep_blue_index : static_cast<uchar>(d * stripes / band);
        }
    }
    return image;
}

}  // namespace morvane::assets
