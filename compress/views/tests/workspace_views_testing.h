// What the workspace page's tests share: tasks in any state without running the engine, and a
// model whose tasks are real compressed pictures that a test then puts into the states it needs.
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <memory>

#include "views_testing.h"

namespace kelvane::test {

struct TaskState {
  KVTaskStatus status = KVTaskStatus::done;
  KVQualityMode mode = KVQualityMode::smart();
  std::uint64_t input = 1000;
  std::uint64_t output = 400;
  KVConcreteFormat outputFormat = KVConcreteFormat::png;
  std::optional<double> score{};
  std::optional<std::uint8_t> quality{};
  bool heicPassthrough = false;
  std::optional<QUrl> written{};
  std::optional<KVEngineError> error{};
  std::optional<QString> guardReason{};
};

// Puts `task` into `s`: its status, and for a finished task its result and applied options.
inline void apply(KVFileTask& task, const TaskState& s) {
  task.appliedOptions = KVCompressOptions{s.mode, KVOutputFormat::keep};
  if (s.status == KVTaskStatus::done) {
    KVTaskResult r;
    r.inputSize = s.input;
    r.outputSize = s.output;
    r.outputFormat = s.outputFormat;
    r.perceptualScore = s.score;
    r.qualityUsed = s.quality;
    r.outputIsHeicPassthrough = s.heicPassthrough;
    r.writtenURL = s.written;
    task.setResult(r);
  } else {
    task.setResult(std::nullopt);
  }
  task.setError(s.error);
  task.setGuardReason(s.guardReason);
  task.setStatus(s.status);
}

// A task of a file that need not exist.
inline std::unique_ptr<KVFileTask> makeTask(const QString& name, const TaskState& s, std::uint64_t size = 1000) {
  auto task = std::make_unique<KVFileTask>(QUrl::fromLocalFile(QStringLiteral("/pictures/") + name), name, size);
  apply(*task, s);
  return task;
}

// The model of a page test: `count` small pictures dropped and compressed for real.
class PageTest : public ViewsTest {
 protected:
  void addPictures(int count, const QString& prefix = QStringLiteral("p")) {
    std::vector<QUrl> urls;
    for (int i = 0; i < count; ++i) {
      const QString path = home.at(QStringLiteral("pictures/%1%2.png").arg(prefix).arg(i));
      QDir().mkpath(QFileInfo(path).path());
      QImage image(48 + i, 32, QImage::Format_RGB32);
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x * 5, y * 7 + i, (x * y) % 256));
      ASSERT_TRUE(image.save(path));
      urls.push_back(QUrl::fromLocalFile(path));
    }
    model->add(urls);
    ASSERT_TRUE(waitUntil(
        [this] {
          if (model->isRunning()) return false;
          for (KVFileTask* t : model->tasks())
            if (t->status() == KVTaskStatus::queued || t->status() == KVTaskStatus::compressing) return false;
          return true;
        },
        60000));
    settle();
  }
  // Lets the model's throttled change notification through.
  void settle() {
    clock.advance(std::chrono::milliseconds(200));
    QCoreApplication::processEvents();
  }
  // Puts the model's tasks into `states`, one each, in order.
  void setStates(const std::vector<TaskState>& states) {
    for (std::size_t i = 0; i < states.size(); ++i) apply(*model->tasks().at(i), states[i]);
    settle();
  }
};

}  // namespace kelvane::test
