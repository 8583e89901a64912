// tovel-rig-bench: two rigs on the first parallel port of the simulated PC,
// for trying the repeater link without a radio.
#include <QApplication>

#include "bench_window.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    tovel::bench::BenchWindow window;
    window.show();
    return app.exec();
}
