// What the workspace views' tests share: the UI kit's application object, a temporary home for
// preferences and history, and a workspace model on a virtual clock whose engine can be held, so
// that a recompression stays in progress while a test looks at it.
#pragma once

#include <gtest/gtest.h>

#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "../../../ui/tests/ui_testing.h"
#include "clock.h"
#include "workspace_model.h"

namespace kelvane::test {

class ViewsTest : public ::testing::Test {
 protected:
  void SetUp() override { home.apply(); }
  void TearDown() override {
    hold = false;
    if (model) waitUntil([this] { return !model->isRunning(); }, 60000);
    model.reset();
  }

  WorkspaceViewModel& makeModel() {
    KVWorkspaceEnvironment env;
    env.scheduler = &clock;
    env.engine = KVWorkspaceEngine::live();
    const auto compress = env.engine.compress;
    env.engine.compress = [this, compress](const QByteArray& data, const KVCompressOptions& options) {
      while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return compress(data, options);
    };
    model = std::make_unique<WorkspaceViewModel>(KVDirectorySettingsStore::live(), nullptr, nullptr, env);
    return *model;
  }

  // A small real picture in the home, dropped on the workspace and compressed.
  void addCompressedPicture() {
    const QString path = home.at(QStringLiteral("pictures/small.png"));
    QDir().mkpath(QFileInfo(path).path());
    QImage image(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x * 4, y * 5, (x * y) % 256));
    ASSERT_TRUE(image.save(path));
    model->add({QUrl::fromLocalFile(path)});
    ASSERT_TRUE(waitUntil([this] {
      return !model->isRunning() && !model->tasks().empty() && model->tasks()[0]->status() == KVTaskStatus::done;
    }));
  }

  TemporaryHome home;
  VirtualClock clock{std::chrono::system_clock::now()};
  std::unique_ptr<WorkspaceViewModel> model;
  std::atomic<bool> hold{false};
};

}  // namespace kelvane::test
