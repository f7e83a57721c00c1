// The annotation tests' application object: fonts, pixmaps and cursors need a GUI application.
#include <QGuiApplication>

#include "desktop_testing.h"

const bool kApplication = kelvane::test::addApplicationEnvironment<QGuiApplication>("kelvane-annotation-test");
