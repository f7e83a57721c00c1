// The toolbar tests' application object: widgets need a QApplication.
#include <QApplication>

#include "desktop_testing.h"

// For every test of the program: this file has none of its own.
const bool kApplication = kelvane::test::addApplicationEnvironment<QApplication>("kelvane-toolbar-test", {}, nullptr);
