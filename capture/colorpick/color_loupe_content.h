// What a colour pick shows over one display: the loupe following the pointer over the frozen
// picture of the display, and the hint bar. It hides the pointer (a blank cursor over itself, so
// the pointer comes back wherever the view goes), zooms with the wheel, nudges the pointer pixel
// by pixel with the arrow keys, and reports a pick (a click, Return) or Esc to its owner. After a
// pick it is frozen and takes no more input.
//
// The view, its loupe and its hint bar are siblings in the same parent (a picker panel or a
// capture overlay), the loupe and hint bar above the view, so that a pass-through area (a toolbar
// under the view) can be cut out of the view without cutting the loupe.
#pragma once

#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "color_loupe_view.h"
#include "color_sampler.h"

class QLabel;

namespace kelvane {

class ColorLoupeContentView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kStartRadius = 10;
  static constexpr int kMinRadius = 5;
  static constexpr int kMaxRadius = 16;
  // Wheel delta (Qt's eighths of a degree divided by 10: a mouse notch is 12) that makes one step.
  static constexpr double kZoomStep = 12;
  static constexpr int kHintBottomGap = 24;

  // `screenFrame` is the display's rectangle on the desktop; the view covers `parent` whole.
  ColorLoupeContentView(std::shared_ptr<const KVColorSampler> sampler, const QString& hintText, QRect screenFrame,
                        QWidget* parent);
  ~ColorLoupeContentView() override;

  const KVColorSampler& sampler() const { return *sampler_; }
  QRect screenFrame() const { return screenFrame_; }
  ColorLoupeView* loupe() const { return loupe_; }
  PickHintBar* hintBar() const { return hintBar_; }
  bool cursorHidden() const { return cursorHidden_; }
  bool frozen() const { return frozen_; }
  void setFrozen(bool value) { frozen_ = value; }
  QPointF currentGlobal() const { return currentGlobal_; }
  int zoomRadius() const { return zoomRadius_; }

  std::function<void()> onCursorEntered;
  std::function<void(const KVColorSample&)> onPick;
  std::function<void()> onCancel;
  // Where the mouse should reach what lies beneath (in the view); the loupe hides there.
  std::function<QRectF()> passthroughArea;

  // A pointer position on the desktop (Qt's global coordinates).
  void trackCursor(QPointF global);
  // Tracks where the pointer is now.
  void trackPointer();
  // Where the pointer is, exact to the device pixel where the desktop tells (X11: Qt's positions
  // are rounded at ratios above 1), else `fallback`.
  QPointF pointerGlobal(QPointF fallback);
  // Samples at a desktop position and moves the loupe there.
  void updateLoupe(QPointF global);
  // A key press (a Qt::Key); true when the view used it. Frozen, it uses every key.
  bool handleKey(int key);
  // Wheel delta in Qt's units (120 a notch).
  void zoom(double angleDelta);
  // Shows the pointer again when this view hid it.
  void showCursor();
  // Cuts the pass-through area out of the view, so clicks there reach the widgets beneath.
  void refreshPassthrough();
  // The text last announced to assistive technology.
  QString announcement() const;
  void announce(const QString& text);

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void hideCursor();
  void nudge(int dx, int dy);
  void fitParent();

  std::shared_ptr<const KVColorSampler> sampler_;
  QRect screenFrame_;
  QPointer<ColorLoupeView> loupe_;
  QPointer<PickHintBar> hintBar_;
  QLabel* status_ = nullptr;
  bool cursorHidden_ = false;
  bool frozen_ = false;
  QPointF currentGlobal_;
  int zoomRadius_ = kStartRadius;
  double scrollAccum_ = 0;
  // The display's top-left corner in the desktop's device pixels, once looked up.
  std::optional<std::optional<QPoint>> nativeOrigin_;
};

// Puts the sample's "#RRGGBB" on the clipboard, shows the outcome in the view's loupe, freezes the
// view and announces the colour; true when the clipboard took the text.
bool copyPickedColor(const KVColorSample& sample, ColorLoupeContentView& view);
// Replaces how copyPickedColor writes the clipboard (tests); empty goes back to the system's.
void useClipboardWriter(std::function<bool(const QString&)> writer);

// Moves the system pointer to a device pixel of a display, on X11; false where the pointer cannot
// be moved (Wayland).
bool warpPointer(QScreen* screen, QPoint devicePixel);
// The display's top-left corner and the pointer, in the desktop's device pixels, on X11.
std::optional<QPoint> displayOrigin(QScreen* screen);
std::optional<QPoint> pointerPixel();

}  // namespace kelvane
