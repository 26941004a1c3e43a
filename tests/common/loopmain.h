/*
 * Expands to a whole main(): the dispatcher choice is fixed at build time, then the application,
 * the test object and QTest::qExec follow in that order, so every test in the object runs on the
 * chosen loop.
 */
#pragma once

// main() of a test that runs on Qt's own event dispatcher, or, built with
// SARVIK_TEST_EPOLL, on the headless agent's epoll dispatcher installed the way the
// program installs it: before the application object.

#include <QCoreApplication>
#include <QTest>

#ifdef SARVIK_TEST_EPOLL
#include "core/linux/epolleventdispatcher.h"
#endif

#ifdef SARVIK_TEST_EPOLL
// If the epoll dispatcher is not valid, the return leaves the enclosing main() with 1 before any
// test runs, so this macro only works inside a function returning int.
#define SARVIK_INSTALL_TEST_LOOP()                                                                 \
    do {                                                                                           \
        auto* dispatcher = new EpollEventDispatcher;                                               \
        if (!dispatcher->isValid())                                                                \
            return 1;                                                                              \
        QCoreApplication::setEventDispatcher(dispatcher);                                          \
    } while (false)
#else
// The empty do-while keeps the call one statement that needs its semicolon; Qt then makes its
// default dispatcher with the application.
#define SARVIK_INSTALL_TEST_LOOP()                                                                 \
    do {                                                                                           \
    } while (false)
#endif

// The test object is built after the application exists; qExec's result becomes the exit code,
// non-zero when a test failed.
#define SARVIK_TEST_MAIN_ON_LOOP(TestObject)                                                       \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        SARVIK_INSTALL_TEST_LOOP();                                                                \
        QCoreApplication app(argc, argv);                                                          \
        TestObject test;                                                                           \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
