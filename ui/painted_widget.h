// A small fixed-size widget that draws itself with a function (antialiased) and lets clicks
// through to what lies beneath it: badges, dots and glyphs inside rows and cards.
#pragma once

#include <QPainter>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <utility>

namespace kelvane::ui {

class PaintedWidget : public QWidget {
 public:
  using Paint = std::function<void(QPainter&, const QRectF&)>;
  PaintedWidget(QSize size, Paint paint, QWidget* parent) : QWidget(parent), paint_(std::move(paint)) {
    setFixedSize(size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint_(p, QRectF(rect()));
  }

 private:
  Paint paint_;
};

}  // namespace kelvane::ui
