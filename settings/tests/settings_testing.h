// What the settings tests share: one QApplication for the whole test program (the theme watcher
// and the announcement label outlive a single test).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

namespace kelvane::test {

class SettingsApplication : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "kelvane-settings-test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) app_ = new QApplication(argc, argv);
  }
  void TearDown() override { delete app_; }

 private:
  QApplication* app_ = nullptr;
};

inline const bool kSettingsApplication = (::testing::AddGlobalTestEnvironment(new SettingsApplication), true);

}  // namespace kelvane::test
