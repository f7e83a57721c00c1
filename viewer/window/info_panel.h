// The side panel of a viewer window listing what is known about the current document: its pixel
// or file facts, the canvas backdrop choice, the red, green and blue histogram, the EXIF facts and
// the colour space. It reads the window's ViewerState and writes only its backdrop; the root view
// places it, shapes it and closes it. Every value from the file is shown as plain text.
#pragma once

#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <memory>

#include "image_info.h"
#include "viewer_state.h"

class QVBoxLayout;

namespace kelvane {

namespace ui {
class KVSegmentedBase;
}

// The three channel curves over one linear scale, red then green then blue at half opacity; a
// channel list of any other length than 256 is left out. The scale is set by the bins between the
// end ones (clipped shadows and highlights would flatten everything else), and an end bin taller
// than that is cut at the top.
class ViewerHistogramView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 88;
  ViewerHistogramView(KVHistogram histogram, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  KVHistogram histogram_;
};

// Paints the curves of per-channel counts into `rect` (exposed for a channel list of another length).
void paintHistogramCurves(QPainter& painter, const QRectF& rect, const std::vector<std::vector<qint64>>& channels);

class ViewerInfoPanel : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 300;

  explicit ViewerInfoPanel(ViewerState* state, QWidget* parent = nullptr);

  QScrollArea* scrollArea() const { return scroll_; }
  // The rows of a document without image information: format, dimensions, file size, duration.
  static QList<KVInfoEntry> fileEntries(const ViewerDocument& document);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuild();
  void addRow(QVBoxLayout* column, const KVInfoEntry& entry);
  void addHeader(QVBoxLayout* column, const QString& title);
  void addMuted(QVBoxLayout* column, const QString& text);
  void addBackgroundSection(QVBoxLayout* column);

  QPointer<ViewerState> state_;
  std::shared_ptr<const ViewerDocument> shown_;
  bool built_ = false;
  QScrollArea* scroll_;
  QPointer<ui::KVSegmentedBase> backdrop_;
};

}  // namespace kelvane
