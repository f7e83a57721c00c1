// Test-wide set-up that belongs to one test file. A test program joins the test files of a folder,
// and CTest runs each case in a process of its own; an environment that a file registers (its
// application object, a private bus, a home) is set up only when a case of that file runs, so
// that the files of one program keep the set-ups they were written for.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace kelvane::test {

// Whether a case defined in `file` (a source file as the compiler was given it) runs here.
inline bool casesOfFileRun(const char* file) {
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const ::testing::TestInfo& info = *suite.GetTestInfo(t);
      if (info.should_run() && std::strcmp(info.file(), file) == 0) return true;
    }
  }
  return false;
}

struct FileVariable {
  const char* file;
  const char* name;
  const char* value;
};
inline std::vector<FileVariable>& fileVariables() {
  static std::vector<FileVariable> variables;
  return variables;
}

// Puts the variables of the files whose cases run into the process environment, once, before the
// first environment is set up (an application object reads some of them when it is made).
inline void applyFileVariables() {
  static bool applied = false;
  if (applied) return;
  applied = true;
  for (const FileVariable& v : fileVariables())
    if (casesOfFileRun(v.file)) ::setenv(v.name, v.value, 1);
}

// Registers `environment` (taking it) for the cases of `file`, or for every case when `file` is
// null (a program-wide set-up, such as a folder's shared main file); use KELVANE_FILE_ENVIRONMENT.
inline bool addFileEnvironment(::testing::Environment* environment, const char* file) {
  // In a unity build the compiler is given a group of files, whose name no case carries: the set-up
  // would never run. Programs whose files register set-ups compile file by file
  // (cmake/KelvaneTest.cmake); one that slipped through stops here instead of testing without it.
  if (file != nullptr && std::strstr(file, "/Unity/unity_") != nullptr) {
    std::fprintf(stderr, "%s registers a test set-up but was compiled in a unity group\n", file);
    std::abort();
  }
  class OfFile : public ::testing::Environment {
   public:
    OfFile(::testing::Environment* inner, const char* file) : inner_(inner), file_(file) {}
    void SetUp() override {
      applyFileVariables();
      active_ = file_ == nullptr || casesOfFileRun(file_);
      if (active_) inner_->SetUp();
    }
    void TearDown() override {
      if (active_) inner_->TearDown();
    }

   private:
    std::unique_ptr<::testing::Environment> inner_;
    const char* file_;
    bool active_ = false;
  };
  ::testing::AddGlobalTestEnvironment(new OfFile(environment, file));
  return true;
}

// Sets the process variable `name` to `value` for the cases of `file`, before any environment is set
// up; use KELVANE_FILE_VARIABLE.
inline bool setFileVariable(const char* name, const char* value, const char* file) {
  fileVariables().push_back({file, name, value});
  return addFileEnvironment(new ::testing::Environment, file);
}

}  // namespace kelvane::test

// Registers an environment for the cases of the file being compiled (a header's registration
// counts for each file that includes it). Use at namespace scope, without `inline`:
//   const bool kBus = KELVANE_FILE_ENVIRONMENT(new PrivateBusEnvironment);
#define KELVANE_FILE_ENVIRONMENT(environment) ::kelvane::test::addFileEnvironment((environment), __BASE_FILE__)
// Sets a process variable for the cases of the file being compiled, before its application object
// is made. Use at namespace scope: const bool kNoGL = KELVANE_FILE_VARIABLE("QT_XCB_GL_INTEGRATION", "none");
#define KELVANE_FILE_VARIABLE(name, value) ::kelvane::test::setFileVariable((name), (value), __BASE_FILE__)
