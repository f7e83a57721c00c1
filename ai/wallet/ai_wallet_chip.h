// The points chip in the main window's header: the available points of the cloud image service,
// a ring that pulses while points are frozen with a tag naming them, the difference of each change
// of the available points floating up out of its corner (1.3 s), and the settled tag (1.5 s) after a
// charged turn, after which it sets the store's mark back to none. A click toggles the page's
// walletPanelOpen, which opens the wallet panel as a popup under the chip; the popup closing (a
// click elsewhere) clears the flag, and so does the chip leaving the screen. With reduce motion on
// (the desktop's setting), no ring, no floats and no animated changes. The host shows the chip
// only while the wallet is offered: the service's configuration enables the feature and an account
// is signed in. GUI thread only; the timers wait on the injectable scheduler.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QVariantAnimation>

#include <functional>
#include <optional>
#include <vector>

#include "ai_image_view_model.h"
#include "clock.h"

namespace kelvane {

class AIWalletPanel;

// One floating difference: rises 6 into place while it fades in (0.24 s), holds, then floats 22 up
// and fades out (0.96 s). Lets the pointer through.
class AIChipFloatView : public QWidget {
  Q_OBJECT
 public:
  AIChipFloatView(QString text, bool minus, QWidget* parent);
  const QString& text() const { return text_; }
  bool minus() const { return minus_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  bool minus_;
  QVariantAnimation motion_;
};

// What the chip waits on and where its motion setting comes from.
struct AIWalletChipInputs {
  Scheduler* scheduler = nullptr;           // none: the system's
  std::function<bool()> reduceMotion = {};  // none: the desktop's, through the theme watcher
};

class AIWalletChip : public QAbstractButton {
  Q_OBJECT
 public:
  using Inputs = AIWalletChipInputs;
  static constexpr std::chrono::milliseconds kFloatLife{1300};
  static constexpr std::chrono::milliseconds kSettledLife{1500};

  explicit AIWalletChip(AIImageViewModel& model, Inputs inputs = {}, QWidget* parent = nullptr);
  ~AIWalletChip() override;

  // What the chip shows, for tests and assistive technologies.
  QString amountText() const;
  // The frozen or settled tag's text; empty when none shows.
  QString tagText() const;
  // The amount is still rolling to its new value.
  bool rolling() const { return roll_.state() == QAbstractAnimation::Running; }
  bool ringPulsing() const { return ring_.state() == QAbstractAnimation::Running; }
  bool hovering() const { return hovering_; }
  std::optional<qint64> settled() const { return settled_; }
  std::vector<AIChipFloatView*> floats() const;
  AIWalletPanel* panel() const { return panel_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool hitButton(const QPoint& pos) const override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool motionOff() const;
  qint64 available() const;
  qint64 frozen() const;
  void balanceChanged();
  void updatePulse();
  void availableChanged(qint64 amount);
  void addFloat(const QString& text, bool minus);
  void chipMarkChanged(AIWalletChipMark mark);
  void syncPanel();
  void placePanel();
  void syncTexts();

  QPointer<AIImageViewModel> model_;
  Scheduler& scheduler_;
  std::function<bool()> reduceMotion_;
  bool hovering_ = false;
  std::optional<qint64> lastAvailable_;
  qint64 lastAmount_ = 0;  // the amount shown last (0 without a balance)
  qint64 lastFrozen_ = 0;
  std::optional<qint64> settled_;
  std::vector<QPointer<AIChipFloatView>> floats_;
  std::vector<Scheduler::TaskId> timers_;
  QVariantAnimation ring_;
  QVariantAnimation roll_;
  double shownAmount_ = 0;
  QPointer<AIWalletPanel> panel_;
};

// Whether the header offers the wallet: the configuration is present and enables the service, and
// no sign-in stands in front of the page.
bool showsWallet(const AIImageViewModel& model, bool signedIn);

// Holds the chip in the header while the wallet is offered.
class AIWalletChipHost : public QWidget {
  Q_OBJECT
 public:
  AIWalletChipHost(AIImageViewModel& model, std::function<bool()> signedIn, AIWalletChipInputs inputs = {},
                   QWidget* parent = nullptr);
  AIWalletChip* chip() const { return chip_; }
  // Reads the sign-in state and the configuration again.
  void refresh();

 private:
  QPointer<AIImageViewModel> model_;
  std::function<bool()> signedIn_;
  AIWalletChipInputs inputs_;
  AIWalletChip* chip_ = nullptr;
};

}  // namespace kelvane
