// What the account views' tests share: the application, a theme pinned to either scheme, a shown
// top-level window holding the view under test, pixel probes on its grab and the saved images.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnection>
#include <QImage>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

#include "desktop_testing.h"
#include "theme.h"

namespace kelvane::test {

// Each file that includes this registers the application for its own cases.
const bool kViewsApplication =
    addApplicationEnvironment<QApplication>("kelvane-account-views-test", [] { programHome(); });

// A theme that follows nothing but the scheme it is pinned to.
inline std::unique_ptr<ui::ThemeWatcher> pinnedTheme(ui::ColorScheme scheme) {
  auto theme = std::make_unique<ui::ThemeWatcher>(QDBusConnection(QString()));
  theme->pinScheme(scheme);
  return theme;
}

// A window with a plain background holding `view`, shown and active.
struct Stage {
  explicit Stage(QWidget* shownView, QColor background = QColor(0x80, 0x80, 0x80)) : view(shownView) {
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, background);
    window.setPalette(palette);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(shownView);
    window.show();
    window.activateWindow();
    shown = QTest::qWaitForWindowExposed(&window, 60000);
  }
  QWidget window;
  QWidget* view;
  bool shown = false;
};

inline QPoint centreOf(const QWidget* widget) { return widget->rect().center(); }

// Moves the pointer onto `widget` (or into the stage's corner, none) and waits for `condition`.
template <class Condition>
bool hoverAndWait(Stage& stage, QWidget* widget, Condition condition) {
  if (widget)
    QTest::mouseMove(widget, centreOf(widget));
  else
    QTest::mouseMove(&stage.window, QPoint(2, 2));
  return waitUntil(condition, 60000);
}

// The colour at `at` (in `widget`'s coordinates) of a grab of the widget.
inline QColor pixelAt(QWidget* widget, QPoint at) { return widget->grab().toImage().pixelColor(at); }

// Whether two colours differ by at most `tolerance` in each channel.
inline bool near(const QColor& a, const QColor& b, int tolerance = 6) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// Saves a grab of `widget` as build/screenshots/account/<name>.png.
inline bool saveGrab(QWidget* widget, const QString& name) {
  return widget->grab().save(screenshotPath(QStringLiteral("account"), name));
}

// Whether `widget` is on screen with a size (a step just shown is laid out first).
inline bool laidOut(QWidget* widget) {
  return waitUntil([widget] { return widget->isVisible() && !widget->size().isEmpty(); }, 60000);
}

// Clicks `button` in its centre once it is laid out.
inline void clickShown(QAbstractButton* button) {
  ASSERT_TRUE(laidOut(button));
  QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

// Saves a grab of `widget` as build/screenshots/account/settings/<name>.png.
inline bool saveSettingsGrab(QWidget* widget, const QString& name) {
  return widget->grab().save(screenshotPath(QStringLiteral("account/settings"), name));
}

}  // namespace kelvane::test
