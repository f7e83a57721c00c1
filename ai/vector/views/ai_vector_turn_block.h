// A vectorise turn in the chat, in place of the bitmap grid. While its first slot draws, and after
// it failed, the working card: the user's source greyed, the latest partial preview blurred, the
// edge glow and the best fidelity so far, or a failure symbol, with the caption under it while it
// draws. Once the slot is done with a vector image, the result block: the result card, its facts,
// format tags and notes, the action row (download, copy SVG, redo) and the settle badge; the block
// finds the formats already cached and prefetches the files. GUI thread only.
#pragma once

#include <QImage>
#include <QPointer>
#include <QSizeF>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>
#include <set>

#include "ai_spring_capsule.h"
#include "ai_turn_ui_state.h"
#include "ai_vector_format.h"

class QGraphicsOpacityEffect;
class QVBoxLayout;

namespace kelvane {

class AIImageViewModel;
class AIActionButton;
class AIWrappedText;
class AIVectorResultCardView;
class AIVectorInfoLine;
class AIVectorFormatTags;
class AIVectorHonestNotes;
namespace ui {
class EdgeAuraGlow;
}

// The best fidelity so far on a dark capsule, at the foot of the working card.
class AIVectorFidelityCapsule : public AISpringCapsule {
  Q_OBJECT
 public:
  explicit AIVectorFidelityCapsule(qint64 value, QWidget* parent = nullptr);
  void setValue(qint64 value);
  qint64 value() const { return value_; }
  // The text drawn now: a new value counts up (or down) to itself over 0.6 s, at once under
  // reduced motion or before the capsule first shows.
  QString text() const;
  QSize sizeHint() const override;

 protected:
  void paintContent(QPainter& painter, const QRectF& rect) override;

 private:
  static QString textOf(qint64 value);
  qint64 value_;
  qint64 shownValue_;
  QVariantAnimation counting_;
};

class AIVectorWorkingCard : public QWidget {
  Q_OBJECT
 public:
  AIVectorWorkingCard(AIImageViewModel& model, QString turnKey, AISlotUI slot, bool running, double radius,
                      QWidget* parent = nullptr);
  void setSlot(AISlotUI slot, bool running);
  const AISlotUI& slot() const { return slot_; }

  // The layers present now.
  bool showsSource() const { return !source_.isNull(); }
  bool showsPartial() const { return !partial_.isNull() && slot_.card == AISlotUI::Card::drawing; }
  bool showsFailure() const { return slot_.card == AISlotUI::Card::failed; }
  ui::EdgeAuraGlow* glow() const { return glow_; }
  // The glow's opacity now (it fades in to 1, or 0.85 while the stream reconnects, and out to 0).
  double glowOpacity() const;
  AIVectorFidelityCapsule* capsule() const { return capsule_; }
  // The greyed source and the blurred partial as they are drawn (null when absent).
  const QImage& sourceLayer() const { return source_; }
  const QImage& partialLayer() const { return partial_; }
  // How far the newest partial has come in (1 once it is fully there).
  double partialOpacity() const { return partialFade_; }
  // The partial a newer one is taking over from, while it fades out; null otherwise.
  const QImage& leavingPartialLayer() const { return leaving_; }
  double leavingPartialOpacity() const { return leaving_.isNull() ? 0.0 : leavingFrom_ * (1 - partialFade_); }
  // The fade of a partial coming in (and of the one it replaces going out).
  QVariantAnimation& partialAnimation() { return partialAnimation_; }

 signals:
  // A layer finished loading.
  void layersChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend struct AIVectorWorkingCardLoads;
  void apply();
  void place();

  AIImageViewModel& model_;
  QString turnKey_;
  AISlotUI slot_;
  bool running_ = false;
  double radius_;
  std::optional<QString> sourceUrl_;
  std::optional<QString> partialUrl_;
  QImage source_;
  QImage partial_;
  QImage leaving_;
  double leavingFrom_ = 0;
  double partialFade_ = 1;
  QVariantAnimation partialAnimation_;
  ui::EdgeAuraGlow* glow_ = nullptr;
  QGraphicsOpacityEffect* glowFade_ = nullptr;
  QVariantAnimation glowAnimation_;
  AIVectorFidelityCapsule* capsule_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// "Takes a while; you may leave" under a drawing card; the slow text once the run is slow.
class AIVectorCaption : public QWidget {
  Q_OBJECT
 public:
  AIVectorCaption(AIImageViewModel& model, AISlotUI slot, QWidget* parent = nullptr);
  void setSlot(AISlotUI slot);
  // The key shown now, none when the caption is empty.
  std::optional<QString> key() const { return key_; }
  AIWrappedText* textView() const { return text_; }
  bool ticking() const { return timer_.isActive(); }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void tick();
  AIImageViewModel& model_;
  AISlotUI slot_;
  std::optional<QString> key_;
  AIWrappedText* text_ = nullptr;
  QTimer timer_;
};

// "Settled: 12 points" with a four-pointed star on a soft capsule; it springs in once.
class AIVectorSettleBadge : public AISpringCapsule {
  Q_OBJECT
 public:
  explicit AIVectorSettleBadge(QString title, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintContent(QPainter& painter, const QRectF& rect) override;

 private:
  QString title_;
};

class AIVectorResultBlock : public QWidget {
  Q_OBJECT
 public:
  AIVectorResultBlock(AIImageViewModel& model, QString turnKey, AITurnUIState state, AIImageInfo image, QSizeF box,
                      QWidget* parent = nullptr);
  void setState(AITurnUIState state, AIImageInfo image, QSizeF box);

  // Download and format pick as the buttons and tags run them.
  void download();
  void pickFormat(AIVectorFormat format);

  AIVectorResultCardView* card() const { return card_; }
  AIVectorInfoLine* infoLine() const { return info_; }
  AIVectorFormatTags* formatTags() const { return tags_; }
  AIVectorHonestNotes* notes() const { return notes_; }
  AIActionButton* downloadButton() const { return download_; }
  AIActionButton* copyButton() const { return copy_; }
  AIActionButton* redoButton() const { return redo_; }
  QWidget* settleBadge() const { return settle_; }
  const std::set<AIVectorFormat>& cached() const { return cached_; }
  // The prefetch of the current image has run to its end.
  bool prefetched() const { return prefetchedId_ == image_.imageId; }
  // The opacity an action button is drawn at.
  static double buttonOpacity(const AIActionButton* button);

 signals:
  void cachedChanged();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  friend struct AIVectorResultBlockTask;
  void rebuildDetails();
  void refreshActions();
  void startTask();

  AIImageViewModel& model_;
  QString turnKey_;
  AITurnUIState state_;
  AIImageInfo image_;
  QSizeF box_;
  std::set<AIVectorFormat> cached_;
  QString taskId_;
  QString prefetchedId_;
  QVBoxLayout* column_ = nullptr;
  AIVectorResultCardView* card_ = nullptr;
  AIVectorInfoLine* info_ = nullptr;
  AIVectorFormatTags* tags_ = nullptr;
  AIVectorHonestNotes* notes_ = nullptr;
  QWidget* details_ = nullptr;
  AIActionButton* download_ = nullptr;
  AIActionButton* copy_ = nullptr;
  AIActionButton* redo_ = nullptr;
  QWidget* settle_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class AIVectorTurnBlock : public QWidget {
  Q_OBJECT
 public:
  AIVectorTurnBlock(AIImageViewModel& model, QString turnKey, AITurnUIState state, QWidget* parent = nullptr);
  void setState(AITurnUIState state);

  // The slot shown: the first one, else a drawing slot 0.
  static AISlotUI shownSlot(const AITurnUIState& state);
  // Width over height: the plan's size, else the vector canvas, else the image's size, else 1.
  static double aspectRatio(const AITurnUIState& state, const AISlotUI& slot);
  // The long side 400 points, the short side at least 120; a ratio that is not a positive finite
  // number gives 400 x 400.
  static QSizeF aspectBox(double ratio);
  static bool showsResult(const AISlotUI& slot);

  AIVectorWorkingCard* workingCard() const { return working_; }
  AIVectorCaption* caption() const { return caption_; }
  AIVectorResultBlock* resultBlock() const { return result_; }

 private:
  void apply();
  AIImageViewModel& model_;
  QString turnKey_;
  AITurnUIState state_;
  QVBoxLayout* column_ = nullptr;
  AIVectorWorkingCard* working_ = nullptr;
  AIVectorCaption* caption_ = nullptr;
  AIVectorResultBlock* result_ = nullptr;
};

}  // namespace kelvane
