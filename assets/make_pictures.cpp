// make_pictures DIR: writes background.png and icon.png into DIR.
// The committed pictures in assets/ are its output; `cmake --build build
// --target regenerate_pictures` remakes them in place.
#include <QDir>
#include <QImage>
#include <QString>

#include <cstdio>
#include <exception>

#include "pictures.h"

namespace {

bool save(const QImage& image, const QDir& dir, const char* name)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    if (image.save(path, "PNG"))
        return true;
    std::fprintf(stderr, "make_pictures: cannot write %s\n", qPrintable(path));
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_pictures DIR\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.exists()) {
        std::fprintf(stderr, "make_pictures: no directory %s\n", argv[1]);
        return 1;
    }
    try {
        const bool ok = save(morvane::assets::make_background(), dir, "background.png") &&
                        save(morvane::assets::make_icon(), dir, "icon.png");
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_pictures: %s\n", e.what());
        return 1;
    }
}
