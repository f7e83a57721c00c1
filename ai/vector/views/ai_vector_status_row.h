// The status line of a vectorise turn while it draws: its place in the service's queue, the strip of
// the four steps (analysing, reconstructing, refining, exporting) with the current one lit, the time
// since drawing started, ticking every second, and the stop pill. It measures its one-line form at
// three levels of detail (every step labelled; done steps bare; only the active step labelled) and
// takes the most detailed one that fits, else two lines. GUI thread only.
#pragma once

#include <QColor>
#include <QRectF>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <array>
#include <map>
#include <optional>

#include "ai_turn_ui_state.h"
#include "ai_vector_progress_rules.h"
#include "theme.h"

namespace kelvane {

class AIImageViewModel;
class AIStopPill;

struct AIVectorStatusMetrics {
  double available = 0;
  std::map<int, double> ideal;  // level 1, 2, 3 -> width of the one-line form
  bool operator==(const AIVectorStatusMetrics&) const = default;
};

// How a step chip is drawn: its dot's fill, outline and halo ring and its label's ink (a part the
// state does not draw is transparent).
struct AIVectorChipLook {
  QColor fill;
  QColor outline;
  QColor halo;
  QColor label;
  bool operator==(const AIVectorChipLook&) const = default;
  // The look a fraction `t` of the way from `from` to `to`.
  static AIVectorChipLook between(const AIVectorChipLook& from, const AIVectorChipLook& to, double t);
};

class AIVectorStatusRow : public QWidget {
  Q_OBJECT
 public:
  AIVectorStatusRow(AIImageViewModel& model, QString turnKey, AISlotUI slot, QWidget* parent = nullptr);
  void setSlot(AISlotUI slot);

  // The level of the one-line form for these measurements (an ideal width up to 0.5 wider than the
  // offered one still fits), none for the two-line form. Nothing offered, or a table without exactly
  // three entries, gives level 1.
  static std::optional<int> layoutLevel(const AIVectorStatusMetrics& metrics);
  static QString stepLabel(int step, const AIVectorStepsUI& steps);
  // The label of the active step, else the analysing label.
  static QString stepsAccessibilityLabel(const AIVectorStepsUI& steps);
  // Whether step i's label shows at a level (3 also for the two-line form).
  static bool labelShown(int level, AIVectorStepState state);
  // Step 2 skipped after a single pass: drawn as done.
  static bool onePassCase(int step, const AIVectorStepsUI& steps);
  // The look of a chip in a state (the one-pass case drawn as done).
  static AIVectorChipLook chipLook(AIVectorStepState state, bool onePass, ui::ColorScheme scheme);
  // Chip i as drawn now: a chip whose state changed goes over to its new look with ease-out in
  // 0.14 s.
  AIVectorChipLook chipLookNow(int step) const;
  QVariantAnimation& chipAnimation() { return chipAnimation_; }
  // Where chip i was last drawn (its dot and label).
  QRectF chipRect(int step) const { return chipRects_[static_cast<std::size_t>(step)]; }

  const AIVectorStepsUI& steps() const { return steps_; }
  AIVectorStatusMetrics metrics() const;
  // The form in use at the current width.
  std::optional<int> level() const { return layoutLevel(metrics()); }
  QString elapsedText() const;
  QString queueText() const;
  AIStopPill* stopPill() const { return stop_; }
  bool ticking() const { return timer_.isActive(); }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  double stripWidth(int level) const;
  double idealWidth(int level) const;
  double paintStrip(class QPainter& p, double x, double centreY, int level) const;
  void stop();
  void place();

  AIImageViewModel& model_;
  QString turnKey_;
  AISlotUI slot_;
  AIVectorStepsUI steps_;
  bool built_ = false;
  // The state (and one-pass case) a changing chip leaves, none for a chip at rest.
  std::array<std::optional<std::pair<AIVectorStepState, bool>>, 4> chipFrom_;
  QVariantAnimation chipAnimation_;
  double chipProgress_ = 1;
  // Where the chips were last drawn, for their tooltips.
  mutable std::array<QRectF, 4> chipRects_;
  AIStopPill* stop_ = nullptr;
  QTimer timer_;
};

}  // namespace kelvane
