// What the compare slider and the compare sheet draw alike: colour pairs of the current scheme,
// the soft plate under the zoom group and the parameter chip, and one-colour plain-text labels.
#pragma once

#include <QLabel>
#include <QPainter>

#include "color_value.h"
#include "theme.h"

namespace kelvane::compare_style {

// The light or the dark hex colour, by the current scheme.
inline QColor pair(const char* light, const char* dark) {
  return ui::cachedHexColor(ui::pick(ui::currentScheme(), light, dark));
}

inline void paintPlate(QPainter& p, const QRectF& rect, double radius) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(pair("#EFF3F9", "#212C3A"));
  p.drawRoundedRect(rect, radius, radius);
}

// A plain-text label in one colour pair that follows the scheme.
class SchemeLabel : public QLabel {
 public:
  SchemeLabel(QString text, const QFont& font, const char* light, const char* dark)
      : QLabel(std::move(text)), light_(light), dark_(dark) {
    setTextFormat(Qt::PlainText);
    setFont(font);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, pair(light_, dark_));
    setPalette(p);
    QLabel::paintEvent(event);
  }

 private:
  const char* light_;
  const char* dark_;
};

}  // namespace kelvane::compare_style
