// The status line of a vectorise turn while it draws: its place in the service's queue, the strip of
// the four steps (analysing, reconstructing, refining, exporting) with the current one lit, the time
// since drawing started, ticking every second, and the stop pill. It measures its one-line form at
// three levels of detail (every step labelled; done steps bare; only the active step labelled) and
// takes the most detailed one that fits, else two lines. GUI thread only.
#pragma once

#include <QTimer>
#include <QWidget>

#include <map>
#include <optional>

#include "ai_turn_ui_state.h"
#include "ai_vector_progress_rules.h"

namespace kelvane {

class AIImageViewModel;
class AIStopPill;

struct AIVectorStatusMetrics {
  double available = 0;
  std::map<int, double> ideal;  // level 1, 2, 3 -> width of the one-line form
  bool operator==(const AIVectorStatusMetrics&) const = default;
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
  AIStopPill* stop_ = nullptr;
  QTimer timer_;
};

}  // namespace kelvane
