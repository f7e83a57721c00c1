/*
 * Draws the card for the file-manager integration and runs its enabling, making its child widgets
 * anew from a small set of state flags. Status reads and the one-click enable go through
 * services_.runInBackground; their answers return through postBack to the GUI thread, where the
 * flags are changed. A changed flag shows only after rebuild(), so the handlers set their flags
 * first and call it last. Polling runs from showEvent to hideEvent, and the destructor cancels the
 * timers, whose callbacks hold the card's bare address.
 */
#include "finder_status_card.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <QVariantAnimation>

#include "buttons.h"
#include "card_parts.h"
#include "file_manager_integration.h"
#include "l10n.h"
#include "log.h"
#include "move_to_applications.h"
#include "text.h"
#include "tokens.h"

namespace kelvane {
namespace {

using cards::ColorPair;
using Outcome = KVFinderSyncRegistrar::EnableOutcome;

// cards::resolve turns a pair into one colour for the scheme of the moment. Widgets keep that
// colour, so a theme change needs rebuild() to make new ones.
constexpr ColorPair kSuccessText{"#13784F", "#6FE6C0"};
constexpr ColorPair kWarningText{"#7A2E0E", "#FDB022"};
constexpr ColorPair kSuccessFill{"#E5F7EF", "#34D6A0", 1.0, 0.14};
constexpr ColorPair kWarningFill{"#FEF3E5", "#FDB022", 1.0, 0.14};

QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// The enabled / not enabled capsule of the header.
class StatusCapsule : public QWidget {
 public:
  // Text, symbol and colours are fixed here; a capsule cannot change its state, so rebuild() makes
  // a new one each time.
  StatusCapsule(bool enabled, ui::ColorScheme scheme, QWidget* parent = nullptr)
      : QWidget(parent), fill_(cards::resolve(enabled ? kSuccessFill : kWarningFill, scheme)) {
    const QColor ink = cards::resolve(enabled ? kSuccessText : kWarningText, scheme);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 0, 10, 0);
    layout->setSpacing(4);
    layout->addWidget(new cards::SymbolView(
        enabled ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("exclamationmark.triangle.fill"), 11, ink));
    auto* label = cards::textLabel(text(enabled ? "desktop.finder.enabled" : "desktop.finder.disabled"), 13,
                                   QFont::Medium, ink, false);
    label->setObjectName(QStringLiteral("statusText"));
    layout->addWidget(label);
    setFixedHeight(24);
    setObjectName(QStringLiteral("statusCapsule"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill_);
    // Half the height as the radius makes both ends semicircles: the fixed height of 24 gives 12.
    painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
  }

 private:
  QColor fill_;
};

// A step of the manual path: its number in a gradient circle beside the text.
class StepNumber : public QWidget {
 public:
  StepNumber(int number, QWidget* parent = nullptr) : QWidget(parent), number_(number) { setFixedSize(20, 20); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ui::brandGradient());
    painter.drawEllipse(QRectF(rect()));
    // The pen was off so that the circle got no outline; text is drawn with the pen, so it must be
    // set again before the digits.
    painter.setPen(ui::onBrandColor());
    painter.setFont(ui::uiFont(13, QFont::DemiBold, true));
    painter.drawText(QRectF(rect()), Qt::AlignCenter, QString::number(number_));
  }

 private:
  int number_;
};

// The small turning indicator of a running enable.
class Spinner : public QWidget {
 public:
  explicit Spinner(QColor color, QWidget* parent = nullptr) : QWidget(parent), color_(color) {
    setFixedSize(16, 16);
    // The angle grows evenly over 1000 ms, so it stands at 90 after 250 ms. 360 is the same angle
    // as 0, so the next loop starts without a jump.
    turn_.setStartValue(0.0);
    turn_.setEndValue(360.0);
    turn_.setDuration(1000);
    // -1 repeats without end; the animation stops when the spinner is deleted, as turn_ is its
    // member.
    turn_.setLoopCount(-1);
    connect(&turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
      degrees_ = value.toDouble();
      update();
    });
    turn_.start();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    ui::paintSpinner(painter, QRectF(rect()), color_, degrees_);
  }

 private:
  QColor color_;
  double degrees_ = 0.0;
  QVariantAnimation turn_;
};

// Adding a widget to the layout gives it the holder as its parent, so callers may pass widgets
// made without one. With trailingStretch the widgets stay at the left; anything added to the
// returned row later lands behind the stretch, at the right edge.
QWidget* row(QWidget* parent, std::initializer_list<QWidget*> widgets, int spacing, bool trailingStretch) {
  auto* holder = new QWidget(parent);
  auto* layout = new QHBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  for (QWidget* widget : widgets) layout->addWidget(widget);
  if (trailingStretch) layout->addStretch(1);
  return holder;
}

}  // namespace

QStringList restartFileManagersThatNeedIt(const std::vector<FileManager>& installed) {
  QStringList asked;
  for (FileManager manager : installed) {
    // Nautilus, Nemo and Dolphin watch their folders; Thunar reads its actions when it starts.
    if (manager != FileManager::thunar) continue;
    // The full path is looked up first, and a manager that is not on PATH is neither run nor
    // listed in the result.
    const QString program = QStandardPaths::findExecutable(fileManagerProgram(manager));
    if (program.isEmpty()) continue;
    runTool(program, {QStringLiteral("--quit")}, std::chrono::seconds(5));
    asked << fileManagerProgram(manager);
  }
  // Written also when nothing was asked to quit; the list after the colon is then empty.
  appLog(KVLogLevel::info, QStringLiteral("重启文件管理器：") + asked.join(QStringLiteral(", ")),
         QStringLiteral("finder"));
  return asked;
}

// The scheduler is not set here, so it keeps the default of the struct, Scheduler::system().
FinderCardServices FinderCardServices::live() {
  FinderCardServices services;
  services.runInBackground = [](std::function<void()> work) { QThreadPool::globalInstance()->start(std::move(work)); };
  services.oneClickEnable = [] { return KVFinderSyncRegistrar::shared().oneClickEnable(); };
  services.reconcileInBackground = [] { KVFinderSyncRegistrar::shared().reconcileInBackground(); };
  services.restartFileManagers = [](QWidget* parent) {
    QMessageBox box(QMessageBox::Question, text("desktop.finder.restartConfirmTitle"),
                    text("desktop.finder.restartConfirmTitle"), QMessageBox::NoButton, parent);
    box.setInformativeText(text("desktop.finder.restartConfirmBody"));
    QPushButton* restart = box.addButton(text("desktop.finder.restartConfirmOk"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(text("desktop.common.cancel"), QMessageBox::RejectRole);
    // Enter falls on cancel, so the file managers are not quit by a stray key press.
    box.setDefaultButton(cancel);
    box.exec();
    // Compared with the restart button alone, so cancelling and closing the box both count as
    // declined.
    if (box.clickedButton() != restart) return false;
    // The file managers are looked up at the time of the click, so one installed while the card is
    // open is found too. The result is true even when none of them had to be quit.
    restartFileManagersThatNeedIt(findFileManagers(qEnvironmentVariable("PATH")));
    return true;
  };
  // The zero timer puts the offer off until control is back in the event loop. handleEnableOutcome
  // can therefore finish its rebuild() before the offer appears.
  services.offerMove = [] { QTimer::singleShot(0, [] { KVMoveToApplications::offerMoveIfNeeded(); }); };
  services.manualPathText = [] { return KVFinderSyncRegistrar::manualPathText(); };
  return services;
}

// Without a theme the shared watcher is used, so theme_ is never null. The card starts as not
// enabled and does not ask the provider here; the first reading is started by showEvent.
FinderExtensionStatusCard::FinderExtensionStatusCard(KVFinderExtensionStatus statusProvider, bool compact,
                                                     FinderCardServices services, ui::ThemeWatcher* theme,
                                                     QWidget* parent)
    : QWidget(parent),
      provider_(std::move(statusProvider)),
      compact_(compact),
      services_(std::move(services)),
      theme_(theme ? theme : &ui::ThemeWatcher::shared()),
      layout_(new QVBoxLayout(this)) {
  setObjectName(QStringLiteral("finderStatusCard"));
  setAttribute(Qt::WA_TranslucentBackground);
  layout_->setContentsMargins(20, 20, 20, 20);
  layout_->setSpacing(12);
  connect(theme_, &ui::ThemeWatcher::changed, this, &FinderExtensionStatusCard::rebuild);
  // The user may have changed the integration in another program, so coming back asks at once
  // instead of waiting for the next poll. This also runs while the card is hidden.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) refreshStatus();
  });
  rebuild();
}

FinderExtensionStatusCard::~FinderExtensionStatusCard() {
  stopPolling();
  // A recheck can outlast hideEvent, which stops only the polling, so it has to be cancelled here:
  // its callback uses the card without a check.
  if (recheckTask_) services_.scheduler->cancel(*recheckTask_);
}

// The order decides when several flags are set: an enable started from the manual path has both
// enabling_ and manualMode_ true and reports enabling.
FinderExtensionStatusCard::Shown FinderExtensionStatusCard::shown() const {
  if (enabled_) return Shown::enabled;
  if (enabling_) return Shown::enabling;
  if (manualMode_) return Shown::manual;
  return Shown::notEnabled;
}

// The call is queued on qApp, not on the card, because the card may be deleted while the worker is
// still busy. Queuing also means the work runs later from the event loop, even when postBack is
// called on the GUI thread.
void FinderExtensionStatusCard::postBack(QPointer<FinderExtensionStatusCard> card,
                                         std::function<void(FinderExtensionStatusCard&)> work) {
  // The pointer is only looked at on the GUI thread, where the card is deleted.
  QMetaObject::invokeMethod(
      qApp,
      [card = std::move(card), work = std::move(work)] {
        if (card) work(*card);
      },
      Qt::QueuedConnection);
}

void FinderExtensionStatusCard::refreshStatus() {
  // The function is copied so that the worker never reads a member of the card, which may be gone
  // by then. A provider without this function leaves the state as it is.
  auto isEnabled = provider_.isEnabled;
  if (!isEnabled) return;
  services_.runInBackground([card = QPointer<FinderExtensionStatusCard>(this), isEnabled] {
    const bool value = isEnabled();
    postBack(card, [value](FinderExtensionStatusCard& c) { c.applyStatus(value); });
  });
}

// Runs for each answer, every 2 s while visible, so it rebuilds only on a difference; otherwise
// buttons would be replaced under the pointer and the spinner would start over. A false answer
// leaves the manual path and the failure hint in place.
void FinderExtensionStatusCard::applyStatus(bool value) {
  bool changed = enabled_ != value;
  enabled_ = value;
  if (value) {
    // Must come before the flags are cleared. After a one-click success enabled_ is already true,
    // and a leftover openedSettings_ is what makes this answer count as a change; the next true
    // answer finds nothing left and does not rebuild.
    changed = changed || finderRestarted_ || openedSettings_ || manualMode_ || failureHint_;
    finderRestarted_ = openedSettings_ = manualMode_ = false;
    failureHint_.reset();
  }
  if (changed) rebuild();
}

// Each task runs once and schedules the next. Stopping first keeps at most one task waiting,
// however often this is called.
void FinderExtensionStatusCard::startPolling() {
  stopPolling();
  pollTask_ = services_.scheduler->schedule(kPollInterval, [this] {
    // The id is forgotten first, as this task has already fired; otherwise stopPolling(), called
    // from startPolling(), would cancel a finished one. The next poll is set without waiting for
    // the answer to this one.
    pollTask_.reset();
    refreshStatus();
    startPolling();
  });
}

void FinderExtensionStatusCard::stopPolling() {
  if (pollTask_) services_.scheduler->cancel(*pollTask_);
  pollTask_.reset();
}

void FinderExtensionStatusCard::enableWithOneClick() {
  // A second call while one runs is dropped, so two enables from this card never overlap. The flag
  // falls again in handleEnableOutcome.
  if (enabling_) return;
  enabling_ = true;
  failureHint_.reset();
  rebuild();
  // Copied for the worker, as in refreshStatus(). If the card is deleted meanwhile, the enable
  // still runs to its end and only its outcome is dropped.
  auto enable = services_.oneClickEnable;
  services_.runInBackground([card = QPointer<FinderExtensionStatusCard>(this), enable] {
    const Outcome outcome = enable();
    postBack(card, [outcome](FinderExtensionStatusCard& c) { c.handleEnableOutcome(outcome); });
  });
}

// Runs on the GUI thread. Each outcome but the two good ones leaves a hint, and the rebuild at the
// end shows the result. The earlier hint was cleared when the enable began.
void FinderExtensionStatusCard::handleEnableOutcome(Outcome outcome) {
  enabling_ = false;
  switch (outcome) {
    case Outcome::enabled:
    case Outcome::elected:
      enabled_ = true;
      manualMode_ = false;
      break;
    // A rejected enable leads straight into the manual path: besides the hint it does what
    // enterManualMode() does, so the user need not press that button.
    case Outcome::electionRejected:
      failureHint_ = text("desktop.finder.enableFailedHint");
      manualMode_ = true;
      services_.reconcileInBackground();
      openedSettings_ = true;
      break;
    case Outcome::blockedByMDM: failureHint_ = text("desktop.finder.mdmBlockedHint"); break;
    case Outcome::nonCanonical:
      failureHint_ = text("desktop.finder.nonCanonicalHint");
      services_.offerMove();
      break;
    case Outcome::noAppex: failureHint_ = text("desktop.finder.noAppexHint"); break;
  }
  rebuild();
}

void FinderExtensionStatusCard::enterManualMode() {
  manualMode_ = true;
  services_.reconcileInBackground();
  openedSettings_ = true;
  rebuild();
}

// The same steps as enterManualMode() without setting the mode, since its button exists only while
// the mode is on.
void FinderExtensionStatusCard::reopenExtensionSettings() {
  services_.reconcileInBackground();
  openedSettings_ = true;
  rebuild();
}

void FinderExtensionStatusCard::restartFinderAndRecheck() {
  if (!services_.restartFileManagers(this)) return;
  finderRestarted_ = true;
  // A second restart within 1500 ms replaces the waiting recheck, so the delay counts from the
  // latest one and only one id has to be kept.
  if (recheckTask_) services_.scheduler->cancel(*recheckTask_);
  recheckTask_ = services_.scheduler->schedule(kRecheckDelay, [this] {
    recheckTask_.reset();
    refreshStatus();
  });
  rebuild();
}

void FinderExtensionStatusCard::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Asks at once; the first poll comes only after 2000 ms.
  refreshStatus();
  startPolling();
}

void FinderExtensionStatusCard::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  stopPolling();
}

void FinderExtensionStatusCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const ui::ColorScheme scheme = theme_->scheme();
  QPainterPath shape;
  // Half a pixel inwards on each side puts the middle of the 1-wide border on pixel centres and
  // keeps the whole line inside the widget.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  painter.fillPath(shape, cards::resolve(cards::kCardSurface, scheme));
  painter.setPen(QPen(cards::resolve(cards::kHairline, scheme), 1));
  painter.drawPath(shape);
}

// Removes the old contents and builds from the flags alone, so nothing may be kept in a child
// widget between calls. The enabled state shows only the ready line; the hint, the manual path and
// the buttons belong to the other states.
void FinderExtensionStatusCard::rebuild() {
  cards::clearLayout(layout_);
  const ui::ColorScheme scheme = theme_->scheme();
  const QColor secondary = cards::resolve(cards::kSecondaryText, scheme);
  const QColor warning = cards::resolve(kWarningText, scheme);
  const QColor success = cards::resolve(kSuccessText, scheme);

  auto* title = cards::textLabel(text("desktop.finder.title"), 18, QFont::DemiBold,
                                 cards::resolve(cards::kPrimaryText, scheme), false);
  auto* header = row(
      this, {new cards::SymbolView(QStringLiteral("puzzlepiece.extension.fill"), 18, std::nullopt), title}, 8, true);
  // Added behind the row's stretch, which pushes the capsule to the right edge.
  header->layout()->addWidget(new StatusCapsule(enabled_, scheme));
  layout_->addWidget(header);

  if (enabled_) {
    auto* ready = cards::symbolLine(QStringLiteral("checkmark.seal.fill"), text("desktop.finder.readyBadge"), 14,
                                    QFont::Medium, success);
    ready->setObjectName(QStringLiteral("readyLabel"));
    layout_->addWidget(ready);
  } else {
    if (enabling_) {
      auto* label = cards::textLabel(text("desktop.finder.enabling"), 14, QFont::Medium, secondary, false);
      auto* progress = row(this, {new Spinner(secondary), label}, 8, true);
      progress->setObjectName(QStringLiteral("enablingRow"));
      progress->setFixedHeight(32);
      layout_->addWidget(progress);
    } else {
      auto* enable = new ui::KVPrimaryButton({text("desktop.finder.oneClickEnable"), QStringLiteral("bolt.fill"), false,
                                              false, false, [this] { enableWithOneClick(); }});
      enable->setObjectName(QStringLiteral("oneClickEnable"));
      // Made without the stretch because the manual button may still follow; the stretch is added
      // after it, so both buttons stay together at the left.
      auto* actions = row(this, {enable}, 8, false);
      if (!manualMode_) {
        auto* manual = new ui::KVSecondaryButton({text("desktop.finder.manualMode"), QStringLiteral("gearshape"),
                                                  ui::KVButtonRole::none, false, [this] { enterManualMode(); }});
        manual->setObjectName(QStringLiteral("manualMode"));
        actions->layout()->addWidget(manual);
      }
      static_cast<QHBoxLayout*>(actions->layout())->addStretch(1);
      layout_->addWidget(actions);
    }
    if (failureHint_) {
      auto* hint =
          cards::symbolLine(QStringLiteral("exclamationmark.triangle.fill"), *failureHint_, 13, QFont::Normal, warning);
      hint->setObjectName(QStringLiteral("failureHint"));
      layout_->addWidget(hint);
    }
    // Tested apart from enabling_, so the manual path stays visible below the spinner when an
    // enable is started from it.
    if (manualMode_) {
      // The compact card leaves out the numbered steps but keeps the buttons below them.
      if (!compact_) {
        auto* steps = new QWidget(this);
        steps->setObjectName(QStringLiteral("manualSteps"));
        auto* stepsLayout = new QVBoxLayout(steps);
        stepsLayout->setContentsMargins(0, 0, 0, 0);
        stepsLayout->setSpacing(8);
        const QString stepTexts[] = {
            l10n::localizedString(QStringLiteral("desktop.finder.step1"), {services_.manualPathText()}),
            text("desktop.finder.step2"), text("desktop.finder.step3")};
        for (int i = 0; i < 3; ++i) {
          auto* line = new QWidget(steps);
          auto* lineLayout = new QHBoxLayout(line);
          lineLayout->setContentsMargins(0, 0, 0, 0);
          lineLayout->setSpacing(8);
          // Aligned to the top so that the number stays beside the first line when the text wraps.
          lineLayout->addWidget(new StepNumber(i + 1), 0, Qt::AlignTop);
          lineLayout->addWidget(cards::textLabel(stepTexts[i], 13, QFont::Normal, secondary, true), 1);
          stepsLayout->addWidget(line);
        }
        layout_->addWidget(steps);
      }
      auto* openSettings =
          new ui::KVSecondaryButton({text("desktop.finder.openSettings"), QStringLiteral("puzzlepiece.extension.fill"),
                                     ui::KVButtonRole::none, false, [this] { reopenExtensionSettings(); }});
      openSettings->setObjectName(QStringLiteral("openSettings"));
      auto* restart =
          new ui::KVSecondaryButton({text("desktop.finder.restartFinder"), QStringLiteral("arrow.clockwise"),
                                     ui::KVButtonRole::none, false, [this] { restartFinderAndRecheck(); }});
      restart->setObjectName(QStringLiteral("restartFinder"));
      layout_->addWidget(row(this, {openSettings, restart}, 8, true));
      if (openedSettings_) {
        auto* opened = cards::symbolLine(QStringLiteral("arrow.uturn.backward.circle"),
                                         text("desktop.finder.openedListHint"), 13, QFont::Normal, secondary);
        opened->setObjectName(QStringLiteral("openedHint"));
        layout_->addWidget(opened);
      }
      if (finderRestarted_) {
        auto* restarted = cards::textLabel(text("desktop.finder.restartedHint"), 13, QFont::Normal, success, true);
        restarted->setObjectName(QStringLiteral("restartedHint"));
        layout_->addWidget(restarted);
      }
    }
  }
  auto* footnote = cards::textLabel(text("desktop.finder.needExtension"), 13, QFont::Normal,
                                    cards::resolve(cards::kMutedText, scheme), true);
  footnote->setObjectName(QStringLiteral("footnote"));
  layout_->addWidget(footnote);
  update();
}

}  // namespace kelvane
