// The capsule shown while a recording runs: a breathing red REC dot, the recorded time, pause or
// resume, stop, the format and, for a GIF, the size the file is likely to reach. The model holds
// what it shows; the controller feeds it from the recorder's ticks. GUI thread only.
#pragma once

#include <QObject>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

#include "record_settings.h"
#include "theme.h"

namespace kelvane {

class RecordingHUDModel : public QObject {
  Q_OBJECT
 public:
  explicit RecordingHUDModel(KVRecordFormat format, QObject* parent = nullptr) : QObject(parent), format_(format) {}

  KVRecordFormat format() const { return format_; }
  double elapsed() const { return elapsed_; }
  bool paused() const { return paused_; }
  qint64 gifRawBytes() const { return gifRawBytes_; }
  void setElapsed(double seconds);
  void setPaused(bool paused);
  void setGifRawBytes(qint64 bytes);

  // Whole minutes and seconds: 59.9 s reads "00:59", an hour "60:00".
  QString timeText() const;
  // A GIF's raw frame bytes over 25 as a size text; none for MP4 or before the first frame.
  std::optional<QString> gifEstimateText() const;

 signals:
  void changed();

 private:
  KVRecordFormat format_;
  double elapsed_ = 0;
  bool paused_ = false;
  qint64 gifRawBytes_ = 0;
};

class RecordingHUDView : public QWidget {
  Q_OBJECT
 public:
  // Transparent room around the capsule for its shadow.
  static constexpr int kMargin = 18;

  RecordingHUDView(RecordingHUDModel& model, ui::ColorScheme scheme, bool reduceMotion, QWidget* parent = nullptr);

  std::function<void()> onPause;
  std::function<void()> onStop;

  QSize sizeHint() const override;
  QRectF capsuleRect() const;
  QRectF pauseButtonRect() const;
  QRectF stopButtonRect() const;
  // The dot's opacity now: 0.4 paused, else breathing between 1 and 0.5.
  double dotOpacity() const;
  QString tooltipAt(QPointF point) const;

 signals:
  // The row grew or shrank (the estimate came or went); the panel follows sizeHint().
  void resizeRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  struct Layout {
    QRectF dot, rec, time, pause, stop, separator, format, estimate;
    double width = 0, height = 0;
  };
  Layout layout() const;

  RecordingHUDModel* model_;
  ui::ColorScheme scheme_;
  double pulse_ = 0;  // 0 full, 1 half opacity
  QVariantAnimation breathing_;
};

}  // namespace kelvane
