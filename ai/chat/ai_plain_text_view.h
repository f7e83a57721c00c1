// A block of the service's or the user's text as plain text (never markup): wrapped onto as many
// lines as it needs, with extra space between lines, never cut off in height, and selectable with
// the mouse and the keyboard. Its width is the text's own up to `maxWidth`.
#pragma once

#include <QTextEdit>

#include <functional>
#include <utility>
#include <vector>

namespace kelvane {

class AIPlainTextView : public QTextEdit {
  Q_OBJECT
 public:
  // `color` is asked on every paint, so the text follows the colour scheme.
  AIPlainTextView(QFont font, double lineSpacing, double maxWidth, std::function<QColor()> color,
                  QWidget* parent = nullptr);

  // Replaces the text (nothing happens when it is the same).
  void setPlain(const QString& text);
  QString plain() const { return text_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void applySpacing();
  double naturalWidth() const;
  QString text_;
  double lineSpacing_;
  double maxWidth_;
  std::function<QColor()> color_;
  QColor painted_;
  // Measurements of the current text: heights by width, and the unwrapped width (-1: not yet).
  mutable std::vector<std::pair<int, int>> heights_;
  mutable double natural_ = -1;
};

}  // namespace kelvane
