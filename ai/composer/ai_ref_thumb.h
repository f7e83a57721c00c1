// The composer's reference tiles: AIRefThumb shows one attached reference (its picture, the upload
// overlay until the reference is ready with its input, a corner tag, and a remove control shown on
// hover); AIAddRefTile adds one and, when the composer asks for an image, pulses a ring (held at
// rest under reduce motion). Names are plain text. GUI thread only.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

class QPainter;

#include <functional>
#include <optional>

#include "ai_image_view_model.h"
#include "hover.h"

namespace kelvane {

class AIAsyncImage;

// The reference still needs its spinner: not ready, or ready without the input a turn sends.
inline bool aiRefShowsUpload(const AIComposerRef& ref) {
  return !(ref.status == AIComposerRef::Status::ready && ref.input.has_value());
}

// What the thumbnail's corner tag says: the result tag for a reference taken from a result, else
// the composer's tag; its tooltip and accessible text.
struct AIRefCornerTag {
  QString text;
  QString tooltip;
  QString accessible;
  bool operator==(const AIRefCornerTag&) const = default;
};
std::optional<AIRefCornerTag> aiRefCornerTag(const AIComposerRef& ref, const std::optional<QString>& cornerTag,
                                             const std::optional<QString>& cornerHelp);
// The name when it is not empty, else the generic reference text.
QString aiRefTooltip(const AIComposerRef& ref);

class AIRefRemoveButton;

class AIRefThumb : public QWidget {
  Q_OBJECT
 public:
  struct Inputs {
    AIComposerRef ref;
    std::optional<QString> cornerTag;
    std::optional<QString> cornerHelp;
    std::function<void()> onRemove;
  };
  explicit AIRefThumb(Inputs inputs, QWidget* parent = nullptr);
  ~AIRefThumb() override;

  void setInputs(Inputs inputs);
  const Inputs& inputs() const { return inputs_; }
  QUuid refId() const { return inputs_.ref.id; }
  bool hovering() const { return hovering_; }
  bool showsUpload() const { return aiRefShowsUpload(inputs_.ref); }
  const std::optional<AIRefCornerTag>& cornerTag() const { return tag_; }
  QRectF cornerTagRect() const;
  AIAsyncImage* image() const { return image_; }
  // Lies over the thumbnail's top-trailing corner (a sibling, so it may stand out of the tile).
  QAbstractButton* removeButton() const;
  double removeOpacity() const;
  QSize sizeHint() const override { return {56, 56}; }

  bool event(QEvent* event) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void placeRemove();
  void applyImage();

  Inputs inputs_;
  std::optional<AIRefCornerTag> tag_;
  AIAsyncImage* image_ = nullptr;
  QWidget* overlay_ = nullptr;
  QPointer<AIRefRemoveButton> remove_;
  bool hovering_ = false;
  QVariantAnimation spinner_;
  double spin_ = 0;
  friend class AIRefThumbOverlay;
};

class AIAddRefTile : public QAbstractButton {
  Q_OBJECT
 public:
  AIAddRefTile(bool need, std::function<void()> action, QWidget* parent = nullptr);

  void setNeed(bool need);
  bool need() const { return need_; }
  bool hovering() const { return hovering_; }
  ui::HoverTracker* hoverTracker() const { return tracker_; }
  // The ring now: its opacity and line width (0.35 and 0 at rest, 0 and 5 at the end of a pulse).
  double ringOpacity() const;
  double ringWidth() const;
  bool pulsing() const { return pulse_.state() == QAbstractAnimation::Running; }
  QString label() const;
  QColor foreground() const;
  bool dashedBorder() const { return !need_; }
  // The pulse ring, 2 points outside the tile: its owner calls this from its own paint, in its
  // coordinates.
  void paintRing(QPainter& painter) const;
  QSize sizeHint() const override { return {56, 56}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void restartPulse();

  bool need_;
  std::function<void()> action_;
  ui::HoverTracker* tracker_ = nullptr;
  bool hovering_ = false;
  double phase_ = 0;  // 0 at rest, 1 at the end of a pulse
  QVariantAnimation pulse_;
};

}  // namespace kelvane
