/*
 * Draws the settings card and keeps its tab column and its one pane in step with the shell state.
 * The selected tab lives in AppShellState: a click on a row only writes it there, and the change
 * signal comes back to rebuild the rows and then pick the pane. Which tabs are listed and which
 * pane answers a tab are decided by free functions fed with the profile and the translation mode,
 * both read afresh each time. Rows are cheap and are rebuilt on every change, while a pane is kept
 * until its tab or its kind changes.
 */
#include "settings_modal.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

#include "buttons.h"
#include "color_value.h"
#include "diagnostics.h"
#include "feedback_center_pane.h"
#include "feedback_form_model.h"
#include "global_hotkey.h"
#include "hotkeys_pane.h"
#include "hover.h"
#include "l10n.h"
#include "local_translate_pane.h"
#include "message_center.h"
#include "preferences.h"
#include "settings_translate_pane.h"
#include "shadow.h"
#include "shell_paint.h"
#include "symbols.h"
#include "text.h"
#include "tokens.h"
#include "unavailable_card.h"
#include "updater_service.h"
#include "workspace_model.h"

namespace kelvane {

namespace {

using shell_paint::hex;
using shell_paint::themeOr;

// Room on each side of the card for its shadow. The widget is larger than the card by twice this:
// 720 x 540 becomes 760 x 580.
constexpr int kShadowMargin = 20;
const QString kTranslateSeenKey = QStringLiteral("ai.kelvane.translate.settingsTabSeen.v1");

QString textOf(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// An anonymous profile counts as signed out, just like no profile.
bool signedIn(const std::optional<KVAccountProfile>& profile) { return profile && !profile->isAnonymous(); }

// A tab whose area is not in this build yet: its title over the card saying so.
QWidget* notYetPane(KVSettingsTab tab, ui::ThemeWatcher* theme) {
  // Made without a parent: showPane puts it into the pane area, which then owns it.
  auto* pane = new QWidget;
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(20);
  auto* heading = new QLabel(shell::title(tab), pane);
  heading->setFont(ui::uiFont(20, QFont::Bold));
  heading->setStyleSheet(QStringLiteral("color: %1").arg(hex(theme->scheme(), "#1B2532", "#EAF0F7").name()));
  column->addWidget(heading);
  column->addWidget(new UnavailableCard(theme, pane), 0, Qt::AlignHCenter);
  column->addStretch(1);
  return pane;
}

}  // namespace

// The chosen engine decides, and the other one is no fallback: with the system engine chosen but
// unavailable the answer is 2, even if the local translator is loaded.
int screenshotTranslateMode(const KVTranslateCapability& capability) {
  if (capability.choice == KVTranslateEngineChoice::system && capability.systemTranslationAvailable) return 0;
  if (capability.choice == KVTranslateEngineChoice::local && capability.localTranslatorLoaded) return 1;
  return 2;
}

std::vector<KVSettingsTab> settingsVisibleTabs(const std::optional<KVAccountProfile>& profile, int translateMode) {
  std::vector<KVSettingsTab> tabs;
  // Filters the fixed tab order, so the rows never change places. Signed out and with mode 2, what
  // remains is general, hotkeys, recycleBin, feedback and about.
  for (KVSettingsTab tab : shell::allSettingsTabs()) {
    if (tab == KVSettingsTab::account && !signedIn(profile)) continue;
    if (tab == KVSettingsTab::translate && translateMode == 2) continue;
    tabs.push_back(tab);
  }
  return tabs;
}

// The conditions here must match those of settingsVisibleTabs: a tab hidden there has to lead to
// the general pane here. The selection itself is left alone, so after signing out on the account
// tab the general pane shows, and signing in again brings the account pane back.
KVSettingsPane settingsPaneFor(KVSettingsTab tab, const std::optional<KVAccountProfile>& profile, int translateMode) {
  switch (tab) {
    case KVSettingsTab::account: return signedIn(profile) ? KVSettingsPane::account : KVSettingsPane::general;
    case KVSettingsTab::general: return KVSettingsPane::general;
    case KVSettingsTab::hotkeys: return KVSettingsPane::hotkeys;
    case KVSettingsTab::translate:
      if (translateMode == 1) return KVSettingsPane::localTranslate;
      if (translateMode == 0) return KVSettingsPane::systemTranslate;
      return KVSettingsPane::general;
    case KVSettingsTab::recycleBin: return KVSettingsPane::recycleBin;
    case KVSettingsTab::feedback: return KVSettingsPane::feedback;
    case KVSettingsTab::about: return KVSettingsPane::about;
  }
  return KVSettingsPane::general;
}

bool translateTabSeen() { return Preferences::standard().boolean(kTranslateSeenKey).value_or(false); }

void markTranslateTabSeen() { Preferences::standard().setBoolean(kTranslateSeenKey, true); }

// ---- SettingsTabRow ----

SettingsTabRow::SettingsTabRow(KVSettingsTab tab, bool selected, Marks marks, ui::ThemeWatcher* theme, QWidget* parent)
    : QAbstractButton(parent), tab_(tab), selected_(selected), marks_(marks), theme_(theme) {
  setFixedHeight(40);
  setAccessibleName(shell::title(tab));
  // The dot is only painted, so assistive tools learn of it through this description.
  if (marks_.unreadDot) setAccessibleDescription(textOf("desktop.feedback.unreadReply"));
  // The selected row gets no hover highlight, as it already has its own fill; the radius of 10
  // matches that fill.
  ui::hoverable(this, ui::KVHoverKind::clickable, 10, !selected);
}

void SettingsTabRow::paintEvent(QPaintEvent*) {
  const ui::ColorScheme scheme = theme_->scheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (selected_) {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 10, 10);
    QColor fill = hex(scheme, "#EAF3FF", "#44B4DC");
    if (scheme == ui::ColorScheme::dark) fill.setAlphaF(0.12f);
    p.fillPath(shape, fill);
  }
  const QColor unselected = hex(scheme, "#5B6B82", "#A6B2C4");
  const QColor badge = hex(scheme, "#D92D20", "#F97066");
  ui::paintSymbol(p, shell::icon(tab_), QRectF(12, (height() - 18) / 2.0, 18, 18),
                  selected_ ? hex(scheme, "#2767D6", "#44B4DC") : unselected);
  // The marks sit at the trailing end; the title takes what is left.
  double trailing = width() - 12;
  // Each mark moves `trailing` left by its own width plus a gap of 8. In a row 136 wide it starts
  // at 124; the dot takes 116 to 124 and leaves 108, so the title, starting at 38, has 70 instead
  // of 86.
  if (marks_.unreadDot) {
    p.setPen(Qt::NoPen);
    p.setBrush(badge);
    p.drawEllipse(QRectF(trailing - 8, (height() - 8) / 2.0, 8, 8));
    trailing -= 8 + 8;
  }
  if (marks_.newBadge) {
    const QString text = textOf("desktop.screenshot.translate.local.badgeNew");
    const QFont font = ui::uiFont(9.5, QFont::Black);
    // Five units of padding on each side of the text; the radius of 7.5 is half the height of 15,
    // which makes the ends round.
    const double w = ui::textWidth(text, font) + 10;
    const QRectF capsule(trailing - w, (height() - 15) / 2.0, w, 15);
    QPainterPath path;
    path.addRoundedRect(capsule, 7.5, 7.5);
    p.fillPath(path, badge);
    p.setPen(Qt::white);
    p.setFont(font);
    p.drawText(capsule, Qt::AlignCenter, text);
    trailing -= w + 8;
  }
  p.setPen(selected_ ? hex(scheme, "#1B2532", "#EAF0F7") : unselected);
  // The title starts at 38: the inset of 12, the symbol's 18 and a gap of 8. The clamp keeps the
  // rectangle from getting a negative width when the badge text is long.
  ui::drawOneLine(p, QRectF(38, 0, std::max(0.0, trailing - 38), height()), shell::title(tab_),
                  ui::uiFont(14, selected_ ? QFont::DemiBold : QFont::Normal), Qt::AlignVCenter | Qt::AlignLeft, 0.8);
}

// ---- SettingsModal ----

SettingsModal::SettingsModal(WorkspaceViewModel& vm, AppShellState& shell, KVUpdaterService* updater,
                             SettingsModalInputs inputs, ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent), vm_(vm), shell_(shell), updater_(updater), inputs_(std::move(inputs)), theme_(&themeOr(theme)) {
  setObjectName(QStringLiteral("settingsModal"));
  // The widget is still hidden here, so Qt holds the resize event back until it is shown.
  // resizeEvent relies on that, since it uses children that are made further down.
  setFixedSize(sizeHint());
  // Has to exist before follow() runs below: if the feedback tab is already selected, the first
  // pane takes a reference to it.
  feedbackForm_ = std::make_unique<FeedbackFormModel>(
      inputs_.feedbackClient ? inputs_.feedbackClient() : KVFeedback::live(diagnostics::packLogsForFeedback));
  column_ = new QWidget(this);
  paneArea_ = new QWidget(this);
  auto* paneLayout = new QVBoxLayout(paneArea_);
  paneLayout->setContentsMargins(0, 0, 0, 0);
  close_ = new shell_paint::SymbolButton({[](ui::ColorScheme) { return QStringLiteral("xmark.circle.fill"); },
                                          QSize(42, 42), QRectF(10, 10, 22, 22), "#7C8AA0", "#7E8BA0", 9999},
                                         textOf("desktop.common.close"), theme_, this);
  // Closing only clears the flag in the shell state; the card neither hides nor deletes itself.
  connect(close_, &QAbstractButton::clicked, this, [this] { shell_.setShowSettings(false); });

  // Safe to run on unrelated changes as far as the pane goes: showPane returns early when tab and
  // kind are the same, so what the user is doing in the pane is not lost.
  const auto follow = [this] {
    rebuildRows();
    showPane();
  };
  connect(&shell_, &AppShellState::settingsTabChanged, this, follow);
  // Signing in or out and new replies change the list and its marks while the card is shown.
  connect(&vm_, &WorkspaceViewModel::changed, this, follow);
  // Messages affect only the unread dot, so the pane is not looked at.
  connect(&vm_.messageCenter(), &KVMessageCenter::changed, this, &SettingsModal::rebuildRows);
  connect(theme_, &ui::ThemeWatcher::changed, this, [this] {
    // The headings take the scheme's colours when made; the panes repaint themselves.
    rebuildRows();
    update();
  });
  // The signals report changes only, so the starting state has to be shown by hand.
  follow();
}

// Members are destroyed before QObject deletes the remaining children. Without the explicit delete
// the pane would outlive feedbackForm_, to which it may hold a reference.
SettingsModal::~SettingsModal() {
  // The panes may refer to the form while they go.
  delete pane_;
}

std::optional<KVAccountProfile> SettingsModal::profile() const {
  return inputs_.profile ? inputs_.profile() : std::nullopt;
}

int SettingsModal::translateMode() const {
  return inputs_.translateMode ? inputs_.translateMode()
                               : screenshotTranslateMode(KVHotKeyServices::live().translateCapability());
}

std::vector<KVSettingsTab> SettingsModal::visibleTabs() const {
  return settingsVisibleTabs(profile(), translateMode());
}

// Null when the column does not list the tab, for example account while signed out.
SettingsTabRow* SettingsModal::row(KVSettingsTab tab) const {
  const auto it = std::find_if(rows_.begin(), rows_.end(), [tab](SettingsTabRow* r) { return r->tab() == tab; });
  return it == rows_.end() ? nullptr : *it;
}

QSize SettingsModal::sizeHint() const { return kCardSize + QSize(2 * kShadowMargin, 2 * kShadowMargin); }

QRectF SettingsModal::cardRect() const {
  return QRectF(kShadowMargin, kShadowMargin, kCardSize.width(), kCardSize.height());
}

void SettingsModal::rebuildRows() {
  // A row may be the sender of the change that rebuilds the column: the old ones go later.
  for (QWidget* child : column_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // deleteLater leaves the old widgets in place until the event loop runs, so they are hidden
    // now to keep them from showing beneath the new ones.
    child->hide();
    child->deleteLater();
  }
  // Qt does not install a second layout on a widget that still has one. On the first run there is
  // none and the delete does nothing.
  delete column_->layout();
  rows_.clear();
  auto* layout = new QVBoxLayout(column_);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->setSpacing(4);
  auto* heading = new QLabel(textOf("desktop.settings.title"), column_);
  heading->setFont(ui::uiFont(18, QFont::Bold));
  heading->setContentsMargins(0, 0, 0, 12);
  heading->setStyleSheet(QStringLiteral("color: %1").arg(hex(theme_->scheme(), "#1B2532", "#EAF0F7").name()));
  layout->addWidget(heading);
  const bool seen = translateTabSeen();
  const qint64 replies = vm_.messageCenter().unreadFeedbackReplyCount();
  for (KVSettingsTab tab : visibleTabs()) {
    // No row matches when the selected tab is not listed, and then none is highlighted.
    const bool selected = tab == shell_.settingsTab();
    const SettingsTabRow::Marks marks{.newBadge = tab == KVSettingsTab::translate && !selected && !seen,
                                      .unreadDot = tab == KVSettingsTab::feedback && replies >= 1};
    auto* row = new SettingsTabRow(tab, selected, marks, theme_, column_);
    // The handler leads back into rebuildRows through settingsTabChanged while the clicked row is
    // still emitting, which is why rows are not deleted directly.
    connect(row, &QAbstractButton::clicked, this, [this, tab] {
      if (shell_.settingsTab() != tab) shell_.setSettingsTab(tab);
    });
    layout->addWidget(row);
    rows_.push_back(row);
  }
  layout->addStretch(1);
  // Children added to a parent that is already visible do not appear at once; showing them here
  // replaces the old rows in the same pass.
  heading->show();
  for (SettingsTabRow* row : rows_) row->show();
}

void SettingsModal::showPane() {
  const KVSettingsTab selected = shell_.settingsTab();
  const KVSettingsPane wanted = settingsPaneFor(selected, profile(), translateMode());
  // Both values are compared. The tab alone would miss translate switching from the system to the
  // local engine; the kind alone would miss going from account while signed out to general, where
  // both give the general pane but a new one is due.
  if (pane_ && wanted == shownPane_ && shownTab_ == selected) return;
  shownPane_ = wanted;
  shownTab_ = selected;
  // Deleted at once, so the old pane is gone before makePane builds the next; the QPointer turns
  // null by itself.
  delete pane_;
  pane_ = makePane(wanted);
  // setParent hides a widget, hence the show() below.
  pane_->setParent(paneArea_);
  paneArea_->layout()->addWidget(pane_);
  pane_->show();
  // Once the preference is stored, the translate row no longer gets its "new" badge, even after
  // another tab is selected.
  if (wanted == KVSettingsPane::localTranslate || wanted == KVSettingsPane::systemTranslate) {
    markTranslateTabSeen();
    rebuildRows();
  }
}

// A factory from the inputs wins where one is set; the caller takes over the returned pane. The
// recycle bin, general and about panes have no such replacement.
QWidget* SettingsModal::makePane(KVSettingsPane kind) {
  switch (kind) {
    case KVSettingsPane::account:
      return inputs_.accountPane ? inputs_.accountPane() : notYetPane(KVSettingsTab::account, theme_);
    case KVSettingsPane::general: return new SettingsGeneralPane(vm_, inputs_.general, theme_);
    case KVSettingsPane::hotkeys: return inputs_.hotkeysPane ? inputs_.hotkeysPane() : new SettingsHotkeysPane;
    case KVSettingsPane::localTranslate:
      return inputs_.localTranslatePane ? inputs_.localTranslatePane()
                                        : LocalTranslateSettingsPane::live(shell_, theme_);
    case KVSettingsPane::systemTranslate:
      return inputs_.systemTranslatePane
                 ? inputs_.systemTranslatePane()
                 : new SystemTranslateSettingsPane(SystemTranslateSettingsPane::Services::live(), theme_);
    case KVSettingsPane::recycleBin: return makeRecycleBinPane(vm_.recordStore());
    case KVSettingsPane::feedback:
      // The pane borrows the card's form and must not delete it: the same form is handed to the
      // next feedback pane, with its contents.
      if (inputs_.feedbackPane) return inputs_.feedbackPane(*feedbackForm_);
      return new FeedbackCenterPane(*feedbackForm_, vm_.messageCenter(), shell_,
                                    FeedbackCenterServices{.client = inputs_.feedbackCenterClient,
                                                           .scheduler = nullptr,
                                                           .openUrl = {},
                                                           .supportPage = feedback_views::supportPageUrl(),
                                                           .form = {}},
                                    theme_);
    case KVSettingsPane::about: return new AboutPane(updater_, inputs_.about, theme_);
  }
  return new SettingsGeneralPane(vm_, inputs_.general, theme_);
}

void SettingsModal::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const QRect card = cardRect().toRect();
  // With the card at x 20, the column covers 20 to 188, the divider takes 188 to 189, and the pane
  // area runs from 189 to 739, leaving one unit for the outline before the card's edge at 740.
  column_->setGeometry(card.left(), card.top(), 168, card.height());
  paneArea_->setGeometry(card.left() + 169, card.top() + 1, card.width() - 170, card.height() - 2);
  // QRect::right() is one less than the real edge (739 for 740), so the 42 wide button lands at x
  // 698. It overlaps the pane area and has to be raised above it to stay visible and clickable.
  close_->move(card.right() + 1 - close_->width(), card.top());
  close_->raise();
}

void SettingsModal::paintEvent(QPaintEvent*) {
  const ui::ColorScheme scheme = theme_->scheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card = cardRect();
  // Painted first, so the fills cover the part of the shadow that falls inside the card.
  ui::paintTokenShadow(p, card, 16, ui::overlayShadow(), scheme);
  QPainterPath shape;
  shape.addRoundedRect(card, 16, 16);
  // The window behind shows through the wash only faintly: the card reads as a solid sheet.
  p.fillPath(shape, hex(scheme, "#F7F9FC", "#161E2A"));
  QColor wash = hex(scheme, "#FFFFFF", "#131A24");
  wash.setAlphaF(0.6f);
  p.fillPath(shape, wash);
  p.setPen(QPen(ui::pick(scheme, QColor(255, 255, 255, 178), QColor(255, 255, 255, 15)), 1));
  p.drawPath(shape);
  QColor divider = scheme == ui::ColorScheme::dark ? QColor(240, 240, 240, 26) : ui::cachedHexColor("#E9EEF5");
  // Fills the gap of one unit that resizeEvent leaves between the column and the pane area.
  p.fillRect(QRectF(card.left() + 168, card.top(), 1, card.height()), divider);
}

}  // namespace kelvane
