/*
 * Lets screen readers read a value from widgets that have none of their own. setAccessibleValue()
 * stores the words in a dynamic property, and a factory registered with Qt gives widgets carrying
 * that property an interface that reports it. The property is the only state, so the value lives
 * and dies with its widget.
 */
#include "ai_kit_paint.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace kelvane::aikit {

namespace {

constexpr const char* kValueProperty = "kelvaneAccessibleValue";

// A widget that reports a value: the kit's checkbox and switch, pressable buttons whose value is
// their state in words.
class ValueAccessible : public QAccessibleWidget {
 public:
  explicit ValueAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Button) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return widget()->property(kValueProperty).toString();
    if (t == QAccessible::Name) return widget()->accessibleName();
    return QAccessibleWidget::text(t);
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    // The slot is called by name, so the widget needs an invokable click(), as QAbstractButton
    // has.
    if (name == pressAction()) QMetaObject::invokeMethod(widget(), "click");
  }
};

QAccessibleInterface* valueFactory(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget && widget->property(kValueProperty).isValid()) return new ValueAccessible(widget);
  // Null leaves the object to Qt's other factories.
  return nullptr;
}

}  // namespace

void installAccessibleValues() {
  static const bool installed = (QAccessible::installFactory(valueFactory), true);
  (void)installed;
}

void setAccessibleValue(QWidget* widget, const QString& value) {
  installAccessibleValues();
  // Compared before the property is overwritten; afterwards old and new would always be equal and
  // no event would be sent.
  const bool changed = widget->property(kValueProperty).toString() != value;
  widget->setProperty(kValueProperty, value);
  if (changed && QAccessible::isActive()) {
    QAccessibleValueChangeEvent event(widget, value);
    QAccessible::updateAccessibility(&event);
  }
}

QString accessibleValue(const QWidget* widget) { return widget->property(kValueProperty).toString(); }

}  // namespace kelvane::aikit
