#pragma once

#include "support/PrivateDisplay.h"
#include "support/IsolatedSessionBus.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTest>

// A main for tests that need an X server of their own (and a session bus of their own):
// both must exist before the application object connects to them, and outlive the
// program's own connections, which close at exit. Tests that click with QTest's mouse
// helpers need a QApplication: with Qt Widgets linked, those helpers take qApp as one.
#define DIXO_DESKTOP_TEST_MAIN_WITH(Application, TestObject, displayOptions)                      \
    int main(int argc, char **argv)                                                              \
    {                                                                                            \
        static dixo::test::IsolatedSessionBus bus;                                               \
        if (!bus.isRunning())                                                                    \
            qFatal("no private session bus");                                                    \
        bus.makeCurrent();                                                                       \
        static dixo::test::PrivateDisplay display(displayOptions);                                \
        if (!display.isRunning())                                                                \
            qFatal("no private X server");                                                       \
        display.makeCurrent();                                                                   \
        Application app(argc, argv);                                                             \
        TestObject test;                                                                         \
        return QTest::qExec(&test, argc, argv);                                                  \
    }

#define DIXO_DESKTOP_TEST_MAIN(TestObject, displayOptions)                                        \
    DIXO_DESKTOP_TEST_MAIN_WITH(QGuiApplication, TestObject, displayOptions)
