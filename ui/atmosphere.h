// The drifting atmosphere behind the main window and the sidebar: a soft vertical gradient with
// large blurred colour clouds that drift and breathe slowly. Each cloud is rendered once per
// scheme and size into a cached bitmap and afterwards only moved and scaled. Repaints are
// throttled and stop while the widget is hidden, minimised or motion is reduced; the background
// never takes mouse input.
//
// The widgets above a background are mostly translucent, so a cloud moving under them would make
// each of them paint again at every frame. On X11 a frame therefore skips the widget repaint: the
// background keeps a picture of everything drawn above it (kept up to date from the paints those
// widgets make anyway) and draws clouds and picture straight into the window's buffer.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QPointF>
#include <QRegion>
#include <QSizeF>
#include <QTimer>
#include <QWidget>

#include <vector>

#include "color_value.h"
#include "theme.h"

class QPainter;

namespace kelvane::ui {

// One cloud ready to draw; sizes, offsets and blur in logical pixels, times in seconds.
struct KVBlob {
  QSizeF size;
  KVCloudAnchorValue anchorX;
  double top = 0.0;
  QColor color;
  double opacity = 1.0;
  double stopRatio = 1.0;
  QPointF amp;
  double scaleAmp = 0.0;
  double period = 1.0;
  double phase = 0.0;
  double opacityBase = 1.0;
  double opacityAmp = 0.0;  // carried along, not drawn
  double blur = 0.0;
};

// A translation (not scaled) after a scale about the cloud's centre.
struct KVBlobPose {
  QPointF offset;
  double scale = 1.0;
  bool operator==(const KVBlobPose&) const = default;
};

// The four clouds of the main atmosphere, back to front.
const std::vector<KVCloudValue>& atmosphereClouds();
std::vector<KVBlob> atmosphereBlobs(ColorScheme scheme);
KVBlob sidebarBlob(ColorScheme scheme);
KVGradientValue atmosphereGradient(ColorScheme scheme);
KVGradientValue sidebarAtmosphereGradient(ColorScheme scheme);

// Where the cloud's centre sits in a background `width` wide.
QPointF blobCenter(const KVBlob& blob, double width);

// The drift pose `seconds` after the drift started: from (-amp, 1 - scaleAmp) to (+amp,
// 1 + scaleAmp) and back with an ease-in-out curve, one cycle per period, waiting `phase` first.
// Reduced motion gives the base pose.
KVBlobPose blobPose(const KVBlob& blob, double seconds, bool reduceMotion);

// Paints the cloud's shape before its blur: the faded ellipse, `blob.blur` in from the top left.
void paintBlobShape(QPainter& painter, const KVBlob& blob);
// How much smaller than its bitmap a cloud is drawn and blurred before it is enlarged.
inline constexpr int kBlobReduction = 4;

// The bitmap cache: one entry per distinct size, colour, opacity, fade and blur. The image is
// (width + 2 blur) x (height + 2 blur) at one pixel per logical pixel.
QString blobCacheKey(const KVBlob& blob);
QImage blobImage(const KVBlob& blob);
// How many bitmaps have been rendered so far (for tests and benchmarks).
int blobRenderCount();

// The part of a cloud's bitmap that is not fully transparent, and where it sits in the bitmap;
// drawn in place of the whole bitmap it looks the same and blends fewer pixels. Cached like it.
struct BlobSprite {
  QImage image;
  QPoint origin;
  QSize fullSize;
  // Where the sprite lands when the whole bitmap is centred on `center` and scaled about it.
  QRectF placed(QPointF center, double scale) const;
};
BlobSprite blobSprite(const KVBlob& blob);

// Common base of the two backgrounds.
class AtmosphereView : public QWidget {
  Q_OBJECT
 public:
  // Ten frames a second: the clouds drift a few pixels a second and are drawn without smoothing,
  // so they move in whole pixels and faster frames would mostly repeat the last one.
  static constexpr int kFrameIntervalMs = 100;

  // True while the frame timer runs.
  bool isAnimating() const { return frameTimer_.isActive(); }
  // Seconds since the drift started (it survives resizes and scheme switches).
  double driftSeconds() const { return drift_.elapsed() / 1000.0; }
  // How many frames went straight into the window's buffer, and how many through a repaint of the
  // widgets above.
  int directFrames() const { return directFrames_; }
  int repaintFrames() const { return repaintFrames_; }

 protected:
  AtmosphereView(QWidget* parent, ThemeWatcher* theme);
  ~AtmosphereView() override;

  virtual KVGradientValue gradient(ColorScheme scheme) const = 0;
  // The clouds with their centres for the current width.
  virtual std::vector<std::pair<KVBlob, QPointF>> placedBlobs(ColorScheme scheme) const = 0;

  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void updateTimer();
  // One frame tick: repaints where a cloud moved.
  void advance();
  std::vector<KVBlobPose> shownPoses(const std::vector<std::pair<KVBlob, QPointF>>& placed, bool still) const;
  // The gradient and the clouds in their current poses.
  void paintScene(QPainter& painter);

  // Direct frames: whether this frame may go straight into the window's buffer, drawing it there,
  // and the picture of the widgets above.
  bool canDrawDirectly() const;
  void drawDirectly(const QRegion& area);
  // The widgets painted after this one in its window (later siblings of it and of its ancestors).
  std::vector<QWidget*> widgetsAbove() const;
  // Where other backgrounds above this one cover it: they move on their own and hide this one.
  QRegion coveredByBackgroundsAbove(const std::vector<QWidget*>& above) const;
  void refreshPictureAbove(const std::vector<QWidget*>& above, const QRegion& area, const QRegion& covered);
  // Marks part of the picture of the widgets above as out of date (in this widget's coordinates).
  void markAboveStale(const QRegion& region) { stale_ += region & rect(); }
  void noteWindowEvent(QObject* watched, QEvent* event);
  void watchWindow(bool on);
  static QRect blobRect(const KVBlob& blob, QPointF center, const KVBlobPose& pose);
  ThemeWatcher& theme() const { return *theme_; }

  // The poses the clouds are drawn in, moved on by each tick.
  std::vector<KVBlobPose> poses_;

  ThemeWatcher* theme_;
  QTimer frameTimer_;
  // The base gradient drawn once per size and scheme; each frame copies it instead of filling again.
  QImage base_;
  QSize baseSize_;
  int baseScheme_ = -1;
  QElapsedTimer drift_;

  // Everything drawn above this background, premultiplied, transparent where nothing is.
  QImage above_;
  // Parts of `above_` that no longer show what is drawn there.
  QRegion stale_;
  bool watching_ = false;
  int directFrames_ = 0;
  int repaintFrames_ = 0;
};

class AtmosphereBackground : public AtmosphereView {
  Q_OBJECT
 public:
  explicit AtmosphereBackground(QWidget* parent = nullptr, ThemeWatcher* theme = nullptr);

 protected:
  KVGradientValue gradient(ColorScheme scheme) const override;
  std::vector<std::pair<KVBlob, QPointF>> placedBlobs(ColorScheme scheme) const override;
};

class SidebarAtmosphere : public AtmosphereView {
  Q_OBJECT
 public:
  static constexpr QPointF kCloudCenter{90, 30};

  explicit SidebarAtmosphere(QWidget* parent = nullptr, ThemeWatcher* theme = nullptr);

 protected:
  KVGradientValue gradient(ColorScheme scheme) const override;
  std::vector<std::pair<KVBlob, QPointF>> placedBlobs(ColorScheme scheme) const override;
};

}  // namespace kelvane::ui
