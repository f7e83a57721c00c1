// The live preview card: the content of the preview panel window beside the selection. It shows
// the capture as it grows (a status dot and title, a close button, the stitched slices as a strip
// of thumbnails with the newest at the bottom, the stitched height and slice count, the button that
// starts or stops automatic scrolling and the Done button) and, above the card, a warning when a
// frame could not be matched. It follows the scroll model and reports its buttons through three
// callbacks; the window's size comes from the panel's placement alone.
#pragma once

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "scroll_capture_model.h"
#include "scroll_views_geometry.h"
#include "scroll_views_paint.h"
#include "theme.h"

namespace kelvane {

struct ScrollPreviewActions {
  std::function<void()> onComplete;
  std::function<void()> onCancel;
  std::function<void()> onToggleAuto;
};

class ScrollPreviewPanelView : public QWidget {
 public:
  ScrollPreviewPanelView(std::shared_ptr<ScrollCaptureModel> scroll, ScrollPreviewActions actions,
                         ui::ColorScheme scheme, bool reduceMotion, QWidget* parent = nullptr);

  // The parts of the card a pointer can be over.
  enum class Part { none, close, strip, autoToggle, done, card };

  // The card's rectangle inside the view (below the toast slot), as drawn: while the strip grows
  // for new slices it is between the heights before and after.
  QRectF cardRect() const;
  QRectF dotRect() const;
  QRectF closeRect() const;
  QRectF stripRect() const;
  QRectF autoRect() const;
  QRectF doneRect() const;
  QRectF toastRect() const;
  Part partAt(QPointF point) const;
  // What the view shows now; for tests.
  bool toastShown() const;
  bool stripFadeShown() const;
  Part hovered() const { return hovered_; }
  bool dotPulsing() const { return dot_->state() == QAbstractAnimation::Running; }
  double bounceScale() const { return bounceScale_; }
  double cardOpacity() const;
  QString statsText() const;
  // The strip's growth when the number of slices changes: 0 to 1 over 0.14 s, then idle. While it
  // runs the strip eases from its height before to its new height, the slices slide up from
  // below and the new ones fade in.
  QVariantAnimation* stripAnimation() const { return grow_; }
  bool stripGrowing() const { return grow_->state() != QAbstractAnimation::Stopped; }
  // The height of the strip (or of the empty box) as drawn now.
  double shownStripHeight() const;
  // Called on every step that changes the drawn card's height.
  void setOnCardResized(std::function<void()> callback) { onCardResized_ = std::move(callback); }
  void setScheme(ui::ColorScheme scheme);
  void setReduceMotion(bool reduce) { reduceMotion_ = reduce; }
  // Without a compositor the window is cut to the card and drawn without its shadow.
  void setCompositing(bool compositing);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void phaseChanged();
  void segmentsChanged();
  double stripTarget() const;
  void flashChanged();
  void toastChanged();
  void bounce();
  void setHovered(Part part);
  void paintToast(QPainter& p) const;
  void paintCard(QPainter& p, double ratio);
  // The card without its strip's slices and status dot, drawn into a layer kept until it changes.
  void paintChrome(QPainter& p) const;
  // The slices, their flash, the top fade, the pill and the border, likewise.
  void paintStrip(QPainter& p, const QRectF& strip, double ratio);
  void paintEmpty(QPainter& p, const QRectF& strip) const;
  void paintButtons(QPainter& p) const;

  std::shared_ptr<ScrollCaptureModel> scroll_;
  ScrollPreviewActions actions_;
  ui::ColorScheme scheme_;
  bool reduceMotion_;
  bool compositing_ = true;
  Part hovered_ = Part::none;
  Part pressed_ = Part::none;
  double bounceScale_ = 1.0;
  scroll_views::LevelAnimation* dot_;
  scroll_views::LevelAnimation* flash_;
  scroll_views::LevelAnimation* toast_;
  scroll_views::LevelAnimation* auto_;
  QVariantAnimation* bounce_;
  // The slice the flash colour is on (it stays while the flash fades).
  std::optional<QUuid> flashID_;
  // The toast being shown or fading out.
  bool toastMismatch_ = false;

  // The strip's growth: from `growFrom_` to `growTo_` points high, the slices starting
  // `growSlide_` below their places, those from `growFirstNew_` on fading in.
  scroll_views::LevelAnimation* grow_;
  double growFrom_ = 0;
  double growTo_ = 0;
  double growSlide_ = 0;
  size_t growFirstNew_ = 0;
  size_t segmentCount_ = 0;
  std::function<void()> onCardResized_;

  // Layers kept between paints: what they show is in their key.
  struct ChromeKey {
    QRectF rect;
    double ratio = 0;
    ui::ColorScheme scheme = ui::ColorScheme::light;
    bool compositing = true;
    bool closeHovered = false;
    bool empty = true;
    bool ready = false;
    bool autoScrolling = false;
    double autoLevel = 0;
    QString stats;
    bool operator==(const ChromeKey&) const = default;
  };
  struct StripKey {
    QRectF rect;
    double ratio = 0;
    ui::ColorScheme scheme = ui::ColorScheme::light;
    quint64 slices = 0;
    double grow = 1;
    std::optional<QUuid> flashID;
    double flash = 0;
    bool pill = false;
    bool operator==(const StripKey&) const = default;
  };
  QImage chrome_;
  std::optional<ChromeKey> chromeKey_;
  QImage strip_;
  std::optional<StripKey> stripKey_;
  // Counts the changes of the slices.
  quint64 slicesGeneration_ = 0;
  // The thumbnails last drawn, at the strip's pixel size.
  QHash<QUuid, QImage> thumbs_;
};

}  // namespace kelvane
