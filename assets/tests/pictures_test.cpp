// The window's pictures as the controller gets them (:/background.png and
// :/icon.png from morvane_assets), checked against what they must show, and
// checked to be exactly what make_pictures draws today.
#include <QImage>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

constexpr QRgb deep_blue = qRgb(0, 57, 173);
constexpr QRgb darkest_stripe = qRgb(8, 66, 181);
constexpr QRgb corner_stripe = qRgb(145, 189, 249);

constexpr QRgb cyan = qRgb(0, 255, 255);
constexpr QRgb green = qRgb(0, 128, 0);
constexpr QRgb dark_red = qRgb(128, 0, 0);
constexpr QRgb black = qRgb(0, 0, 0);

QImage load(const QString& path)
{
    QImage image(path);
    if (image.isNull())
        qFatal("cannot load %s", qPrintable(path));
    return image;
}

QSet<QRgb> colours_used(const QImage& image)
{
    QSet<QRgb> used;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            used.insert(image.pixel(x, y));
    return used;
}

// One row as runs of equal colour, left to right.
struct Run {
    int start;
    QRgb colour;
};
std::vector<Run> runs(const QImage& image, int y)
{
    std::vector<Run> result;
    for (int x = 0; x < image.width(); ++x)
        if (result.empty() || image.pixel(x, y) != result.back().colour)
            result.push_back({x, image.pixel(x, y)});
    return result;
}

bool lighter(QRgb a, QRgb b)
{
    return qRed(a) > qRed(b) && qGreen(a) > qGreen(b) && qBlue(a) > qBlue(b);
}

// The lowest pixel of the column segment that starts at (x, y) and has the
// colour of that pixel all the way down.
int segment_bottom(const QImage& image, int x, int y)
{
    const QRgb colour = image.pixel(x, y);
    while (y + 1 < image.height() && image.pixel(x, y + 1) == colour)
        ++y;
    return y;
}

// make_pictures' exit status; -1 if it did not end normally.
int make_pictures(const QStringList& arguments)
{
    QProcess make;
    make.start(QStringLiteral(MAKE_PICTURES), arguments);
    if (!make.waitForFinished() || make.exitStatus() != QProcess::NormalExit)
        return -1;
    return make.exitCode();
}

}  // namespace

class Pictures : public QObject {
    Q_OBJECT

private:
    const QImage background = load(QStringLiteral(":/background.png"));
    const QImage icon = load(QStringLiteral(":/icon.png"));

    // The first deep blue column of each row.
    int deep_blue_from(int y) const
    {
        for (int x = 0; x < background.width(); ++x)
            if (background.pixel(x, y) == deep_blue)
                return x;
        return background.width();
    }

private slots:
    void both_are_16_colour_pictures_of_their_size_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        QTest::newRow("background") << QStringLiteral(":/background.png") << QSize(640, 480);
        QTest::newRow("icon") << QStringLiteral(":/icon.png") << QSize(32, 32);
    }
    void both_are_16_colour_pictures_of_their_size()
    {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        const QImage image = load(path);
        QCOMPARE(image.size(), size);
        QCOMPARE(image.format(), QImage::Format_Indexed8);
        QVERIFY2(image.colorCount() <= 16, qPrintable(QString::number(image.colorCount())));
    }

    void background_uses_deep_blue_and_eleven_stripe_colours()
    {
        const QSet<QRgb> used = colours_used(background);
        QCOMPARE(used.size(), 12);
        QVERIFY(used.contains(deep_blue));
        QVERIFY(used.contains(darkest_stripe));
        QVERIFY(used.contains(corner_stripe));
    }

    void deep_blue_begins_at_its_column_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::newRow("top row") << 0 << 305;
        QTest::newRow("bottom row") << 479 << 77;
    }
    void deep_blue_begins_at_its_column()
    {
        QFETCH(int, row);
        QFETCH(int, column);
        QCOMPARE(deep_blue_from(row), column);
    }

    void top_row_shows_eleven_stripes_lightening_to_the_corner()
    {
        const std::vector<Run> top = runs(background, 0);
        QCOMPARE(top.size(), std::size_t(12));
        QCOMPARE(top.front().start, 0);
        QCOMPARE(top.front().colour, corner_stripe);
        QCOMPARE(top[10].colour, darkest_stripe);
        QCOMPARE(top[11].colour, deep_blue);
        for (std::size_t i = 0; i + 1 < top.size(); ++i)
            QVERIFY2(lighter(top[i].colour, top[i + 1].colour), qPrintable(QString::number(i)));
    }

    // Every row is the top row's sequence of stripes, cut off at the left
    // edge and shifted left by as much as the edge of the deep blue: the
    // stripes are parallel to it and rise from lower left to upper right.
    void stripes_are_parallel_diagonals_along_the_left_edge()
    {
        const std::vector<Run> top = runs(background, 0);
        for (int y = 1; y < background.height(); ++y) {
            const std::vector<Run> row = runs(background, y);
            const int shift = deep_blue_from(0) - deep_blue_from(y);
            QVERIFY2(shift >= deep_blue_from(0) - deep_blue_from(y - 1),
                     qPrintable(QStringLiteral("edge moves right at row %1").arg(y)));
            const std::size_t first = top.size() - row.size();
            for (std::size_t i = 0; i < row.size(); ++i) {
                const Run& expected = top[first + i];
                QCOMPARE(row[i].colour, expected.colour);
                if (i > 0)
                    QVERIFY2(qAbs(row[i].start - (expected.start - shift)) <= 1,
                             qPrintable(QStringLiteral("row %1, stripe %2").arg(y).arg(first + i)));
            }
        }
    }

    void icon_shows_cyan_sky_over_green_ground()
    {
        for (int x = 0; x < icon.width(); ++x) {
            QCOMPARE(icon.pixel(x, 0), cyan);
            QCOMPARE(icon.pixel(x, icon.height() - 1), green);
        }
        QCOMPARE(icon.pixel(0, icon.height() / 2), cyan);
        QCOMPARE(icon.pixel(icon.width() - 1, icon.height() / 2), cyan);
    }

    // The house: its roof peaks in the upper half of the middle column, it
    // reaches down to the green ground without sky in between, and dark red
    // fills a good part of the picture.
    void icon_shows_a_dark_red_house_on_the_ground()
    {
        const int middle = icon.width() / 2;
        int peak = 0;
        while (peak < icon.height() && icon.pixel(middle, peak) != dark_red)
            ++peak;
        QVERIFY2(peak < icon.height() / 2, "no roof in the upper half");
        int foot = peak;
        while (foot + 1 < icon.height() && icon.pixel(middle, foot + 1) != green) {
            ++foot;
            QVERIFY2(icon.pixel(middle, foot) != cyan, "sky below the roof");
        }
        QCOMPARE(icon.pixel(middle, foot + 1), green);
        QVERIFY2(foot - peak >= icon.height() / 3, "house too small");
        int dark_red_pixels = 0;
        for (int y = peak; y <= foot; ++y)
            for (int x = 0; x < icon.width(); ++x)
                dark_red_pixels += icon.pixel(x, y) == dark_red;
        QVERIFY2(dark_red_pixels >= icon.width() * icon.height() / 5, "house too small");
    }

    // The mast: a black vertical line standing on dark red, reaching up
    // into the sky above the roof.
    void icon_shows_a_black_mast_on_the_roof()
    {
        std::optional<int> tallest;
        for (int x = 0; x < icon.width(); ++x)
            for (int y = 0; y < icon.height(); ++y) {
                if (icon.pixel(x, y) != black || (y > 0 && icon.pixel(x, y - 1) == black))
                    continue;
                const int bottom = segment_bottom(icon, x, y);
                if (y > 0 && icon.pixel(x, y - 1) == cyan && bottom + 1 < icon.height() &&
                    icon.pixel(x, bottom + 1) == dark_red)
                    tallest = std::max(tallest.value_or(0), bottom - y + 1);
            }
        QVERIFY2(tallest.has_value(), "no black line stands on the roof");
        QVERIFY2(*tallest >= 8, qPrintable(QString::number(*tallest)));
    }

    void pictures_are_what_make_pictures_draws()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QCOMPARE(make_pictures({dir.path()}), 0);
        QCOMPARE(load(dir.filePath(QStringLiteral("background.png"))), background);
        QCOMPARE(load(dir.filePath(QStringLiteral("icon.png"))), icon);
    }

    // The desktop's larger icons: every pixel of the window icon as a square
    // block, in the icon's own 16-colour palette.
    void larger_icons_are_the_icon_in_square_blocks_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("64") << 64;
        QTest::newRow("128") << 128;
    }
    void larger_icons_are_the_icon_in_square_blocks()
    {
        QFETCH(int, size);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("icon.png"));
        QCOMPARE(make_pictures({QStringLiteral("--icon"), QString::number(size), file}), 0);
        const QImage large = load(file);
        QCOMPARE(large.size(), QSize(size, size));
        QCOMPARE(large.format(), QImage::Format_Indexed8);
        QVERIFY(large.colorCount() <= 16);
        const int factor = size / icon.width();
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                if (large.pixel(x, y) != icon.pixel(x / factor, y / factor))
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2 differs").arg(x).arg(y)));
    }

    void icon_sizes_that_are_no_multiple_of_32_are_refused()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("icon.png"));
        for (const char* size : {"48", "0", "-32", "64x", ""})
            QCOMPARE(make_pictures({QStringLiteral("--icon"), QString::fromLatin1(size), file}), 2);
        QVERIFY(!QFile::exists(file));
    }
};

QTEST_GUILESS_MAIN(Pictures)
#include "pictures_test.moc"
