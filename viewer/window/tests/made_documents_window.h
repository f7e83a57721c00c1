// A viewer window on the test display whose documents the test makes itself (no files are read),
// opened at a given size, with the scheme pinned for the test and the pointer parked in the screen's
// corner; everything is closed and the scheme released when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <QCursor>
#include <QTest>

#include <functional>
#include <memory>

#include "desktop_testing.h"
#include "image_viewer_window_controller.h"
#include "theme.h"

namespace kelvane::test {

// A synchronous move to where the pointer already is would wait for ever.
inline bool movePointerTo(QWidget* widget, QPoint local) {
  const QPoint global = widget->mapToGlobal(local);
  if (QCursor::pos() == global) return true;
  return xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())});
}

inline bool clickCentre(QWidget* widget) {
  return movePointerTo(widget, widget->rect().center()) && xdotool({"click", "1"});
}

class MadeDocumentsWindowTest : public ::testing::Test {
 protected:
  using MakeDocument = std::function<std::shared_ptr<const ViewerDocument>(const QUrl&)>;

  explicit MadeDocumentsWindowTest(ui::ColorScheme scheme) : scheme_(scheme) {}

  void SetUp() override {
    theme_.pinScheme(scheme_);
    xdotool({"mousemove", "--sync", "2", "2"});
  }
  void TearDown() override {
    controller_.reset();
    QTest::qWait(50);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    theme_.pinScheme(std::nullopt);
  }

  // Entries under /pictures/; `make` answers each load (null: the entry cannot be shown).
  void openWindow(const QStringList& names, MakeDocument make, QSize size, ViewerServices services) {
    QList<QUrl> entries;
    for (const QString& name : names) entries.append(QUrl::fromLocalFile("/pictures/" + name));
    services.load = [make](const QUrl& url, std::function<void(KVViewerLoaded)> done) { done({make(url), nullptr}); };
    services.preload = [](const QList<QUrl>&) {};
    controller_ = std::make_unique<ImageViewerWindowController>(entries, 0, KVViewerContext{}, nullptr, nullptr,
                                                                services, ViewerHostedViews::standard());
    QWidget* window = controller_->window();
    window->resize(size);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 60000));
    ASSERT_TRUE(waitUntil([&] { return state()->document() || state()->loadFailed(); }));
  }

  ViewerState* state() const { return controller_->state(); }

  ui::ThemeWatcher& theme_ = ui::ThemeWatcher::shared();
  ui::ColorScheme scheme_;
  std::unique_ptr<ImageViewerWindowController> controller_;
};

}  // namespace kelvane::test
