// Small drawing helpers the main window's views share: the theme a view follows, the light or dark
// member of a colour pair, and the modal card (overlay shadow, rounded fill).
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>

#include <functional>

#include "color_value.h"
#include "hover.h"
#include "shadow.h"
#include "symbols.h"
#include "theme.h"
#include "tokens.h"

namespace kelvane::shell_paint {

inline ui::ThemeWatcher& themeOr(ui::ThemeWatcher* theme) { return theme ? *theme : ui::ThemeWatcher::shared(); }

inline QColor hex(ui::ColorScheme scheme, const char* light, const char* dark) {
  return ui::cachedHexColor(ui::pick(scheme, light, dark));
}

// The card of a modal layer or popover: the overlay shadow and a white (dark: "#131A24") fill
// rounded by 16; answers its shape for an outline.
inline QPainterPath paintModalCard(QPainter& p, const QRectF& card, ui::ColorScheme scheme) {
  ui::paintTokenShadow(p, card, 16, ui::overlayShadow(), scheme);
  QPainterPath shape;
  shape.addRoundedRect(card, 16, 16);
  p.fillPath(shape, hex(scheme, "#FFFFFF", "#131A24"));
  return shape;
}

// A plain button showing one symbol in a colour pair, with its help as tooltip and accessible name
// and the clickable hover without highlight.
class SymbolButton : public QAbstractButton {
 public:
  struct Look {
    std::function<QString(ui::ColorScheme)> symbol;
    QSize size;
    QRectF symbolRect;
    const char* light;
    const char* dark;
    double hoverRadius;
  };
  SymbolButton(Look look, const QString& help, ui::ThemeWatcher* theme, QWidget* parent)
      : QAbstractButton(parent), look_(std::move(look)), theme_(theme) {
    setFixedSize(look_.size);
    setToolTip(help);
    setAccessibleName(help);
    ui::hoverable(this, ui::KVHoverKind::clickable, look_.hoverRadius, false);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ui::ColorScheme scheme = theme_->scheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    ui::paintSymbol(p, look_.symbol(scheme), look_.symbolRect, hex(scheme, look_.light, look_.dark));
  }

 private:
  Look look_;
  ui::ThemeWatcher* theme_;
};

}  // namespace kelvane::shell_paint
