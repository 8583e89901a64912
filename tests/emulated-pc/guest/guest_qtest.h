// QTEST_MAIN for a Qt Widgets test that runs inside the emulated PC, and
// only there (see emulated_pc.h).
#pragma once

#include <QApplication>
#include <QTest>

#include <cstdio>

#include "emulated_pc.h"

// Defines main() for one test class. The kernel command line is checked before QApplication and
// the test object exist, so elsewhere the program exits with 2 and no test slot runs. TestObject
// must be default-constructible. Otherwise the exit code is that of qExec, nonzero when a test
// fails.
#define TOVEL_GUEST_QTEST_MAIN(TestObject)                                          \
    int main(int argc, char** argv)                                                 \
    {                                                                               \
        if (!tovel::test::inside_the_emulated_pc()) {                               \
            std::fprintf(stderr, "%s: runs only inside the emulated PC\n", argv[0]); \
            return 2;                                                               \
        }                                                                           \
        QApplication app(argc, argv);                                               \
        TestObject test;                                                            \
        return QTest::qExec(&test, argc, argv);                                     \
    }
