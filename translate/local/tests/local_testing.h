// What the adapter and pipeline tests share: a local translator over the test kernel in virtual
// time, and model folders of the test kernel written for a case.
#pragma once

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "desktop_testing.h"
#include "kernel_testing.h"
#include "local_kernel.h"
#include "local_translator.h"

namespace kelvane {

inline void PrintTo(const LocalTranslatorError& error, std::ostream* os) { *os << error.description().toStdString(); }

namespace test {

class TestKernelFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    programHome();
    before = kernelStats();
    translator =
        std::make_unique<LocalTranslator>([] { return &testKernel(); }, [] { return QStringLiteral("翻译内核不可用"); },
                                          clock, clock, dir.filePath(QStringLiteral("proc")));
    kernel = std::make_unique<KVLocalKernel>(*translator, testKernel());
  }

  void TearDown() override {
    kernel.reset();
    translator.reset();
    // Every model loaded has been freed, and every output the kernel handed out given back.
    const kvt_test_stats_record after = kernelStats();
    EXPECT_EQ(after.loads - before.loads, after.frees - before.frees);
    EXPECT_EQ(after.live_outputs, before.live_outputs);
  }

  // A model folder of the test kernel for `direction` with its dictionary lines.
  QString folder(const QString& direction, const QStringList& dictionary) {
    return writeModelFolder(dir.filePath(direction), direction, dictionary);
  }

  template <class F>
  auto onQueue(F job) {
    return translator->queue().sync(std::move(job));
  }

  QTemporaryDir dir;
  VirtualClock clock{WallTime{} + std::chrono::hours(1000)};
  kvt_test_stats_record before{};
  std::unique_ptr<LocalTranslator> translator;
  std::unique_ptr<KVLocalKernel> kernel;
};

}  // namespace test
}  // namespace kelvane
