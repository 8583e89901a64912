// make_pictures DIR: writes background.png and icon.png into DIR.
// The committed pictures in assets/ are its output; `cmake --build build
// --target regenerate_pictures` remakes them in place.
// make_pictures --icon SIZE FILE: writes the icon at SIZE x SIZE pixels (a
// multiple of 32) to FILE; the build makes the desktop's larger icons so.
#include <QDir>
#include <QImage>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "pictures.h"

namespace {

bool save(const QImage& image, const QString& path)
{
    if (image.save(path, "PNG"))
        return true;
    std::fprintf(stderr, "make_pictures: cannot write %s\n", qPrintable(path));
    return false;
}

bool save(const QImage& image, const QDir& dir, const char* name)
{
    return save(image, dir.filePath(QString::fromLatin1(name)));
}

int enlarged_icon(const char* size_text, const char* file)
{
    char* end = nullptr;
    const long size = std::strtol(size_text, &end, 10);
    QImage icon;
    try {
        if (*end != '\0' || size > 1024)
            throw std::invalid_argument(std::string("bad icon size ") + size_text);
        icon = morvane::assets::make_icon(static_cast<int>(size));
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "make_pictures: %s\n", e.what());
        return 2;
    }
    return save(icon, QString::fromLocal8Bit(file)) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--icon") == 0)
        return enlarged_icon(argv[2], argv[3]);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_pictures DIR\n       make_pictures --icon SIZE FILE\n");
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
