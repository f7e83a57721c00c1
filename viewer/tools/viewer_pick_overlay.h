// The colour pick tool of a viewer window: a transparent layer over the canvas with a hint capsule
// at the top and, while the pointer is over the picture, a readout (swatch and hex code) floating
// above it. A click copies the code, confirms it with a toast and closes the tool.
#pragma once

#include <QFutureWatcher>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

#include "canvas_geometry.h"
#include "color_sampler.h"
#include "viewer_state.h"

namespace kelvane {

class ImageCanvasView;

// The picture pixel under `point` of a canvas of `canvasSize` that draws a picture of `pixelSize`
// (upright) with geometry `g`, pan offset `pan` and `rotationQuarters` turns, in pixels from the
// picture's top-left corner (edges included); none outside the picture.
std::optional<QPointF> canvasImagePoint(QSizeF canvasSize, QSize pixelSize, const KVCanvasGeometry& g, QPointF pan,
                                        int rotationQuarters, QPointF point);

// Where the readout's centre goes for a pointer at `pointer` in an overlay `width` wide: 80 from
// the sides (the right margin wins on a narrow overlay) and 64 above the pointer, never above y 64.
QPointF pickReadoutCentre(QPointF pointer, double width);

class ViewerPickOverlay : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kCopiedToastSeconds = 1.6;

  // The overlay maps the pointer through `canvas` (found from the parent when null, once shown).
  explicit ViewerPickOverlay(ViewerState* state, ImageCanvasView* canvas = nullptr, QWidget* parent = nullptr);
  ~ViewerPickOverlay() override;

  bool samplerReady() const { return sampler_ != nullptr; }
  bool readoutShown() const { return inside_ && sample_.has_value(); }
  const std::optional<KVColorSample>& sample() const { return sample_; }
  QPointF pointer() const { return loc_; }
  // The readout's capsule and the hint's, in the overlay's coordinates.
  QRectF readoutRect() const;
  QRectF hintRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  ImageCanvasView* canvasView();
  void hover(QPointF point);

  QPointer<ViewerState> state_;
  QPointer<ImageCanvasView> canvas_;
  QFutureWatcher<std::shared_ptr<const KVColorSampler>> build_;
  std::shared_ptr<const KVColorSampler> sampler_;
  std::optional<KVColorSample> sample_;
  QPointF loc_;
  bool inside_ = false;
};

}  // namespace kelvane
