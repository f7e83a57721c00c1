// The viewer's shared surfaces: the dark glass every floating control stands on, the canvas
// backdrop with its transparency checkerboard, and the small buttons drawn on them.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QRectF>

#include <functional>
#include <optional>

#include "theme.h"
#include "viewer_checkerboard.h"
#include "viewer_state.h"

class QPainter;

namespace kelvane {

namespace ui {
class HoverTracker;
}

// The glass: a translucent dark fill with a hairline white rim, the same in both schemes, clipped
// to a rounded rectangle of `radius` (9999 gives a capsule). X11 offers no blur behind windows, so
// the fill alone carries it. `opaque` fills it in full: a panel of text drawn where no compositor
// runs shows nothing of what lies beneath through its words.
void paintViewerGlass(QPainter& painter, const QRectF& rect, double radius, bool opaque = false);
QColor viewerGlassFill();

using ui::paintViewerCheckerboard;
// The backdrop the user chose; "system" is the scheme's base colour.
void paintViewerCanvasBackground(QPainter& painter, const QRectF& rect, KVViewerBackground background,
                                 ui::ColorScheme scheme);

// A clickable control of the viewer's chrome with a tooltip, the pointing-hand cursor over its
// rounded shape and the hover state tracked; subclasses paint it.
class ViewerControl : public QAbstractButton {
  Q_OBJECT
 public:
  ViewerControl(QSize size, double cornerRadius, const QString& label, std::function<void()> action, QWidget* parent);
  bool hovering() const { return hovering_; }

 private:
  bool hovering_ = false;
};

// A symbol or a text on the glass: the canvas's chevrons (circles) and its zoom pill (capsule).
class ViewerGlassButton : public ViewerControl {
  Q_OBJECT
 public:
  ViewerGlassButton(QSize size, const QString& label, std::function<void()> action, QWidget* parent);
  void setSymbol(const QString& symbol, double pixelSize);
  void setLabelText(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString symbol_;
  double symbolSize_ = 16;
};

// The small button of the animation bar: white at 86 %, full white and a 14 % white background
// while hovered; at least 26 × 26, 8 px side padding around a text.
class ViewerHUDButton : public ViewerControl {
  Q_OBJECT
 public:
  ViewerHUDButton(std::optional<QString> systemName, std::optional<QString> text, std::function<void()> action,
                  QWidget* parent);
  QSize sizeHint() const override;
  // Changes what the button shows; a text button takes the width of its new text.
  void setSymbol(const QString& systemName);
  void setLabelText(const QString& text);
  QString labelText() const { return text_.value_or(QString()); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<QString> systemName_;
  std::optional<QString> text_;
};

}  // namespace kelvane
