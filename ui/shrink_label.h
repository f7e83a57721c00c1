// A one-line text that shrinks, down to a minimum scale of its font, before it is elided.
#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>

namespace kelvane::ui {

class KVShrinkLabel : public QWidget {
 public:
  KVShrinkLabel(const QFont& font, double minimumScale, QWidget* parent);
  void setText(const QString& text);
  const QString& text() const { return text_; }
  void setColor(const QColor& color);
  void setAlignment(Qt::Alignment alignment);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QFont font_;
  double minimumScale_;
  QString text_;
  QColor color_;
  Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
};

}  // namespace kelvane::ui
