// Makes a QApplication of its arguments, as the desktop programs do, and
// prints what Qt left of them, one a line.
#include <QApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    for (int i = 1; i < argc; ++i)
        std::printf("%s\n", argv[i]);
    return 0;
}
