#include "announce.h"

#include <QAccessible>
#include <QLabel>
#include <QPointer>

namespace kelvane::ui {

void announceAccessibilityText(const QString& text) {
  // One label for the whole program, never shown; made on first use on the GUI thread.
  static QPointer<QLabel> label;
  if (label.isNull()) {
    label = new QLabel;
    label->setObjectName(QStringLiteral("kelvane-announcement"));
    label->setTextFormat(Qt::PlainText);
  }
  label->setText(text);
  label->setAccessibleName(text);
  QAccessibleEvent event(label.data(), QAccessible::Alert);
  QAccessible::updateAccessibility(&event);
}

}  // namespace kelvane::ui
