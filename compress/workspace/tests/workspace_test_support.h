// What the workspace's tests share: one application object, a temporary home for preferences and
// history, a model on virtual time, corpus copies in a folder, and waiting for a model to go idle.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

#include "../../tests/qt_test_files.h"
#include "desktop_testing.h"
#include "workspace_model.h"

namespace kelvane::test {

inline QCoreApplication& workspaceApp() {
  static int argc = 1;
  static char arg0[] = "workspace_test";
  static char* argv[] = {arg0, nullptr};
  static QCoreApplication instance(argc, argv);
  return instance;
}

// A model in a temporary home whose timers run on a virtual clock.
class WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    workspaceApp();
    home.apply();
    ASSERT_TRUE(files.isValid());
  }
  void TearDown() override {
    if (model) waitIdle();
    model.reset();
  }

  std::unique_ptr<WorkspaceViewModel>& makeModel(KVWorkspaceEngine engine = KVWorkspaceEngine::live()) {
    KVWorkspaceEnvironment env;
    env.scheduler = &clock;
    env.engine = std::move(engine);
    env.writeSteps = writeSteps;
    model = std::make_unique<WorkspaceViewModel>(KVDirectorySettingsStore::live(), nullptr, nullptr, env);
    return model;
  }

  // Until no run is in progress and nothing is queued or compressing.
  bool waitIdle(int timeoutMs = 60000) {
    return waitUntil(
        [this] {
          if (model->isRunning()) return false;
          for (const KVFileTask* t : model->tasks())
            if (t->status() == KVTaskStatus::queued || t->status() == KVTaskStatus::compressing) return false;
          return true;
        },
        timeoutMs);
  }

  // Copies a corpus file into the test's folder (under `folder`, as `name` when given).
  QUrl copyCorpus(const QString& relative, const QString& name = {}, const QString& folder = {}) {
    const QString target = files.path() + (folder.isEmpty() ? QString() : QLatin1Char('/') + folder) +
                           QLatin1Char('/') + (name.isEmpty() ? QFileInfo(relative).fileName() : name);
    writeFile(target, corpusFile(relative));
    return QUrl::fromLocalFile(target);
  }
  // A HEIC image made by libheif's own encoder from a corpus picture, at `relative`.
  QUrl makeHeic(const QString& relative) {
    const QString target = at(relative);
    QDir().mkpath(QFileInfo(target).path());
    QProcess enc;
    enc.start(QStringLiteral("heif-enc"),
              {QStringLiteral("-q"), QStringLiteral("90"), corpusPath(QStringLiteral("screenshot/2zinnias-i.png")),
               QStringLiteral("-o"), target});
    EXPECT_TRUE(enc.waitForFinished(30000) && enc.exitCode() == 0) << enc.readAllStandardError().toStdString();
    return QUrl::fromLocalFile(target);
  }
  QString at(const QString& relative) const { return files.path() + QLatin1Char('/') + relative; }

  // The task of a source file name.
  KVFileTask* taskNamed(const QString& fileName) const {
    for (KVFileTask* t : model->tasks())
      if (QFileInfo(t->sourceURL.toLocalFile()).fileName() == fileName) return t;
    return nullptr;
  }

  TemporaryHome home;
  QTemporaryDir files;
  VirtualClock clock{WallTime{}};
  KVWriteSteps writeSteps = KVWriteSteps::live();
  std::unique_ptr<WorkspaceViewModel> model;
};

}  // namespace kelvane::test
