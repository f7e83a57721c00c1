// The permission guide of automatic scrolling: a small floating card, on top and centred on the
// capture's screen, that says why the capture cannot scroll by itself, opens the help page, offers
// to restart the program (after 8 fruitless checks, or at once when the owner already suspects a
// permission that is not in effect) and checks the permission once a second. It reports back once:
// granted when a check finds the permission, later on its Later button or Esc.
//
// On X11 the permission is the server's XTEST extension; the card's texts say so, and that
// scrolling by hand still works. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

#include "clock.h"
#include "synthetic_wheel.h"
#include "theme.h"

class QScreen;
class QLabel;

namespace kelvane {

class KVKeyPanel;

class ScrollAXGuideState : public QObject {
  Q_OBJECT
 public:
  explicit ScrollAXGuideState(bool showRestart, QObject* parent = nullptr)
      : QObject(parent), showRestart_(showRestart) {}
  // The restart hint and button are shown; once on, never off again.
  bool showRestart() const { return showRestart_; }
  void setShowRestart(bool value);

 signals:
  void showRestartChanged();

 private:
  bool showRestart_ = false;
};

struct ScrollAXGuideServices {
  Scheduler* scheduler = nullptr;
  SyntheticInputAccess access;
  // Opens the help page installed with the program through the desktop's opener.
  std::function<void()> openHelp;
  // Starts a program with an argument list (never through a shell); true when it started.
  std::function<bool(const QString& program, const QStringList& arguments)> startProcess;
  // This program's executable and process id.
  QString program;
  qint64 pid = 0;
  // Ends this program.
  std::function<void()> quit;

  static ScrollAXGuideServices live();
};

// The card: badge, title, body, the open button, the restart group while `showRestart`, the later
// button; it paints itself in the given colour scheme.
class ScrollAXGuideCard : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kCardWidth = 340;
  static constexpr int kMargin = 18;

  ScrollAXGuideCard(ScrollAXGuideState& state, std::function<void()> onOpenSettings, std::function<void()> onRestart,
                    std::function<void()> onLater, ui::ColorScheme scheme, QWidget* parent = nullptr);

  QWidget* restartGroup() const { return restartGroup_; }
  QWidget* openButton() const { return open_; }
  QWidget* restartButton() const { return restart_; }
  QWidget* laterButton() const { return later_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ui::ColorScheme scheme_;
  QWidget* restartGroup_ = nullptr;
  QWidget* open_ = nullptr;
  QWidget* restart_ = nullptr;
  QWidget* later_ = nullptr;
};

class ScrollAXGuideController : public QObject {
  Q_OBJECT
 public:
  ScrollAXGuideController(QScreen* screen, std::function<void()> onGranted, std::function<void()> onLater,
                          bool showRestart, int restartHintAfterPolls, ScrollAXGuideServices services);
  ~ScrollAXGuideController() override;

  // Builds and shows the card, takes the keys and starts the checks.
  void show();
  // Stops the checks, gives the keys back and removes the card.
  void close();
  void schedulePoll();
  void pollTrust(int token);
  void refitPanel();

  ScrollAXGuideState& state() { return *state_; }
  KVKeyPanel* panel() const { return panel_.get(); }
  ScrollAXGuideCard* host() const { return host_; }
  int pollCount() const { return pollCount_; }
  int pollToken() const { return pollToken_; }

 protected:
  // The key monitor while shown: Esc is the Later button and goes no further.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void later();
  QRect centredFrame(QSize size) const;

  QPointer<QScreen> screen_;
  std::function<void()> onGranted_;
  std::function<void()> onLater_;
  std::unique_ptr<ScrollAXGuideState> state_;
  std::unique_ptr<KVKeyPanel> panel_;
  QPointer<ScrollAXGuideCard> host_;
  bool keyMonitor_ = false;
  int pollToken_ = 0;
  int pollCount_ = 0;
  int restartHintAfterPolls_ = 8;
  ScrollAXGuideServices services_;
};

// The open button: asks for access (X11 has nothing to ask) and opens the help page.
void requestAccessibilityAccess(const ScrollAXGuideServices& services);
// The restart button: starts this program's own executable with `--relaunch-after <pid>` (an
// argument list, no shell) and ends this one; the new one waits for this one to end before it
// takes the single-instance socket. A start that fails is logged and the program ends all the same.
void relaunchApplication(const ScrollAXGuideServices& services);

}  // namespace kelvane
