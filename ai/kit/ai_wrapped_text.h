// A block of plain text that wraps onto as many lines as its width needs, with extra space between
// lines, and grows in height rather than cutting anything off (height for width). The kit's titles,
// messages and small print.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <functional>

namespace kelvane {

// The size `text` takes in `font` wrapped at `width` with `lineSpacing` between lines.
QSizeF wrappedTextSize(const QString& text, const QFont& font, double width, double lineSpacing);
// Paints it with its first line's top at `topLeft`.
void paintWrappedText(QPainter& painter, QPointF topLeft, const QString& text, const QFont& font, double width,
                      double lineSpacing);

class AIWrappedText : public QWidget {
  Q_OBJECT
 public:
  // `color` is asked on every paint, so the text follows the colour scheme.
  AIWrappedText(QString text, QFont font, std::function<QColor()> color, double lineSpacing = 0,
                QWidget* parent = nullptr);

  const QString& text() const { return text_; }
  void setText(const QString& text);
  // Widest line the text would take without wrapping.
  double naturalWidth() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  QFont font_;
  std::function<QColor()> color_;
  double lineSpacing_;
};

}  // namespace kelvane
