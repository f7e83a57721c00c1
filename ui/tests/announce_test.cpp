/*
 * Checks that consecutive announcements reuse one invisible label, found by its object name among
 * all widgets of the application.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>

#include "announce.h"
#include "ui_testing.h"

namespace kelvane::ui {
namespace {

QLabel* announcementLabel() {
  for (QWidget* widget : QApplication::allWidgets())
    if (widget->objectName() == QStringLiteral("kelvane-announcement")) return qobject_cast<QLabel*>(widget);
  // Null means that no announcement has created the label yet.
  return nullptr;
}

TEST(Announce, TheLatestTextIsCarriedByOneHiddenLabel) {
  announceAccessibilityText(QStringLiteral("已保存 Ctrl+Alt+K"));
  QLabel* label = announcementLabel();
  ASSERT_NE(label, nullptr);
  // The tags must arrive unchanged in the accessible name, which shows that markup is not
  // interpreted.
  announceAccessibilityText(QStringLiteral("<b>需要</b>修饰键"));
  EXPECT_EQ(announcementLabel(), label);
  EXPECT_EQ(label->accessibleName(), QStringLiteral("<b>需要</b>修饰键"));
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_FALSE(label->isVisible());
}

}  // namespace
}  // namespace kelvane::ui
