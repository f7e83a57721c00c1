// The small views of a recording session besides the HUD: the red corner brackets that mark the
// recorded region (dimming the rest of the display while the settings card is up, blinking while
// recording), the large countdown circle, and the card shown while a finished GIF is compressed.
// The controller makes, places and closes their windows. GUI thread only.
#pragma once

#include <QImage>
#include <QObject>
#include <QPainterPath>
#include <QPointer>
#include <QRectF>
#include <QRegion>
#include <QVariantAnimation>
#include <QWidget>

#include "theme.h"

namespace kelvane {

class CountdownVM;

class RecordRegionFrameModel : public QObject {
  Q_OBJECT
 public:
  explicit RecordRegionFrameModel(bool dimmed, QObject* parent = nullptr) : QObject(parent), dimmed_(dimmed) {}
  bool dimmed() const { return dimmed_; }
  bool blinking() const { return blinking_; }
  void setDimmed(bool dimmed);
  void setBlinking(bool blinking);

 signals:
  void changed();

 private:
  bool dimmed_;
  bool blinking_ = false;
};

// 28 % of the shorter side, at least 12 and at most 26.
double bracketArmLength(const QRectF& region);
// Four open corners of `rect`, each a move and two lines, arms `arm` long.
QPainterPath cornerBracketsPath(const QRectF& rect, double arm);

class RecordRegionFrameView : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kLineWidth = 3;

  // `region` in the view's own coordinates (the view covers the display). `still` is the display
  // as captured, drawn under the dimming where no compositor blends translucent windows.
  RecordRegionFrameView(RecordRegionFrameModel& model, QRectF region, QColor red, QImage still, bool compositing,
                        QWidget* parent = nullptr);

  // The brackets lie just outside the region: their stroke's inner edge on its border.
  QRectF bracketRect() const;
  // The dimming bands (while dimmed), in the view's coordinates.
  std::vector<QRectF> dimmingBands() const;
  // What the window shows: the bands and the brackets with their shadow, less the area kept clear.
  QRegion shape() const;
  // An area (the view's coordinates) the view leaves out, so that a window it may lie above (the
  // settings card beside the region) is seen whole and undimmed; empty for none.
  void keepClear(const QRegion& area);
  double cornerOpacity() const { return cornerOpacity_; }
  const QVariantAnimation& blinkAnimation() const { return blink_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void applyBlinking();
  void applyShape();

  QPointer<RecordRegionFrameModel> model_;
  QRectF region_;
  QColor red_;
  QImage still_;
  QRegion clear_;
  bool compositing_;
  bool blinking_ = false;
  double cornerOpacity_ = 1;
  QVariantAnimation blink_;
};

class RecordCountdownView : public QWidget {
  Q_OBJECT
 public:
  RecordCountdownView(const CountdownVM& vm, ui::ColorScheme scheme, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {168, 168}; }
  QRectF circleRect() const { return QRectF(18, 18, 132, 132); }
  QString numberText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPointer<const CountdownVM> vm_;
  ui::ColorScheme scheme_;
};

class RecordGifProgressView : public QWidget {
  Q_OBJECT
 public:
  explicit RecordGifProgressView(ui::ColorScheme scheme, QWidget* parent = nullptr);
  QRectF cardRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ui::ColorScheme scheme_;
};

}  // namespace kelvane
