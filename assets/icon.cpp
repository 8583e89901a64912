// The window icon, drawn as a character map: one character a pixel.
#include <QString>

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

#include "pictures.h"

namespace morvane::assets {
namespace {

// Turns a character map into an indexed image and, on request, enlarges it by a whole factor. A
// character's position in the ink table is both its pixel value and its entry in the colour table,
// so the two can't drift apart. The sized overload builds the small icon first and then copies its
// pixel values and colour table, so a mistake in the drawing surfaces there too.
struct Ink {
    char key;
    QRgb colour;
};

constexpr std::array<Ink, 5> inks{{
    {'.', qRgb(0, 255, 255)},  // sky: cyan
    {'g', qRgb(0, 128, 0)},    // ground: green
    {'r', qRgb(128, 0, 0)},    // house: dark red
    {'k', qRgb(0, 0, 0)},      // antenna mast and door: black
    {'y', qRgb(255, 255, 0)},  // lit windows: yellow
}};

// The number of rows sets both the width and the height of the icon, so each row must have as many
// characters as there are rows.
constexpr std::array<std::string_view, 32> drawing{
    "................................",
    "....................k...........",
    ".................kkkkkkk........",
    "....................k...........",
    "..................kkkkk.........",
    "....................k...........",
    "...................kkk..........",
    "....................k...........",
    "...............rr...k...........",
    "..............rrrr..k...........",
    ".............rrrrrr.k...........",
    "............rrrrrrrrk...........",
    "...........rrrrrrrrrr...........",
    "..........rrrrrrrrrrrr..........",
    ".........rrrrrrrrrrrrrr.........",
    "........rrrrrrrrrrrrrrrr........",
    ".......rrrrrrrrrrrrrrrrrr.......",
    "......rrrrrrrrrrrrrrrrrrrr......",
    "........rrrrrrrrrrrrrrrr........",
    "........rryyyrrrrrryyyrr........",
    "........rryyyrrrrrryyyrr........",
    "........rryyyrkkkkryyyrr........",
    "........rrrrrrkkkkrrrrrr........",
    "........rrrrrrkkkkrrrrrr........",
    "........rrrrrrkkkkrrrrrr........",
    "........rrrrrrkkkkrrrrrr........",
    "........rrrrrrkkkkrrrrrr........",
    "gggggggggggggggggggggggggggggggg",
    "gggggggggggggggggggggggggggggggg",
    "gggggggggggggggggggggggggggggggg",
    "gggggggggggggggggggggggggggggggg",
    "gggggggggggggggggggggggggggggggg",
};

// A linear search from the front: 'g' gives 1, and a key listed twice would resolve to its first
// entry.
uchar ink_index(char key)
{
    for (std::size_t i = 0; i < inks.size(); ++i)
        if (inks[i].key == key)
            return static_cast<uchar>(i);
    throw std::logic_error(std::string("icon drawing uses an unknown ink '") + key + "'");
}

}  // namespace

QImage make_icon()
{
    const int size = static_cast<int>(drawing.size());
    QImage image(size, size, QImage::Format_Indexed8);
    QList<QRgb> colours;
    for (const Ink& ink : inks)
        colours.append(ink.colour);
    image.setColorTable(colours);

    for (int y = 0; y < size; ++y) {
        // Checked before the row is read, because indexing a string_view does no bounds check.
        if (drawing[y].size() != std::size_t(size))
            throw std::logic_error("icon drawing row " + std::to_string(y) + " is not " +
                                   std::to_string(size) + " pixels wide");
        uchar* line = image.scanLine(y);
        for (int x = 0; x < size; ++x)
            line[x] = ink_index(drawing[y][x]);
    }
    return image;
}

QImage make_icon(int size)
{
    const QImage icon = make_icon();
    // The sign test is needed because 0 and -32 also leave no remainder; 48 leaves 16 and is
    // refused. Past this point the factor is at least 1, so the divisions below are sound.
    if (size <= 0 || size % icon.width() != 0)
        throw std::invalid_argument("icon size " + std::to_string(size) + " is not a multiple of " +
                                    std::to_string(icon.width()));
    const int factor = size / icon.width();
    QImage image(size, size, QImage::Format_Indexed8);
    image.setColorTable(icon.colorTable());
    for (int y = 0; y < size; ++y) {
        // Integer division repeats each source row and column factor times: at size 64 the factor
        // is 2, so rows 0 and 1 read row 0, and row 63 reads row 31.
        const uchar* from = icon.constScanLine(y / factor);
        uchar* line = image.scanLine(y);
        for (int x = 0; x < size; ++x)
            line[x] = from[x / factor];
    }
    return image;
}

}  // namespace morvane::assets
