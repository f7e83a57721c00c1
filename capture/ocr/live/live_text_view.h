// The view of a live text panel: the capture at exactly the size of the captured area with
// rounded corners and a soft shadow in the margin around it, the scan line while recognition
// runs, the selection layer once words are known, and a toolbar (copy all, close) that fades in
// while the pointer is over the image. Esc closes, Ctrl+C copies the selection (or everything),
// Ctrl+A selects every word.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QRectF>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

#include "live_text_model.h"
#include "theme.h"

namespace kelvane {

class OCRSelectionLayer;

// The scanning band: a cyan glow 34 high across the image with a bright line on its top edge,
// going from the top edge to the bottom edge and back, 1.6 s each way, forever.
class OCRScanLine : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kBand = 34;
  static constexpr int kTripMs = 1600;

  explicit OCRScanLine(QWidget* parent = nullptr);
  // The band's top edge, in the widget's coordinates.
  double bandTop() const;
  // Jumps to a point of the trip: 0 at the top edge, 1 at the bottom edge.
  void setTrip(double t);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Where the band is on its way down: 0 at the top edge, 1 at the bottom edge.
  double trip_ = 0;
  QVariantAnimation animation_;
};

// A toolbar button drawn by the view: the copy-all capsule or the round close button.
class OCRToolbarButton : public QAbstractButton {
  Q_OBJECT
 public:
  enum class Kind { copyAll, close };
  // Room left around the shape for its shadow.
  static constexpr int kShadowRoom = 4;

  OCRToolbarButton(Kind kind, QWidget* parent);
  Kind kind() const { return kind_; }
  // The button's shape in its own coordinates.
  QRectF shapeRect() const;
  void setOpacity(double opacity);
  double opacity() const { return opacity_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  Kind kind_;
  double opacity_ = 0;
};

class OCRLiveView : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kMargin = 18;
  static constexpr double kCorner = 6;
  static constexpr double kCopyAllMinWidth = 180;
  static constexpr int kToolbarFadeMs = 140;

  // `imageRect` is where the capture is shown, in the view's coordinates. Without compositing the
  // view draws no shadow (its window is cut to the image). With `closeOnMargin` a press outside
  // the image closes the panel (a full-screen panel stands for the desktop around the image).
  OCRLiveView(OCRLiveModel* vm, QRectF imageRect, bool compositing, bool reduceMotion, std::function<void()> onClose,
              bool closeOnMargin = false, QWidget* parent = nullptr);

  OCRLiveModel* model() const { return vm_; }
  QRectF imageRect() const { return imageRect_; }
  bool hovering() const { return hovering_; }
  double toolbarOpacity() const { return toolbarOpacity_; }
  OCRScanLine* scanLine() const { return scanLine_; }
  OCRSelectionLayer* selectionLayer() const { return layer_; }
  OCRToolbarButton* copyAllButton() const { return copyAll_; }
  OCRToolbarButton* closeButton() const { return close_; }
  // Whether the copy-all button belongs on the toolbar now (it shows only while hovering).
  bool copyAllAvailable() const;
  // The window's shape without a compositor: the image's rounded rectangle, and the toolbar's
  // buttons when they lie outside it.
  QRegion windowShape() const;
  // Moves the image within the view (the panel grew to make room for the toolbar).
  void setImageRect(QRectF imageRect);
  // Whether the toolbar lies outside the image: every corner of the image had words under it.
  bool toolbarOutside() const { return toolbarOutside_; }

 signals:
  // The toolbar hides words wherever it goes inside the image and the view has no room of this
  // height above or below the image for it.
  void toolbarRoomWanted(int height);
  // The toolbar moved: the window's shape without a compositor changed.
  void toolbarMoved();

 public:
  // Whether paints copy a backdrop (shadow, picture, rim) made for the view as it is now; after
  // the first frame and after a change of size, pixel ratio, picture or scheme they draw it once
  // directly and the copy is made when the event loop is next idle.
  bool backdropCurrent() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void onLoadingChanged();
  void layOutToolbar();
  // Where the toolbar's row goes, `size` large: see layOutToolbar.
  QRectF toolbarRow(QSizeF size);
  void setHovering(bool hovering);
  void updateHoverFromCursor();
  void watchHover(QWidget* widget);
  // Draws the shadow, the picture in its rounded corners and the rim.
  void paintBackdrop(QPainter& p, ui::ColorScheme scheme) const;
  void rebuildBackdrop();

  QPointer<OCRLiveModel> vm_;
  QRectF imageRect_;
  bool compositing_;
  bool reduceMotion_;
  bool closeOnMargin_;
  std::function<void()> onClose_;
  bool hovering_ = false;
  bool toolbarOutside_ = false;
  double toolbarOpacity_ = 0;
  QVariantAnimation toolbarFade_;
  OCRScanLine* scanLine_ = nullptr;
  OCRSelectionLayer* layer_ = nullptr;
  OCRToolbarButton* copyAll_ = nullptr;
  OCRToolbarButton* close_ = nullptr;
  // What paintBackdrop draws, at the view's size in device pixels, and what it was drawn for: a
  // paint copies its pixels and scales nothing. It is made after the first frame.
  QImage backdrop_;
  qint64 backdropImageKey_ = 0;
  ui::ColorScheme backdropScheme_ = ui::ColorScheme::light;
  bool backdropQueued_ = false;
};

}  // namespace kelvane
