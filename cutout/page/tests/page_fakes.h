// Decoding, matting, timers and the open dialog of a background removal page, run by hand in
// the tests, and a theme pinned to light.
#pragma once

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDateTime>
#include <QPointer>
#include <QPromise>
#include <QTimer>

#include <deque>
#include <map>

#include "cutout_model.h"
#include "save_outcome.h"
#include "theme.h"

namespace kelvane::cutout {

// Decoding, matting and timers the test runs by hand.
struct Fakes {
  std::map<QString, Picture> files;
  std::deque<std::shared_ptr<QPromise<KVMatteResult>>> mattes;
  struct Pending {
    std::chrono::milliseconds delay;
    QPointer<QObject> context;
    std::function<void()> job;
  };
  std::vector<Pending> timers;
  QString preferencesPath;
  std::vector<QString> results;
  std::optional<QString> picked;

  CutoutModel::Services services() {
    CutoutModel::Services s = CutoutModel::Services::live();
    s.decode = [this](const QString& path, QObject* context, std::function<void(Picture)> done) {
      Picture picture = files.count(path) ? files[path] : nullptr;
      QTimer::singleShot(0, context, [done, picture] { done(picture); });
    };
    s.segment = [this](const QImage&, std::shared_ptr<const KVMatteCancellation>) {
      auto promise = std::make_shared<QPromise<KVMatteResult>>();
      promise->start();
      mattes.push_back(promise);
      return promise->future();
    };
    s.after = [this](std::chrono::milliseconds delay, QObject* context, std::function<void()> job) {
      timers.push_back({delay, context, std::move(job)});
    };
    s.pickFile = [this](QWidget*) { return picked; };
    s.preferences = [this] { return Preferences(preferencesPath); };
    s.now = [] { return QDateTime(QDate(2026, 12, 15), QTime(13, 5, 9)); };
    s.showResult = [this](const QString&, const QString& name, const QString&, const ScreenshotSaveOutcome&) {
      results.push_back(name);
    };
    return s;
  }
  // Ends the oldest matting still running with `result`.
  void finishMatte(KVMatteResult result) {
    auto promise = mattes.front();
    mattes.pop_front();
    promise->addResult(std::move(result));
    promise->finish();
  }
  // Runs the timers made so far whose delay is at most `delay`.
  int fire(std::chrono::milliseconds upTo) {
    int fired = 0;
    auto due = std::move(timers);
    timers.clear();
    for (auto& t : due) {
      if (t.delay <= upTo) {
        if (t.context) t.job();
        ++fired;
      } else {
        timers.push_back(std::move(t));
      }
    }
    return fired;
  }
};

inline KVMatteSuccess subjectOf(int w, int h) {
  QImage cut(w, h, QImage::Format_ARGB32_Premultiplied);
  cut.fill(Qt::transparent);
  for (int y = h / 4; y < 3 * h / 4; ++y)
    for (int x = w / 4; x < 3 * w / 4; ++x) cut.setPixel(x, y, qRgba(200, 100, 50, 255));
  return {cut, 1};
}

// A watcher off the session bus, pinned to the light scheme, for the whole test program.
inline ui::ThemeWatcher& lightTheme() {
  static ui::ThemeWatcher* watcher = [] {
    auto* w = new ui::ThemeWatcher(QDBusConnection(QString()), qApp);
    w->pinScheme(ui::ColorScheme::light);
    return w;
  }();
  return *watcher;
}

}  // namespace kelvane::cutout
