// The live preview panel: a small window beside the selection that holds the live preview card.
// It decides where the card goes for a selection, publishes that to the scroll model, and, when the
// card lies inside the selection and lets the mouse through to the page, answers where the pointer
// is on the card for the capture's controller. It never takes the keyboard.
//
// On X11 the window bypasses the window manager like the capture overlay and is restacked directly
// above the overlay's window; letting the mouse through is an empty input shape. Without a
// compositor it is cut to the card's rounded rectangle and drawn without shadow.
#pragma once

#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QVariantAnimation>
#include <QWidget>

#include <cstdint>
#include <memory>

#include "scroll_capture_model.h"
#include "scroll_preview_card.h"
#include "scroll_views_geometry.h"

namespace kelvane {

class ScrollPreviewPanelController {
 public:
  // `display` is the overlay's display on the desktop (Qt's global coordinates); `topInset` the
  // height of the desktop's top panel on it; `overlayWindow` the overlay's X window (0: none).
  ScrollPreviewPanelController(std::shared_ptr<ScrollCaptureModel> scroll, ScrollPreviewActions actions, QRect display,
                               double topInset, std::uint32_t overlayWindow = 0);
  ~ScrollPreviewPanelController();
  ScrollPreviewPanelController(const ScrollPreviewPanelController&) = delete;
  ScrollPreviewPanelController& operator=(const ScrollPreviewPanelController&) = delete;

  // Places the card beside `selection` (overlay points). A change of placement moves the window
  // in 0.22 s when `animated`; the same placement moves it at once. Shows the window.
  void place(const QRectF& selection, bool animated);
  // In pass-through placement only: whether the pointer (overlay points) is over the card.
  void updateHover(QPointF overlayPoint);
  ScrollPanelHit hitTest(QPointF overlayPoint) const;
  // Whether the card may go inside the selection (not when the frames are read from the screen);
  // takes effect at the next placement.
  void setInsideAllowed(bool allowed) { insideAllowed_ = allowed; }
  // Restacks the window directly above the overlay's window.
  void orderAboveOverlay();
  void orderOut();

  QPointF cardTopLeft() const { return cardTopLeft_; }
  bool isPassThrough() const { return isPassThrough_; }
  // The window's target rectangle on the desktop.
  QRect windowFrame() const { return target_; }
  QWidget* window() const { return window_; }
  ScrollPreviewPanelView* view() const { return view_; }
  bool moving() const { return move_.state() == QAbstractAnimation::Running; }

 private:
  void applyShape();

  std::shared_ptr<ScrollCaptureModel> scroll_;
  QRect display_;
  double topInset_;
  bool insideAllowed_ = true;
  std::uint32_t overlayWindow_;
  QPointF cardTopLeft_;
  bool isPassThrough_ = false;
  bool compositing_ = true;
  QPointer<QWidget> window_;
  ScrollPreviewPanelView* view_ = nullptr;
  QRect target_;
  QVariantAnimation move_;
};

}  // namespace kelvane
