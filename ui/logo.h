// The brand artwork, drawn from our own SVG files (resources/logo/):
//   LogoMark: the square app mark, scaled to fit a size x size square, aspect kept.
//   LogoWordmark: the name, size x 1.06 high, as wide as its aspect makes it, in the scheme's text
//     colour.
//   LogoLockup: the mark at 46 beside the wordmark at 18, 8 apart, centred vertically.
// A size of 0 (or less) draws nothing. Each speaks the program's name to assistive technologies.
#pragma once

#include <QSizeF>
#include <QWidget>

namespace kelvane::ui {

class LogoMark : public QWidget {
  Q_OBJECT
 public:
  explicit LogoMark(double size, QWidget* parent = nullptr);
  double logoSize() const { return size_; }
  // The drawn square, in logical pixels.
  QSizeF logicalSize() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double size_;
};

class LogoWordmark : public QWidget {
  Q_OBJECT
 public:
  explicit LogoWordmark(double size, QWidget* parent = nullptr);
  double logoSize() const { return size_; }
  // size x 1.06 high; the artwork's aspect gives the width.
  QSizeF logicalSize() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double size_;
};

class LogoLockup : public QWidget {
  Q_OBJECT
 public:
  explicit LogoLockup(QWidget* parent = nullptr);
  LogoMark* mark() const { return mark_; }
  LogoWordmark* wordmark() const { return wordmark_; }

 private:
  LogoMark* mark_;
  LogoWordmark* wordmark_;
};

// The artwork's aspect ratio (width / height); 0 when it cannot be loaded.
double logoMarkAspect();
double logoWordmarkAspect();

}  // namespace kelvane::ui
