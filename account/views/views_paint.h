// Drawing helpers the account views share: the light or dark member of a colour pair, the card of
// the notice and the sheets (shadows, translucent or solid fill, hairline outline), wrapped plain
// text with extra line spacing, and the cards' round close button.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QString>

#include "color_value.h"
#include "shadow.h"
#include "theme.h"

namespace kelvane::account_views {

inline QColor pair(ui::ColorScheme scheme, const char* light, const char* dark) {
  return ui::cachedHexColor(ui::pick(scheme, light, dark));
}

// A rectangle with rounded corners of `radius`, as a path.
inline QPainterPath roundedPath(const QRectF& rect, double radius) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

inline QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

// The two shadows of the notice and the sheet cards (one black shadow in the dark scheme).
const ui::KVShadowList& cardShadows();

// A card: its shadows, `fill`, clipped to `radius`, and a 1-wide white outline at 0.7 / 0.06 on
// its edge.
void paintCard(QPainter& painter, const QRectF& card, double radius, const QColor& fill, ui::ColorScheme scheme);

// Height of `text` wrapped to `width` in `font` with `extraLeading` between lines.
double wrappedHeight(const QString& text, const QFont& font, double width, double extraLeading);
// Draws it from the top of `rect`, each line aligned by `alignment` (left or centre).
void drawWrapped(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font, double extraLeading,
                 Qt::Alignment alignment);

// The box of an input (the account field, the sign-in form's fields): a translucent fill rounded by
// 12 (white at 0.85, dark "#0C1420" at 0.55) and a border inside its edge: red 1.5 wide in error,
// the brand gradient 1.5 wide when focused, else a 1-wide hairline.
void paintInputBox(QPainter& painter, const QRectF& box, ui::ColorScheme scheme, bool focused, bool error);

// The close button of the sheets and the sign-in card: "xmark" centred in a 32 x 32 square, all of
// which is clickable, with the round hover highlight and the "close" tooltip.
class CloseButton : public QAbstractButton {
  Q_OBJECT
 public:
  CloseButton(ui::ThemeWatcher* theme, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ui::ThemeWatcher* theme_;
};

}  // namespace kelvane::account_views
