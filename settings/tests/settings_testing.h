// What the settings tests share: one QApplication for the whole test program (the theme watcher
// and the announcement label outlive a single test).
#pragma once

#include <QApplication>

#include "desktop_testing.h"

namespace kelvane::test {

const bool kSettingsApplication = addApplicationEnvironment<QApplication>("kelvane-settings-test");

}  // namespace kelvane::test
