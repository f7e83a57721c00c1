// Small drawing pieces the scrolling capture's views share: colours by scheme, text in a rectangle,
// a symbol, the dark capsule of the frame's hint and toast, and a one-shot or looping animation of a
// level between two values.
#pragma once

#include <QColor>
#include <QEasingCurve>
#include <QFont>
#include <QRectF>
#include <QString>
#include <QVariantAnimation>

#include <functional>
#include <optional>
#include <utility>

#include "theme.h"

class QPainter;

namespace kelvane::scroll_views {

QColor hex(const char* text, double opacity = 1.0);
// A grey of `level` (0 black to 1 white) at `opacity`.
QColor whiteLevel(double level, double opacity);
// The light or the dark colour.
inline QColor byScheme(ui::ColorScheme scheme, const QColor& light, const QColor& dark) {
  return scheme == ui::ColorScheme::dark ? dark : light;
}
QColor mix(const QColor& a, const QColor& b, double t);

QFont viewFont(double pixels, QFont::Weight weight = QFont::Normal, bool monospaced = false);
void drawSymbol(QPainter& p, const QString& name, QPointF centre, double size, const QColor& colour);

// The hint bubble and the limit toast: a capsule of (12, 18, 30) at 0.72 with a white border at 0.14,
// padded 15 by 7 around `text`, centred on `centre`; wraps at `wrapWidth` into at most 3 lines.
// Returns the capsule's rectangle.
QRectF paintDarkCapsule(QPainter& p, QPointF centre, const QString& text, const QFont& font, const QColor& colour,
                        double wrapWidth, double opacity);
QSizeF darkCapsuleSize(const QString& text, const QFont& font, double wrapWidth);

// A level that a view animates; `onStep` repaints. Owned by the view (a QObject child).
class LevelAnimation : public QVariantAnimation {
 public:
  LevelAnimation(QObject* parent, std::function<void()> onStep, double start);
  double level() const { return level_; }
  // Goes to `target` over `ms` along `curve`; at once when `ms` is 0.
  void go(double target, int ms, QEasingCurve::Type curve = QEasingCurve::OutCubic);
  void go(double target, int ms, const QEasingCurve& curve);
  // Swings between `from` and `to` and back forever, `ms` each way.
  void swing(double from, double to, int ms);
  void setNow(double value);

 protected:
  void updateCurrentValue(const QVariant& value) override;

 private:
  std::function<void()> onStep_;
  double level_;
  std::optional<std::pair<double, double>> swing_;
};

}  // namespace kelvane::scroll_views
