// The first-run onboarding: two or three steps (welcome with the main features, the ways to use
// the program, and, when the file-manager integration still needs enabling, a step with the
// status card), progress markers, skip, back, next and start. The view stores nothing: skip and
// start call the completion it was given. OnboardingWindow hosts it at 720 x 560; closing the
// window runs the same completion.
#pragma once

#include <QPixmap>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

#include "finder_extension_status.h"
#include "finder_status_card.h"
#include "theme.h"

class QScrollArea;
class QVBoxLayout;
class QHBoxLayout;
class QAbstractButton;

namespace kelvane {

// The markers of the header: numbered circles joined by connectors, filled up to the current step.
class OnboardingMarkers : public QWidget {
  Q_OBJECT
 public:
  OnboardingMarkers(int stepCount, ui::ThemeWatcher* theme, QWidget* parent = nullptr);
  void setStep(int step);
  int step() const { return step_; }
  // Whether marker i (0-based) is filled, and whether the connector before marker i is.
  bool markerFilled(int i) const { return i <= step_; }
  bool connectorFilled(int i) const { return i >= 1 && step_ >= i; }
  QRectF markerRect(int i) const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int stepCount_;
  int step_ = 0;
  ui::ThemeWatcher* theme_;
};

class OnboardingView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kTransitionMs = 250;

  OnboardingView(KVFinderExtensionStatus statusProvider, int initialStep, std::function<void()> onFinish,
                 FinderCardServices cardServices = FinderCardServices::live(), ui::ThemeWatcher* theme = nullptr,
                 QWidget* parent = nullptr);

  int step() const { return step_; }
  int stepCount() const { return stepCount_; }
  bool includesFinderStep() const { return includesFinderStep_; }
  bool isTransitioning() const { return transition_.state() == QAbstractAnimation::Running; }

  QAbstractButton* skipButton() const { return skip_; }
  // Absent on step 0.
  QAbstractButton* backButton() const { return back_; }
  // "start" on the last step, "next" before it.
  QAbstractButton* forwardButton() const { return forward_; }
  OnboardingMarkers* markers() const { return markers_; }
  // The status card of the integration step while it is shown.
  FinderExtensionStatusCard* statusCard() const { return card_; }
  // The way-2 detail key of the usage step.
  QString way2DetailKey() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void goBack();
  void goNext();
  void moveTo(int step);
  void buildStep();
  void buildFooter();
  QWidget* welcomeStep();
  QWidget* usageStep();
  QWidget* finderStep();

  KVFinderExtensionStatus provider_;
  std::function<void()> onFinish_;
  FinderCardServices cardServices_;
  ui::ThemeWatcher* theme_;
  bool includesFinderStep_;
  int stepCount_;
  int step_;

  OnboardingMarkers* markers_ = nullptr;
  QAbstractButton* skip_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* column_ = nullptr;
  QVBoxLayout* columnLayout_ = nullptr;
  QWidget* footer_ = nullptr;
  QHBoxLayout* footerLayout_ = nullptr;
  QPointer<QAbstractButton> back_;
  QPointer<QAbstractButton> forward_;
  QPointer<FinderExtensionStatusCard> card_;
  QPointer<QWidget> page_;

  // The slide-and-fade between two steps: the old page's image leaves towards the leading edge,
  // the new one's enters from the trailing edge.
  class TransitionOverlay;
  QPointer<TransitionOverlay> overlay_;
  QVariantAnimation transition_;
};

class OnboardingWindow : public QWidget {
  Q_OBJECT
 public:
  OnboardingWindow(KVFinderExtensionStatus statusProvider, int initialStep, std::function<void()> onFinish,
                   FinderCardServices cardServices = FinderCardServices::live(), ui::ThemeWatcher* theme = nullptr);
  OnboardingView* view() const { return view_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void finish();
  std::function<void()> onFinish_;
  bool finished_ = false;
  OnboardingView* view_;
};

}  // namespace kelvane
