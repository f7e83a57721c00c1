#include "settings_modal.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "buttons.h"
#include "color_value.h"
#include "hover.h"
#include "l10n.h"
#include "restore_view.h"
#include "shadow.h"
#include "shell_paint.h"
#include "symbols.h"
#include "task_archive.h"
#include "text.h"
#include "tokens.h"
#include "workspace_model.h"

namespace kelvane {

namespace {

using shell_paint::hex;
using shell_paint::themeOr;

constexpr int kShadowMargin = 20;

QString textOf(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// General: the integration's status card and a way back to the onboarding.
QWidget* generalPane(WorkspaceViewModel& vm, const SettingsModalInputs& inputs, ui::ThemeWatcher* theme) {
  auto* pane = new QWidget;
  pane->setObjectName(QStringLiteral("settingsGeneralPane"));
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);
  auto* heading = new QLabel(textOf("desktop.settings.tabGeneral"), pane);
  heading->setFont(ui::uiFont(18, QFont::Bold));
  heading->setStyleSheet(QStringLiteral("color: %1").arg(hex(theme->scheme(), "#1B2532", "#EAF0F7").name()));
  column->addWidget(heading);
  column->addWidget(new FinderExtensionStatusCard(inputs.finderStatus, true, inputs.cardServices, theme, pane));
  auto* again = new ui::KVSecondaryButton({.title = textOf("desktop.settings.showOnboardingAgain"),
                                           .systemImage = QStringLiteral("play.circle"),
                                           .action =
                                               [&vm] {
                                                 if (vm.onShowOnboarding) vm.onShowOnboarding();
                                               }},
                                          pane);
  again->setObjectName(QStringLiteral("showOnboardingAgain"));
  column->addWidget(again, 0, Qt::AlignLeft);
  column->addStretch(1);
  return pane;
}

// The recycle bin: the recorded runs under the settings' own title and subtitle.
QWidget* recycleBinPane(WorkspaceViewModel& vm) {
  const int days = KVRetentionSettings::live().load();
  return new RestoreView(
      vm.recordStore(),
      RestoreView::Inputs{.titleOverride = textOf("desktop.settings.recycleBinTitle"),
                          .subtitleOverride = l10n::localizedString(
                              QStringLiteral("desktop.settings.recycleBinSubtitle"), {QString::number(days)}),
                          .pageSize = 20});
}

}  // namespace

// ---- SettingsTabRow ----

SettingsTabRow::SettingsTabRow(KVSettingsTab tab, bool selected, ui::ThemeWatcher* theme, QWidget* parent)
    : QAbstractButton(parent), tab_(tab), selected_(selected), theme_(theme) {
  setFixedHeight(40);
  setAccessibleName(shell::title(tab));
  ui::hoverable(this, ui::KVHoverKind::clickable, 10, !selected);
}

void SettingsTabRow::paintEvent(QPaintEvent*) {
  const ui::ColorScheme scheme = theme_->scheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (selected_) {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 10, 10);
    QColor fill = scheme == ui::ColorScheme::dark ? ui::cachedHexColor("#44B4DC") : ui::cachedHexColor("#EAF3FF");
    if (scheme == ui::ColorScheme::dark) fill.setAlphaF(0.12f);
    p.fillPath(shape, fill);
  }
  const QColor unselected = hex(scheme, "#5B6B82", "#A6B2C4");
  ui::paintSymbol(p, shell::icon(tab_), QRectF(12, (height() - 18) / 2.0, 18, 18),
                  selected_ ? hex(scheme, "#2767D6", "#44B4DC") : unselected);
  p.setPen(selected_ ? hex(scheme, "#1B2532", "#EAF0F7") : unselected);
  p.setFont(ui::uiFont(14, selected_ ? QFont::DemiBold : QFont::Normal));
  p.drawText(QRectF(38, 0, width() - 50, height()), Qt::AlignVCenter | Qt::AlignLeft, shell::title(tab_));
}

// ---- SettingsModal ----

SettingsModal::SettingsModal(WorkspaceViewModel& vm, AppShellState& shell, SettingsModalInputs inputs,
                             ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent), vm_(vm), shell_(shell), inputs_(std::move(inputs)), theme_(&themeOr(theme)) {
  setObjectName(QStringLiteral("settingsModal"));
  setFixedSize(sizeHint());
  column_ = new QWidget(this);
  paneArea_ = new QWidget(this);
  auto* paneLayout = new QVBoxLayout(paneArea_);
  paneLayout->setContentsMargins(0, 0, 0, 0);
  close_ = new shell_paint::SymbolButton({[](ui::ColorScheme) { return QStringLiteral("xmark.circle.fill"); },
                                          QSize(42, 42), QRectF(10, 10, 22, 22), "#7C8AA0", "#7E8BA0", 9999},
                                         textOf("desktop.common.close"), theme_, this);
  connect(close_, &QAbstractButton::clicked, this, [this] { shell_.setShowSettings(false); });

  connect(&shell_, &AppShellState::settingsTabChanged, this, [this] {
    rebuildRows();
    showPane();
  });
  connect(theme_, &ui::ThemeWatcher::changed, this, [this] {
    // The headings take the scheme's colours when made.
    rebuildRows();
    if (pane_) {
      delete pane_;
      showPane();
    }
    update();
  });
  rebuildRows();
  showPane();
}

std::vector<KVSettingsTab> SettingsModal::visibleTabs() {
  // Account needs a signed-in profile, translation an engine; the other panes are not in this
  // build yet.
  return {KVSettingsTab::general, KVSettingsTab::recycleBin};
}

QSize SettingsModal::sizeHint() const { return kCardSize + QSize(2 * kShadowMargin, 2 * kShadowMargin); }

QRectF SettingsModal::cardRect() const {
  return QRectF(kShadowMargin, kShadowMargin, kCardSize.width(), kCardSize.height());
}

void SettingsModal::rebuildRows() {
  // A row may be the sender of the change that rebuilds the column: the old ones go later.
  for (QWidget* child : column_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    child->hide();
    child->deleteLater();
  }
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
  for (KVSettingsTab tab : visibleTabs()) {
    auto* row = new SettingsTabRow(tab, tab == shell_.settingsTab(), theme_, column_);
    connect(row, &QAbstractButton::clicked, this, [this, tab] {
      if (shell_.settingsTab() != tab) shell_.setSettingsTab(tab);
    });
    layout->addWidget(row);
    rows_.push_back(row);
  }
  layout->addStretch(1);
  heading->show();
  for (SettingsTabRow* row : rows_) row->show();
}

void SettingsModal::showPane() {
  const std::vector<KVSettingsTab> tabs = visibleTabs();
  const KVSettingsTab selected = shell_.settingsTab();
  const KVSettingsTab wanted =
      std::find(tabs.begin(), tabs.end(), selected) != tabs.end() ? selected : KVSettingsTab::general;
  if (pane_ && wanted == shownPane_) return;
  shownPane_ = wanted;
  delete pane_;
  pane_ = wanted == KVSettingsTab::recycleBin ? recycleBinPane(vm_) : generalPane(vm_, inputs_, theme_);
  pane_->setParent(paneArea_);
  paneArea_->layout()->addWidget(pane_);
  pane_->show();
}

void SettingsModal::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const QRect card = cardRect().toRect();
  column_->setGeometry(card.left(), card.top(), 168, card.height());
  paneArea_->setGeometry(card.left() + 169, card.top() + 1, card.width() - 170, card.height() - 2);
  close_->move(card.right() + 1 - close_->width(), card.top());
  close_->raise();
}

void SettingsModal::paintEvent(QPaintEvent*) {
  const ui::ColorScheme scheme = theme_->scheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card = cardRect();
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
  p.fillRect(QRectF(card.left() + 168, card.top(), 1, card.height()), divider);
}

}  // namespace kelvane
