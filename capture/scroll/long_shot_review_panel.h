// The review card of a finished scrolling capture: a header with the long image's pixel size and a
// close button, the image in a vertical scroll area, and Save, Pin and Copy. Closing asks first, in
// a small bubble above the card, because the capture has not been saved. The card follows the
// scroll model and reaches the capture through the model's weak controller link: once the capture
// is gone every button does nothing. A child of the scroll frame, so the overlay keeps the keyboard.
#pragma once

#include <QImage>
#include <QWidget>

#include <memory>

#include "long_shot_review_bands.h"
#include "scroll_capture_model.h"
#include "scroll_views_geometry.h"
#include "scroll_views_paint.h"
#include "theme.h"

class QScrollArea;

namespace kelvane {

class LongShotReviewPanel : public QWidget {
 public:
  static constexpr double kHeaderHeight = 50;
  static constexpr double kFooterHeight = 56;
  // Room around the card for its shadow, and above it for the bubble.
  static constexpr double kSideMargin = 24;
  static constexpr double kTopMargin = 72;

  LongShotReviewPanel(std::shared_ptr<ScrollCaptureModel> scroll, double cardWidth, double maxHeight,
                      ui::ColorScheme scheme, QWidget* parent = nullptr);

  enum class Part { none, close, save, pin, copy, discard, back };

  // Sizes the panel for a card of `cardWidth` whose height may reach `maxHeight`, centred on
  // `centre` (the parent's coordinates).
  void setLayout(double cardWidth, double maxHeight, QPointF centre);
  void setScheme(ui::ColorScheme scheme);

  scroll_views::ReviewLayout layout() const { return layout_; }
  QRectF cardRect() const;
  QRectF partRect(Part part) const;
  QRectF bubbleRect() const;
  bool bubbleShown() const;
  Part hovered() const { return hovered_; }
  QString sizeText() const;
  QScrollArea* scrollArea() const { return area_; }
  // The image as drawn: scaled from the review copy once per card width and pixel ratio, band by
  // band as its rows first show.
  const scroll_views::ScaledBands& shownImage() const { return shown_; }
  // Runs a control as a click does.
  void activate(Part part);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void reviewChanged();
  void rebuildImage();
  // Starts a new drawn copy when the image, its drawn size or the ratio changed; whether it did.
  bool syncShown();
  void paintImage(QPainter& p);
  Part partAt(QPointF point) const;
  void setHovered(Part part);
  void paintHeader(QPainter& p, const QRectF& card) const;
  void paintFooter(QPainter& p, const QRectF& card) const;
  void paintBubble(QPainter& p) const;
  void paintPill(QPainter& p, Part part, const QString& symbol, const QString& title) const;
  void paintBubbleButton(QPainter& p, Part part, const QString& title, bool danger) const;

  std::shared_ptr<ScrollCaptureModel> scroll_;
  double cardWidth_;
  double maxHeight_;
  QPointF centre_;
  ui::ColorScheme scheme_;
  scroll_views::ReviewLayout layout_;
  QScrollArea* area_ = nullptr;
  QWidget* content_ = nullptr;
  scroll_views::ScaledBands shown_;
  // Pixels to a point of the last paint (the display's ratio).
  double shownRatio_ = 1;
  Part hovered_ = Part::none;
  Part pressed_ = Part::none;
  scroll_views::LevelAnimation* bubble_;
};

}  // namespace kelvane
