// What the kernel tests share: loaders over candidate lists of their own, the test kernel's builds
// and counts, and model folders written for a case.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <iostream>
#include <memory>

#include "kernel_library.h"
#include "locations.h"
#include "test_plugin/kvt_test_stats.h"

namespace kelvane {

// The one door to a loader over another candidate list than the program's.
struct KVTranslatorLoaderTesting {
  static std::unique_ptr<KVTranslatorLoader> make(QStringList candidates) {
    return std::unique_ptr<KVTranslatorLoader>(new KVTranslatorLoader(std::move(candidates)));
  }
};

namespace test {

// The path of a build of the test kernel: "KELVANE_TEST_TRANSLATOR", "…_ABI2", "…_NOBLOCKS", "…_NULLINFO".
inline QString kernelBuild(const char* name) { return QString::fromUtf8(location(name)); }

// The test kernel, opened through a loader of the tests' own, once per test program.
inline const KVTranslatorLibrary& testKernel() {
  static std::unique_ptr<KVTranslatorLoader> loader =
      KVTranslatorLoaderTesting::make({kernelBuild("KELVANE_TEST_TRANSLATOR")});
  const KVTranslatorLibrary* library = loader->library();
  if (library == nullptr) {
    ADD_FAILURE() << "the test kernel did not load: " << loader->failureText().toStdString();
    std::abort();
  }
  return *library;
}

// The test kernel's counts.
inline kvt_test_stats_record kernelStats() {
  auto* stats = reinterpret_cast<kvt_test_stats_t*>(::dlsym(testKernel().handle, "kvt_test_stats"));
  kvt_test_stats_record record{};
  if (stats != nullptr) stats(&record);
  return record;
}

// The category "translate" lines of a log text without their time stamps, one a line; shown in the
// test's output too.
inline QString translateLines(const QString& log) {
  QStringList lines;
  for (const QString& line : log.split(QLatin1Char('\n')))
    if (line.contains(QStringLiteral("[translate]"))) lines << line.mid(line.indexOf(QLatin1Char('[')));
  std::cout << lines.join(QLatin1Char('\n')).toStdString() << std::endl;
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Writes a model folder of the test kernel: the model file (the magic line, the direction and
// `lines`) and vocab.spm.
inline QString writeModelFolder(const QString& folder, const QString& direction, const QStringList& lines) {
  QDir().mkpath(folder);
  QFile model(folder + QStringLiteral("/model.intgemm.alphas.bin"));
  if (!model.open(QIODevice::WriteOnly)) ADD_FAILURE() << "cannot write " << folder.toStdString();
  model.write(QStringLiteral("kelvane-test-model 1\ndirection %1\n").arg(direction).toUtf8());
  for (const QString& line : lines) model.write((line + QLatin1Char('\n')).toUtf8());
  QFile vocab(folder + QStringLiteral("/vocab.spm"));
  if (!vocab.open(QIODevice::WriteOnly)) ADD_FAILURE() << "cannot write " << folder.toStdString();
  vocab.write("vocabulary\n");
  return folder;
}

}  // namespace test
}  // namespace kelvane
