// The central area of a viewer window: the backdrop, the picture (fitted, zoomed, turned and
// dragged), a video's poster in its player box, the loading spinner and the failed state, with the
// previous/next chevrons and the zoom pill floating over it. Everything it shows follows the
// window's ViewerState; the canvas itself keeps only the pan offset.
#pragma once

#include <QPointF>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

#include "canvas_geometry.h"
#include "viewer_state.h"

namespace kelvane {

namespace ui {
class KVSecondaryButton;
}
class ViewerGlassButton;

class ImageCanvasView : public QWidget {
  Q_OBJECT
 public:
  ImageCanvasView(ViewerState* state, QWidget* parent = nullptr);

  // The window's floating controls are revealed: the chevrons show and take clicks.
  void setChromeVisible(bool visible);
  // The animation bar of an animated picture, laid along the bottom while the chrome is revealed.
  void setAnimationBar(QWidget* bar);
  // The player of a video document, laid over the video's box.
  void setVideoPlayer(QWidget* player);
  // The box a video is shown in, centred, never larger than the video.
  QRectF videoBox() const;
  // Clips everything to the window's rounded shape (over a translucent window).
  void setCornerRadius(double radius);
  // How far the window's floating controls reach in from the top and bottom edges (the larger of
  // the two): a quarter-turned picture is fitted clear of them.
  void setChromeInset(double inset);

  QPointF panOffset() const { return panOffset_; }
  // The geometry of the current picture in the canvas as it is now.
  KVCanvasGeometry geometry() const;
  // The picture's rectangle on the canvas, before rotation (empty without a picture).
  QRectF pictureRect() const;
  // Whether the last paint drew the picture without filtering.
  bool lastPaintPixelated() const { return lastPaintPixelated_; }
  // How many paints drew a picture, and of which file the last one was.
  int picturePaints() const { return picturePaints_; }
  QUrl lastPaintedURL() const { return lastPaintedURL_; }

  ViewerGlassButton* previousButton() const { return previous_; }
  ViewerGlassButton* nextButton() const { return next_; }
  ViewerGlassButton* zoomPill() const { return zoomPill_; }
  ui::KVSecondaryButton* revealButton() const { return reveal_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void refresh();
  void layoutControls();
  void updateCursor();
  QSize pixelSize() const;
  void paintPicture(QPainter& painter);
  void paintVideo(QPainter& painter);
  void paintSpinner(QPainter& painter);
  void paintFailed(QPainter& painter);
  // The rectangle of the failed state's column of texts (the reveal button goes below it).
  QRectF failedTextRect() const;

  QPointer<ViewerState> state_;
  bool chromeVisible_ = false;
  QPointF panOffset_;
  std::optional<QPointF> panBase_;
  QPointF dragStart_;
  bool lastPaintPixelated_ = false;
  int picturePaints_ = 0;
  QUrl lastPaintedURL_;
  double cornerRadius_ = 0;
  double chromeInset_ = 0;
  ViewerGlassButton* previous_;
  ViewerGlassButton* next_;
  ViewerGlassButton* zoomPill_;
  ui::KVSecondaryButton* reveal_;
  QPointer<QWidget> animationBar_;
  QPointer<QWidget> videoPlayer_;
  QVariantAnimation spin_;
};

}  // namespace kelvane
