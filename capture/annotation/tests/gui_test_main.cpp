// The annotation tests' application object: fonts, pixmaps and cursors need a GUI application; the
// preferences the tests write go to a home of their own, apart from other test processes.
#include <QGuiApplication>

#include "desktop_testing.h"

// For every test of the program: this file has none of its own.
const bool kApplication = kelvane::test::addApplicationEnvironment<QGuiApplication>(
    "kelvane-annotation-test", [] { kelvane::test::programHome().apply(); }, nullptr);
