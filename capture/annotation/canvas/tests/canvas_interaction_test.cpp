#include <gtest/gtest.h>
#include <QApplication>
#include "desktop_testing.h"
const bool kApplication = kelvane::test::addApplicationEnvironment<QApplication>("kelvane-canvas-test");
TEST(Placeholder, Builds) {}
