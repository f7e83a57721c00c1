/*
 * Builds the general settings tab as a column of cards and keeps what they show in step with the
 * services behind it. User input goes to a handler that writes to a service or preference and then
 * sets the controls from the resulting state. The file-manager section has its own path: showing
 * the pane starts a poll, the query runs in the background, and its answer returns through the
 * event loop to applyFinderNeedsSetup(), which adds or removes widgets. Hiding the pane stops the
 * poll.
 */
#include "general_pane.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QThreadPool>
#include <QVBoxLayout>

#include <cmath>

#include "buttons.h"
#include "hover.h"
#include "l10n.h"
#include "launch_at_login.h"
#include "pane_parts.h"
#include "preferences.h"
#include "symbols.h"
#include "text.h"
#include "workspace_model.h"

namespace kelvane {

namespace {

using panes::ChoiceChip;
using panes::colour;
using panes::PaneCard;
using panes::PaneText;

QString textOf(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

const ChoiceChip::Look kModeChip{14, 16, 34, 8, {"#FFFFFF", "#131A24"}, panes::kNeutralTile, true, false};
const ChoiceChip::Look kRetentionChip{13, 12, 32, 6, panes::kBrandTile, panes::kNeutralTile, false, true};

// The brand-coloured text button with a leading symbol that reopens the onboarding.
class SymbolLinkButton : public QAbstractButton {
 public:
  SymbolLinkButton(QString symbol, QString title, ui::ThemeWatcher* theme, QWidget* parent)
      : QAbstractButton(parent), symbol_(std::move(symbol)), theme_(theme) {
    setText(std::move(title));
    setAccessibleName(text());
    ui::hoverable(this, ui::KVHoverKind::clickable, 6, true);
  }
  QSize sizeHint() const override {
    // The width follows the offsets in paintEvent(): a 6 px margin, the 16 px symbol, an 8 px gap,
    // the text and 6 px at the end, so a 100 px text asks for 136. A changed offset has to be
    // changed in both places.
    return {static_cast<int>(std::ceil(ui::textWidth(text(), ui::uiFont(14, QFont::Medium)))) + 16 + 8 + 12, 28};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The colour is looked up at each paint, so a theme change needs no more than an update().
    const QColor ink = colour(theme_, panes::kBrand);
    ui::paintSymbol(p, symbol_, QRectF(6, (height() - 16) / 2.0, 16, 16), ink);
    p.setPen(ink);
    p.setFont(ui::uiFont(14, QFont::Medium));
    p.drawText(rect().adjusted(30, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
  }

 private:
  QString symbol_;
  ui::ThemeWatcher* theme_;
};

}  // namespace

GeneralPaneServices GeneralPaneServices::live() {
  GeneralPaneServices services;
  // The kelvane:: prefix is needed: without it the name would find the struct's own field instead
  // of the free function.
  services.launchAtLoginEnabled = [] { return kelvane::launchAtLoginEnabled(); };
  services.setLaunchAtLogin = [](bool enabled) { return kelvane::setLaunchAtLogin(enabled); };
  services.finderStatus = KVFinderExtensionStatus::live();
  services.cardServices = FinderCardServices::live();
  services.runInBackground = [](std::function<void()> work) { QThreadPool::globalInstance()->start(std::move(work)); };
  services.chooseFolder = [](QWidget* parent) -> std::optional<QUrl> {
    const QString folder = QFileDialog::getExistingDirectory(parent);
    // A cancelled dialog returns an empty string, which becomes nullopt so that the caller doesn't
    // take it for a folder.
    if (folder.isEmpty()) return std::nullopt;
    return QUrl::fromLocalFile(folder);
  };
  services.directoryStore = KVDirectorySettingsStore::live();
  return services;
}

// The retention chips are built from this list and refreshChips() pairs the two by index. The
// static local keeps the returned reference valid after the call.
const std::vector<int>& SettingsGeneralPane::retentionChoices() {
  static const std::vector<int> days = {7, 30, 90, 180};
  return days;
}

// Reads the preferences at each call, as the pane keeps no copy. The fallback of 30 is also the
// second choice, so with nothing stored the second chip is the selected one.
int SettingsGeneralPane::retentionDays() {
  return static_cast<int>(Preferences::standard().integer(QString::fromLatin1(kRetentionKey)).value_or(30));
}

// services_ is declared ahead of launchAtLogin_, saveDir_ and rightClickMode_, so it is already
// filled when they are read through it; the parameter itself has been moved from by then.
// launchAtLoginEnabled is called unchecked and must be set. Chips start unselected and the folder
// text empty until refreshChips() fills them in near the end.
SettingsGeneralPane::SettingsGeneralPane(WorkspaceViewModel& vm, GeneralPaneServices services, ui::ThemeWatcher* theme,
                                         QWidget* parent)
    : QWidget(parent),
      vm_(vm),
      services_(std::move(services)),
      theme_(&panes::themeOf(theme)),
      launchAtLogin_(services_.launchAtLoginEnabled()),
      saveDir_(services_.directoryStore.loadSaveDirectory()),
      rightClickMode_(services_.directoryStore.loadRightClickMode()) {
  setObjectName(QStringLiteral("settingsGeneralPane"));
  column_ = panes::scrollingColumn(this, textOf("desktop.settings.generalTitle"), 20, theme_);
  // The cards are children of the widget that holds the scrolling column, not of the pane
  // directly. applyFinderNeedsSetup() uses the same parent for what it adds later.
  QWidget* content = column_->parentWidget();

  // Launch at login: the header beside the switch, the failure text under them.
  auto* launch = new PaneCard(theme_, content);
  auto* launchRow = new QHBoxLayout;
  launchRow->setSpacing(12);
  auto* launchLines = new QVBoxLayout;
  launchLines->setSpacing(4);
  launchLines->addWidget(
      new PaneText(textOf("desktop.settings.launchTitle"), 14, QFont::DemiBold, panes::kInk, false, theme_, launch));
  launchLines->addWidget(new PaneText(textOf("desktop.settings.launchSubtitle"), 13, QFont::Normal,
                                      panes::kSecondaryInk, true, theme_, launch));
  // The stretch factor gives the text all the spare width, which pushes the switch to the far
  // edge.
  launchRow->addLayout(launchLines, 1);
  launchRow->addSpacing(12);
  switch_ = new ui::KVToggleSwitch(theme_, launch);
  switch_->setAccessibleName(textOf("desktop.settings.launchTitle"));
  switch_->setChecked(launchAtLogin_);
  // clicked is emitted for a click but not for setChecked(), so the handler and appear() can set
  // the switch without starting another change.
  connect(switch_, &QAbstractButton::clicked, this, &SettingsGeneralPane::switchLaunchAtLogin);
  launchRow->addWidget(switch_, 0, Qt::AlignVCenter);
  launch->column()->addLayout(launchRow);
  failure_ =
      new PaneText(textOf("desktop.settings.launchFailed"), 12, QFont::Normal, panes::kDanger, true, theme_, launch);
  failure_->setTopBottom(4, 0);
  // A hidden widget takes no room in the layout, so the card grows only once a change has failed.
  failure_->hide();
  launch->column()->addWidget(failure_);
  column_->addWidget(launch);

  // The save folder.
  auto* folderCard = new PaneCard(theme_, content);
  folderCard->addHeader(textOf("desktop.settings.saveDirTitle"), textOf("desktop.settings.saveDirSubtitle"));
  folderCard->column()->addSpacing(4);
  auto* folderRow = new QHBoxLayout;
  folderRow->setSpacing(8);
  folder_ = new PaneText(QString(), 13, QFont::Normal, panes::kSecondaryInk, false, theme_, folderCard, true);
  folder_->setElideMiddle(true);
  folderRow->addWidget(folder_, 1, Qt::AlignVCenter);
  choose_ = new ui::KVSecondaryButton(
      {.title = textOf("desktop.settings.chooseFolder"), .action = [this] { chooseFolder(); }}, folderCard);
  folderRow->addWidget(choose_);
  folderCard->column()->addLayout(folderRow);
  column_->addWidget(folderCard);

  // What file-manager requests do with their output.
  auto* modeCard = new PaneCard(theme_, content);
  modeCard->addHeader(textOf("desktop.settings.rightClickSaveTitle"),
                      textOf("desktop.settings.rightClickSaveSubtitle"));
  modeCard->column()->addSpacing(4);
  auto* modeRow = new QHBoxLayout;
  modeRow->setSpacing(8);
  // The order matters: refreshChips() addresses these chips by index, 0 for overwriteInPlace and 1
  // for toSaveDirectory.
  for (KVRightClickSaveMode mode : {KVRightClickSaveMode::overwriteInPlace, KVRightClickSaveMode::toSaveDirectory}) {
    auto* chip = new ChoiceChip(title(mode), false, kModeChip, theme_, modeCard);
    // mode is captured by value because the loop variable is gone by the time of a click.
    connect(chip, &QAbstractButton::clicked, this, [this, mode] {
      rightClickMode_ = mode;
      services_.directoryStore.saveRightClickMode(mode);
      refreshChips();
    });
    modeRow->addWidget(chip);
    modeChips_.push_back(chip);
  }
  modeRow->addStretch(1);
  modeCard->column()->addLayout(modeRow);
  auto* note = new PaneText(textOf("desktop.settings.overwriteToTrashNote"), 12, QFont::Normal, panes::kMutedInk, true,
                            theme_, modeCard);
  note->setTopBottom(4, 0);
  modeCard->column()->addWidget(note);
  column_->addWidget(modeCard);

  // Retention of replaced originals.
  auto* retentionCard = new PaneCard(theme_, content);
  retentionCard->addHeader(textOf("desktop.settings.retentionTitle"), textOf("desktop.settings.retentionSubtitle"));
  retentionCard->column()->addSpacing(4);
  auto* retentionRow = new QHBoxLayout;
  retentionRow->setSpacing(8);
  for (int days : retentionChoices()) {
    auto* chip =
        new ChoiceChip(l10n::localizedString(QStringLiteral("desktop.settings.retentionDays"), {QString::number(days)}),
                       false, kRetentionChip, theme_, retentionCard);
    connect(chip, &QAbstractButton::clicked, this, [this, days] {
      Preferences::standard().setInteger(QString::fromLatin1(kRetentionKey), days);
      refreshChips();
    });
    retentionRow->addWidget(chip);
    retentionChips_.push_back(chip);
  }
  retentionRow->addStretch(1);
  retentionCard->column()->addLayout(retentionRow);
  column_->addWidget(retentionCard);
  // Takes up the spare height below the cards. It has to stay the last item, because
  // applyFinderNeedsSetup() finds its insert position from it.
  column_->addStretch(1);

  refreshChips();
  // Returning to the program asks at once instead of waiting for the next poll tick. A hidden pane
  // skips this, since appear() asks when it is shown again.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive && isVisible()) refreshFinderStatus();
  });
  connect(theme_, &ui::ThemeWatcher::changed, this, [this] {
    // The children are searched for at each change, so widgets added later by
    // applyFinderNeedsSetup() are repainted too.
    for (QWidget* child : findChildren<QWidget*>()) child->update();
  });
}

// Sets the folder text as well as both chip rows from the current state, so it can follow any
// change. A stored retention outside the choices, say 45, leaves all the retention chips
// unselected.
void SettingsGeneralPane::refreshChips() {
  folder_->setText(saveDir_ ? saveDir_->toLocalFile() : textOf("desktop.settings.saveDirUnset"));
  modeChips_[0]->setSelected(rightClickMode_ == KVRightClickSaveMode::overwriteInPlace);
  modeChips_[1]->setSelected(rightClickMode_ == KVRightClickSaveMode::toSaveDirectory);
  const int stored = retentionDays();
  for (std::size_t i = 0; i < retentionChips_.size(); ++i)
    retentionChips_[i]->setSelected(retentionChoices()[i] == stored);
}

// If turning it on is refused, launchAtLogin_ first becomes true, is then read back as the state
// in effect, and the switch follows it with the failure text shown. A later success sets
// launchFailed_ to false and hides the text again.
void SettingsGeneralPane::switchLaunchAtLogin(bool enabled) {
  launchAtLogin_ = enabled;
  const bool ok = services_.setLaunchAtLogin(enabled);
  launchFailed_ = !ok;
  // A refused change shows what is really in effect.
  if (!ok) launchAtLogin_ = services_.launchAtLoginEnabled();
  switch_->setChecked(launchAtLogin_);
  failure_->setVisible(launchFailed_);
}

void SettingsGeneralPane::chooseFolder() {
  // An unset chooseFolder counts as a cancelled dialog. Then, and for an empty URL, the earlier
  // folder stays and nothing is written.
  const std::optional<QUrl> url = services_.chooseFolder ? services_.chooseFolder(this) : std::nullopt;
  if (!url || url->isEmpty()) return;
  saveDir_ = *url;
  services_.directoryStore.saveSaveDirectory(saveDir_);
  refreshChips();
}

void SettingsGeneralPane::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  appear();
}

void SettingsGeneralPane::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  disappear();
}

// Launch at login may have changed while the pane was hidden, so it is read again at each showing.
// The status is asked for directly because the timer's first tick comes only after a full
// interval.
void SettingsGeneralPane::appear() {
  launchAtLogin_ = services_.launchAtLoginEnabled();
  switch_->setChecked(launchAtLogin_);
  refreshFinderStatus();
  startFinderPoll();
}

void SettingsGeneralPane::disappear() { stopFinderPoll(); }

void SettingsGeneralPane::startFinderPoll() {
  // Stopping first means that a repeated appear() can't leave two timers running. Without the
  // extension no timer is made at all.
  stopFinderPoll();
  if (!services_.finderStatus.hasExtension()) return;
  pollTimer_ = new QTimer(this);
  pollTimer_->setInterval(kPollIntervalMs);
  connect(pollTimer_, &QTimer::timeout, this, &SettingsGeneralPane::refreshFinderStatus);
  pollTimer_->start();
}

void SettingsGeneralPane::stopFinderPoll() {
  if (!pollTimer_) return;
  pollTimer_->stop();
  // pollTimer_ is a QPointer, so the delete also clears it and isPolling() turns false.
  delete pollTimer_;
}

void SettingsGeneralPane::refreshFinderStatus() {
  // The queries may be slow: they run off the GUI thread and their answer comes back through the
  // event loop, to a pane that may be gone by then.
  QPointer<SettingsGeneralPane> self(this);
  // The status object is captured by value, so the worker doesn't reach into the pane. self is
  // only carried through the worker and is tested in the queued call, which runs on the GUI thread
  // like the pane's own deletion, so the pane can't vanish between test and use.
  services_.runInBackground([status = services_.finderStatus, self] {
    const bool needsSetup = status.hasExtension() && !status.isEnabled();
    QMetaObject::invokeMethod(
        qApp,
        [self, needsSetup] {
          if (self) self->applyFinderNeedsSetup(needsSetup);
        },
        Qt::QueuedConnection);
  });
}

void SettingsGeneralPane::applyFinderNeedsSetup(bool needsSetup) {
  // Most polls can be expected to repeat the last answer. Leaving here keeps the widgets from
  // being rebuilt at every tick and limits the signal to real changes.
  if (needsSetup == finderNeedsSetup_) return;
  finderNeedsSetup_ = needsSetup;
  if (needsSetup) {
    QWidget* content = column_->parentWidget();
    finderCard_ = new FinderExtensionStatusCard(services_.finderStatus, false, services_.cardServices, theme_, content);
    reviewOnboarding_ =
        new SymbolLinkButton(QStringLiteral("sparkles"), textOf("desktop.settings.reviewOnboarding"), theme_, content);
    // The member is a plain QWidget because the button's class is local to this file, hence the
    // cast. The callback is tested at the click, so it may be set after the pane is built or not
    // at all.
    connect(static_cast<QAbstractButton*>(reviewOnboarding_), &QAbstractButton::clicked, this, [this] {
      if (vm_.onShowOnboarding) vm_.onShowOnboarding();
    });
    // Before the closing stretch.
    column_->insertWidget(column_->count() - 1, finderCard_);
    // The count is read again after the first insert. With n items the stretch is at n - 1; the
    // card takes that place and moves the stretch to n, so the link lands between the two.
    column_->insertWidget(column_->count() - 1, reviewOnboarding_, 0, Qt::AlignLeft);
  } else {
    // Deleting a widget also takes it out of its layout. The pointers are cleared because the
    // accessors hand them out.
    delete finderCard_;
    delete reviewOnboarding_;
    finderCard_ = nullptr;
    reviewOnboarding_ = nullptr;
  }
  // Sent last, so that a listener already finds the new flag and widgets in place.
  emit finderNeedsSetupChanged(needsSetup);
}

}  // namespace kelvane
