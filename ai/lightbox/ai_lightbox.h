// The full-window viewer of the cloud image page: one turn's delivered images, one at a time, in
// the dark scheme whatever the application's appearance. Paging (chevrons, Left and Right), the
// counter "n / m" when the turn has several images, zoom by pinch (1 to 8) and by double click
// (one image pixel per screen pixel, and back), a drag that pans the zoomed picture, the
// comparison with the turn's first reference (held with the hold button, toggled with Space and
// Return), the prompt fetched from the service for the image shown, a notice on how the image was
// made and the image actions: copy, edit and save for bitmaps, copy SVG and download for ready
// vector results. The wheel does not zoom.
//
// The lightbox keeps only view state (zoom, pan, the hold, the fetched prompt): paging, the
// original flag and closing are writes of the view model's lightbox, and every action is an
// operation of the view model. The window layer gives it a new state in place while it pages. Its
// keys are shortcuts of the window while it is shown; it takes the focus when it is first shown
// and gives it back to where it was when the view model closes it. Texts from the service are
// shown as plain text. GUI thread only.
#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QPointer>
#include <QShortcut>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ai_image_view_model.h"
#include "ai_lightbox_rules.h"

class QSvgRenderer;

namespace kelvane {

class AIAsyncImage;
class AIImagePlaceholder;
namespace ui {
class HoverTracker;
}

// A capsule button of the lightbox: an icon with an optional title (none: a round icon button),
// white on a translucent capsule, or dark on white when `light`.
class AILightboxButton : public QAbstractButton {
  Q_OBJECT
 public:
  AILightboxButton(QString icon, std::optional<QString> title, QString help, bool light, std::function<void()> action,
                   QWidget* parent = nullptr);
  const QString& icon() const { return icon_; }
  const std::optional<QString>& title() const { return title_; }
  bool light() const { return light_; }
  bool hovering() const { return hovering_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  QString icon_;
  std::optional<QString> title_;
  bool light_;
  bool hovering_ = false;
  ui::HoverTracker* tracker_ = nullptr;
};

// The hold button: the original shows while it is pressed (and stops when the pointer strays more
// than 40 points); assistive technologies press it to toggle the original instead.
class AILightboxHoldButton : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kMaxDistance = 40.0;
  AILightboxHoldButton(QString title, std::function<void(bool)> setHolding, std::function<void()> onToggle,
                       QWidget* parent = nullptr);
  bool holding() const { return holding_; }
  void setHolding(bool holding);
  const QString& title() const { return title_; }
  void toggle() { onToggle_(); }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QString title_;
  std::function<void(bool)> setHolding_;
  std::function<void()> onToggle_;
  bool holding_ = false;
  QPointF pressedAt_;
};

// A chevron of the stage row: a 40 by 40 circle, drawn at 0.25 while disabled.
class AILightboxChevron : public QAbstractButton {
  Q_OBJECT
 public:
  AILightboxChevron(QString symbol, QString help, std::function<void()> action, QWidget* parent = nullptr);
  void setAvailable(bool available);
  QSize sizeHint() const override { return {40, 40}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString symbol_;
  ui::HoverTracker* tracker_ = nullptr;
};

// A vector result drawn from its cleaned SVG at the size it is shown, so that it stays sharp at
// every zoom; a file that is no SVG is decoded as a picture instead. The placeholder shows while
// it loads and after a failure.
class AILightboxVectorPicture : public QWidget {
  Q_OBJECT
 public:
  explicit AILightboxVectorPicture(std::optional<QString> url, QWidget* parent = nullptr);
  ~AILightboxVectorPicture() override;
  bool loaded() const { return drawing_ != nullptr || !bitmap_.isNull(); }
  bool failed() const { return failed_; }
  // The cleaned document drawn (empty for a picture that is no SVG).
  const QByteArray& svg() const { return svg_; }

 signals:
  void settled();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void apply(const QByteArray& bytes);
  std::optional<QString> url_;
  bool started_ = false;
  bool failed_ = false;
  QByteArray svg_;
  std::unique_ptr<QSvgRenderer> drawing_;
  QImage bitmap_;
  AIImagePlaceholder* placeholder_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class AILightbox;

// The stage: the picture fitted to the space between the bars, scaled and moved by the zoom and
// pan, and the gestures on it.
class AILightboxStage : public QWidget {
  Q_OBJECT
 public:
  explicit AILightboxStage(AILightbox& lightbox, QWidget* parent = nullptr);
  // The picture's rectangle at zoom 1 without pan, and as drawn now.
  QRectF fittedRect() const;
  QRectF contentRect() const;
  // The picture shown (an AIAsyncImage, or an AILightboxVectorPicture for a ready vector result),
  // and whether it has loaded.
  QWidget* picture() const { return picture_; }
  bool pictureLoaded() const;
  QWidget* originalTag() const { return originalTag_; }
  void place();
  void setPicture(QWidget* picture);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  AILightbox& lightbox_;
  QWidget* picture_ = nullptr;
  QWidget* originalTag_ = nullptr;
  std::optional<QPointF> pressedAt_;
  bool dragging_ = false;
  std::optional<double> pinch_;  // the magnification of the pinch under way
  bool pinching_ = false;
};

class AILightbox : public QWidget {
  Q_OBJECT
 public:
  AILightbox(AIImageViewModel& model, AILightboxState state, QWidget* parent = nullptr);
  ~AILightbox() override;

  const AILightboxState& state() const { return state_; }
  // A new state in place (paging, the original flag): the view state stays, and a new index
  // resets the zoom and pan.
  void setState(AILightboxState state);

  // What the lightbox shows, from the view model: the image at the index (none out of range), the
  // turn's first reference, whether the original shows, the turn's image count.
  std::optional<AIImageInfo> currentImage() const;
  std::optional<AIEchoRef> originalRef() const;
  bool showingOriginal() const;
  qint64 imageCount() const;
  QString titleText() const;
  std::vector<AILightboxNoticeRun> noticeRuns() const;
  // The size the stage fits: the image's, 1024 by 1024 without an image.
  QSizeF imageSize() const;
  bool showsCheckerboard() const;

  // The operations of its buttons, keys and gestures.
  void close();
  void step(int delta);
  void previous() { step(-1); }
  void next() { step(+1); }
  void toggleOriginal();
  void resetZoom(bool animated);
  void setZoom(double zoom, bool animated);
  void toggleActualSize();
  // The gestures: a pinch's magnification while it changes and its end; a drag's translation while
  // it changes and its end.
  void pinchChanged(double magnification);
  void pinchEnded();
  void dragChanged(QPointF translation);
  void dragEnded();
  void setHoldingOriginal(bool holding);

  double zoom() const { return zoom_; }
  double zoomBase() const { return zoomBase_; }
  QPointF offset() const { return offset_; }
  QPointF offsetBase() const { return offsetBase_; }
  // The zoom and pan drawn now (they move to the values above while a reset or actual size runs).
  double shownZoom() const { return shownZoom_; }
  QPointF shownOffset() const { return shownOffset_; }
  bool zoomAnimating() const { return zoomAnimation_.state() == QAbstractAnimation::Running; }
  bool holdingOriginal() const { return holdingOriginal_; }
  const std::optional<QString>& prompt() const { return prompt_; }
  // The prompt requests started, for the tests of paging.
  int promptRequests() const { return promptRequests_; }

  // The parts, for the tests.
  QWidget* markBadge() const { return badge_; }
  QWidget* titleLabel() const { return title_; }
  QString shownTitle() const;
  QWidget* counter() const { return counter_; }
  QString counterText() const;
  AILightboxButton* closeButton() const { return closeButton_; }
  AILightboxChevron* previousButton() const { return previousButton_; }
  AILightboxChevron* nextButton() const { return nextButton_; }
  AILightboxStage* stage() const { return stage_; }
  AILightboxHoldButton* holdButton() const { return hold_; }
  std::vector<AILightboxButton*> actionButtons() const;
  QWidget* notice() const { return notice_; }
  const std::vector<QShortcut*>& shortcuts() const { return shortcuts_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  friend class AILightboxStage;
  enum class Actions { none, bitmap, vector };

  void follow();
  void refresh();
  void rebuildActions(Actions actions);
  void startPrompt();
  void animateTo(double zoom, QPointF offset, bool animated);
  void applyShown(double zoom, QPointF offset);
  bool reduceMotion() const;

  AIImageViewModel& model_;
  AILightboxState state_;
  double zoom_ = 1.0;
  double zoomBase_ = 1.0;
  QPointF offset_;
  QPointF offsetBase_;
  double shownZoom_ = 1.0;
  QPointF shownOffset_;
  bool holdingOriginal_ = false;
  std::optional<QString> prompt_;
  std::optional<QString> promptKey_;
  bool promptStarted_ = false;
  quint64 promptGeneration_ = 0;
  int promptRequests_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  QVariantAnimation zoomAnimation_;
  double animationFromZoom_ = 1.0;
  QPointF animationFromOffset_;

  QPointer<QWidget> returnFocus_;
  bool focusGiven_ = false;
  bool focusReturned_ = false;

  QWidget* badge_ = nullptr;
  QWidget* title_ = nullptr;
  QWidget* counter_ = nullptr;
  AILightboxButton* closeButton_ = nullptr;
  AILightboxChevron* previousButton_ = nullptr;
  AILightboxChevron* nextButton_ = nullptr;
  AILightboxStage* stage_ = nullptr;
  QWidget* notice_ = nullptr;
  QWidget* actionGroup_ = nullptr;
  AILightboxHoldButton* hold_ = nullptr;
  std::vector<AILightboxButton*> actions_;
  Actions shownActions_ = Actions::none;
  bool actionsBuilt_ = false;
  std::vector<QShortcut*> shortcuts_;
  QShortcut* spaceKey_ = nullptr;
  QShortcut* returnKey_ = nullptr;
  // What the picture shows now: the original or the image, by its addresses.
  std::optional<std::tuple<bool, std::optional<QString>, qint64>> pictureKey_;
};

}  // namespace kelvane
