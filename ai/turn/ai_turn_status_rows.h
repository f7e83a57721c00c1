// The small rows an assistant turn card places around a turn's content, each for one condition of
// the turn:
//   AIThinkingRow     three pulsing dots and "thinking" while the service works and no text came;
//   AIStreamingText   the text received so far, followed by a blinking caret;
//   AIDrawStatusRow   the three drawing steps, the seconds since drawing began and the stop pill;
//   AIReconnectBanner the warning while the turn's event stream is re-established, with a link;
//   AIDoneFooter      under a turn with delivered images: the honesty note, save / copy / edit
//                     (one image) and again, a summary line and the settled badge.
//
// How the card uses them: create each once, when its condition first holds, and keep it; on every
// new state of the turn call its setter (setText, setStep, setState) so that it updates in place;
// hide or delete it only when its condition no longer holds. Never rebuild a row for a streamed
// token. The dots, the caret and the shimmer of the image cards are repainted by the page's one
// AIAnimationDriver (ai_animation_driver.h); the elapsed seconds tick once a second while the row
// is shown. Every action is an operation of the view model. GUI thread only.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "ai_spring_capsule.h"
#include "ai_turn_ui_state.h"

class QHBoxLayout;

namespace kelvane {

class AIImageViewModel;
class AIActionButton;
class AILinkButton;
class AIStopPill;
class AIWrappedText;

class AIThinkingRow : public QWidget {
  Q_OBJECT
 public:
  explicit AIThinkingRow(QWidget* parent = nullptr);
  // Dot i's value at time t (0.6 each under reduced motion).
  double dotValue(int index, double t) const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class AIStreamingText : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMaxWidth = 640;
  static constexpr double kLineSpacing = 7;
  // U+258F, the left one-eighth block.
  static constexpr char16_t kCaret = u'\u258F';

  explicit AIStreamingText(QString text, QWidget* parent = nullptr);
  // The text so far; the widget stays, only its layout is redone.
  void setText(const QString& text);
  const QString& text() const { return text_; }
  // The caret's opacity at time t.
  double caretOpacity(double t) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

class AIDrawStatusRow : public QWidget {
  Q_OBJECT
 public:
  enum class StepState { done, current, pending };
  // Step n (1 to 3) against the current step.
  static StepState stepState(int n, int step);
  static QString stepLabel(int n);

  AIDrawStatusRow(AIImageViewModel& model, QString turnKey, int step, QWidget* parent = nullptr);
  void setStep(int step);
  int step() const { return step_; }
  // The elapsed text as it reads now.
  QString elapsedText() const;
  AIStopPill* stopPill() const { return stop_; }
  bool ticking() const { return timer_.isActive(); }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void stop();
  void describe();
  double stepsWidth() const;

  AIImageViewModel& model_;
  QString turnKey_;
  int step_ = 1;
  AIStopPill* stop_ = nullptr;
  QTimer timer_;
};

class AIReconnectBanner : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMaxWidth = 520;
  explicit AIReconnectBanner(std::function<void()> onReconnect, QWidget* parent = nullptr);
  AILinkButton* link() const { return link_; }
  AIWrappedText* textView() const { return text_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  AIWrappedText* text_ = nullptr;
  AILinkButton* link_ = nullptr;
};

// "已结算 N 积分" (plain) or the partial form with the points given back, on a capsule that springs
// in once per footer.
class AISettledBadge : public AISpringCapsule {
  Q_OBJECT
 public:
  explicit AISettledBadge(QWidget* parent = nullptr);
  void setContent(QString text, bool partial);
  const QString& text() const { return text_; }
  bool partial() const { return partial_; }
  QSize sizeHint() const override;

 protected:
  void paintContent(QPainter& painter, const QRectF& rect) override;

 private:
  QString text_;
  bool partial_ = false;
};

class AIDoneFooter : public QWidget {
  Q_OBJECT
 public:
  // What the footer shows for a turn's delivered images and state.
  struct Plan {
    enum class Badge { none, plain, partial };
    bool honestNote = false;
    bool singleImageActions = false;    // save, copy and edit: exactly one image
    std::optional<qint64> againPoints;  // the again button and its estimate: at least one image
    std::optional<QString> meta;        // the summary line: the turn has a plan
    Badge badge = Badge::none;
    QString badgeText;
    bool operator==(const Plan&) const = default;
  };
  // `estimate` gives the points of repeating the first image.
  static Plan plan(const std::vector<AIImageInfo>& images, const AITurnUIState& state,
                   const std::function<qint64(const AIImageInfo&)>& estimate);

  AIDoneFooter(AIImageViewModel& model, QString turnKey, AITurnUIState state, QWidget* parent = nullptr);
  void setState(AITurnUIState state);
  const Plan& currentPlan() const { return plan_; }

  QWidget* honestRow() const { return honest_; }
  AIActionButton* saveButton() const { return save_; }
  AIActionButton* copyButton() const { return copy_; }
  AIActionButton* editButton() const { return edit_; }
  AIActionButton* againButton() const { return again_; }
  AIWrappedText* metaLine() const { return meta_; }
  AISettledBadge* badge() const { return badge_; }

 private:
  void apply();
  std::optional<AIImageInfo> firstImage() const;

  AIImageViewModel& model_;
  QString turnKey_;
  AITurnUIState state_;
  Plan plan_;
  bool applied_ = false;
  QWidget* honest_ = nullptr;
  AIActionButton* save_ = nullptr;
  AIActionButton* copy_ = nullptr;
  AIActionButton* edit_ = nullptr;
  AIActionButton* again_ = nullptr;
  AIWrappedText* meta_ = nullptr;
  AISettledBadge* badge_ = nullptr;
};

}  // namespace kelvane
