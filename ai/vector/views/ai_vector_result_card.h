// The preview card of a finished vectorisation: the result's picture (on the viewer's checkerboard
// when its background is transparent) with the vector badge, a click that opens the lightbox, the
// hover row of download, copy SVG, zoom and more, and the same actions in a context menu. A result
// that is no longer ready shows the expired state and offers nothing. Assistive technologies see one
// button with the canvas size and the named actions download and copy SVG. GUI thread only.
#pragma once

#include <QMenu>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include "ai_turn_records.h"

class QGraphicsOpacityEffect;

namespace kelvane {

class AIImageViewModel;
class AIAsyncImage;
class AIOnImageButton;
class AIOnImageMenu;

class AIVectorResultCardView : public QWidget {
  Q_OBJECT
 public:
  AIVectorResultCardView(AIImageViewModel& model, QString turnKey, AIImageInfo image, double radius,
                         QWidget* parent = nullptr);

  // The image may change (a renewed record, an expiry); the card follows its readiness.
  void setImage(AIImageInfo image);
  const AIImageInfo& image() const { return image_; }
  bool ready() const;

  // The actions, as the buttons, menus and assistive technologies run them.
  void download();
  void copySvg();
  void openLightbox();
  void redo();
  void report();
  // The items of both menus; `fileActions` adds download, copy SVG and zoom first.
  void fillMenu(QMenu& menu, bool fileActions);

  bool hovering() const { return hovering_; }
  // The hover row now: its opacity and how far above its place it is drawn.
  double hoverRowOpacity() const;
  double hoverRowLift() const { return 4.0 * (1.0 - hoverProgress_); }
  QWidget* hoverRow() const { return hoverRow_; }
  AIOnImageButton* downloadButton() const { return download_; }
  AIOnImageButton* copyButton() const { return copy_; }
  AIOnImageButton* zoomButton() const { return zoom_; }
  AIOnImageMenu* moreMenu() const { return more_; }
  AIAsyncImage* preview() const { return preview_; }
  // The context menu open now (none once it closed or when none was offered).
  QMenu* contextMenu() const { return contextMenu_; }
  // The vector badge's entrance, 0 to 1 (scale 0.6 to 1, transparent to opaque).
  double badgeProgress() const { return badgeProgress_; }
  QRectF badgeRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  class Overlay;
  void applyReadiness();
  void setHovering(bool hovering);
  void place();

  AIImageViewModel& model_;
  QString turnKey_;
  AIImageInfo image_;
  double radius_;
  bool hovering_ = false;
  bool pressed_ = false;
  double hoverProgress_ = 0;
  double badgeProgress_ = 0;
  bool badgeStarted_ = false;
  AIAsyncImage* preview_ = nullptr;
  QWidget* hoverRow_ = nullptr;
  QGraphicsOpacityEffect* hoverFade_ = nullptr;
  AIOnImageButton* download_ = nullptr;
  AIOnImageButton* copy_ = nullptr;
  AIOnImageButton* zoom_ = nullptr;
  AIOnImageMenu* more_ = nullptr;
  Overlay* overlay_ = nullptr;
  QVariantAnimation hoverAnimation_;
  QVariantAnimation badgeAnimation_;
  QPointer<QMenu> contextMenu_;
};

}  // namespace kelvane
