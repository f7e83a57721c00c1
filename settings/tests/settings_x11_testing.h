// What the settings window's desktop tests share: scrolling a pane to a widget, clicking it with
// xdotool as a user would, and screenshots under build/screenshots/settings/.
#pragma once

#include <QCursor>
#include <QScrollArea>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "desktop_testing.h"

namespace kelvane::test {

// Scrolls the pane until `widget` shows, as a user would.
inline void scrollTo(QWidget* widget) {
  for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
    if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
      scroll->ensureWidgetVisible(widget, 8, 24);
      QTest::qWait(50);
      return;
    }
  }
}

inline bool clickAt(QWidget* widget) {
  scrollTo(widget);
  const QPoint global = widget->mapToGlobal(widget->rect().center());
  // A move to where the pointer already is never reports back.
  if (QCursor::pos() != global &&
      !xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())}))
    return false;
  return xdotool({"click", "1"});
}

inline void shoot(QWidget* window, const QString& name) {
  QTest::qWait(450);  // springs and fades settle
  EXPECT_TRUE(saveWindowScreenshot(window, QStringLiteral("settings"), name)) << name.toStdString();
}

}  // namespace kelvane::test
