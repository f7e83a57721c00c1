// The toolbar tests' application object: widgets need a QApplication.
#include <QApplication>

#include "desktop_testing.h"

const bool kApplication = kelvane::test::addApplicationEnvironment<QApplication>("kelvane-toolbar-test");
