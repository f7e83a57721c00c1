/*
 * Maps features, settings tabs and account sheets to their names, titles and symbols, and holds
 * the shell state that views observe. Features and tabs are described by two tables indexed by
 * enum value, from which the lists and lookups in both directions are derived. Each setter of
 * AppShellState stores its value first and emits its signal only on a real change, so a slot can
 * read the new state back through the getters.
 */
#include "shell_state.h"

#include "l10n.h"
#include "preferences.h"
#include "symbols.h"

namespace kelvane {

namespace shell {

namespace {

struct FeatureRow {
  KVFeature feature;
  const char* raw;
  const char* titleKey;
};

struct TabRow {
  KVSettingsTab tab;
  const char* raw;
  const char* titleKey;
  const char* symbol;  // empty for the translate tab, chosen at run time
};

// Rows must stay in the order of the enum, because row() uses the enum value as index: cutout has
// the value 2 and must be the third row. A case added to the enum needs its row at the same place.
constexpr FeatureRow kFeatures[] = {
    {KVFeature::workbench, "workbench", "desktop.workspace.title"},
    {KVFeature::autoCompress, "autoCompress", "desktop.feature.autoCompress"},
    {KVFeature::cutout, "cutout", "desktop.cutout.navTitle"},
    {KVFeature::aiImage, "aiImage", "desktop.aiimage.nav.title"},
};

// Bound to the enum's order in the same way; this is also the order in which the settings column
// lists its tabs.
constexpr TabRow kTabs[] = {
    {KVSettingsTab::account, "account", "desktop.settings.tabAccount", "person.crop.circle"},
    {KVSettingsTab::general, "general", "desktop.settings.tabGeneral", "gearshape"},
    {KVSettingsTab::hotkeys, "hotkeys", "desktop.settings.tabHotkeys", "command"},
    {KVSettingsTab::translate, "translate", "desktop.settings.tabTranslate", ""},
    {KVSettingsTab::recycleBin, "recycleBin", "desktop.settings.tabRecycleBin", "trash"},
    {KVSettingsTab::feedback, "feedback", "desktop.settings.tabFeedback", "exclamationmark.bubble"},
    {KVSettingsTab::about, "about", "desktop.settings.tabAbout", "info.circle"},
};

// The index is not checked, so the value must be a declared case.
const FeatureRow& row(KVFeature feature) { return kFeatures[static_cast<int>(feature)]; }
const TabRow& row(KVSettingsTab tab) { return kTabs[static_cast<int>(tab)]; }

}  // namespace

// Collects one member from each row; the array's length and the member's type are deduced, so one
// function serves both tables.
template <typename Case, typename Row, std::size_t N>
std::vector<Case> casesOf(const Row (&rows)[N], Case Row::*field) {
  std::vector<Case> list;
  for (const Row& r : rows) list.push_back(r.*field);
  return list;
}

const std::vector<KVFeature>& allFeatures() {
  // Built on the first call and kept for the life of the process, so callers may hold on to the
  // reference.
  static const std::vector<KVFeature> cases = casesOf(kFeatures, &FeatureRow::feature);
  return cases;
}

const std::vector<KVSettingsTab>& allSettingsTabs() {
  static const std::vector<KVSettingsTab> cases = casesOf(kTabs, &TabRow::tab);
  return cases;
}

QString rawValue(KVFeature feature) { return QString::fromLatin1(row(feature).raw); }
QString rawValue(KVSettingsTab tab) { return QString::fromLatin1(row(tab).raw); }

QString identity(KVAccountSheet sheet) {
  switch (sheet) {
    case KVAccountSheet::rebind: return QStringLiteral("rebind");
    case KVAccountSheet::avatar: return QStringLiteral("avatar");
    case KVAccountSheet::signOut: return QStringLiteral("signOut");
    // The string differs from the case's name here, so it cannot be derived from it.
    case KVAccountSheet::deleteAccount: return QStringLiteral("delete");
  }
  return {};
}

std::optional<KVFeature> featureFromRaw(const QString& raw) {
  // The reverse of rawValue: "cutout" finds its case, while "Cutout" or an empty string finds
  // none.
  for (const FeatureRow& r : kFeatures)
    if (raw == QLatin1String(r.raw)) return r.feature;
  return std::nullopt;
}

std::optional<KVSettingsTab> settingsTabFromRaw(const QString& raw) {
  for (const TabRow& r : kTabs)
    if (raw == QLatin1String(r.raw)) return r.tab;
  return std::nullopt;
}

QString titleKey(KVFeature feature) { return QString::fromLatin1(row(feature).titleKey); }
QString titleKey(KVSettingsTab tab) { return QString::fromLatin1(row(tab).titleKey); }
QString title(KVFeature feature) { return l10n::localizedString(titleKey(feature)); }
QString title(KVSettingsTab tab) { return l10n::localizedString(titleKey(tab)); }

// The last candidate is returned even if `hasSymbol` rejects it too, so the result is never empty.
QString translateSymbol(bool (*hasSymbol)(const QString&)) {
  const QString candidates[] = {QStringLiteral("translate"), QStringLiteral("character.bubble")};
  for (const QString& name : candidates)
    if (hasSymbol(name)) return name;
  return candidates[1];
}

QString icon(KVSettingsTab tab) {
  // Answered before the table is read, since the translate row has no symbol there.
  if (tab == KVSettingsTab::translate) return translateSymbol(&ui::hasSymbol);
  return QString::fromLatin1(row(tab).symbol);
}

}  // namespace shell

namespace {

QString collapsedKey() { return QString::fromLatin1(AppShellState::kSidebarCollapsedKey); }

// Assigns and reports whether the value changed.
template <typename T>
bool assign(T& field, const T& value) {
  // Equal values stop here without a signal, which also ends loops where a slot sets the same
  // value again.
  if (field == value) return false;
  field = value;
  return true;
}

}  // namespace

// Initialises the member directly, so loading the preference neither emits a signal nor writes it
// back.
AppShellState::AppShellState(QObject* parent)
    : QObject(parent), sidebarCollapsed_(Preferences::standard().boolean(collapsedKey()).value_or(false)) {}

void AppShellState::setActiveFeature(KVFeature feature) {
  if (assign(activeFeature_, feature)) emit activeFeatureChanged(feature);
}

void AppShellState::setSidebarCollapsed(bool collapsed) {
  // Written even when the value is unchanged, and before the signal, so a slot that reads the
  // preference finds the new value.
  Preferences::standard().setBoolean(collapsedKey(), collapsed);
  if (assign(sidebarCollapsed_, collapsed)) emit sidebarCollapsedChanged(collapsed);
}

void AppShellState::setShowSettings(bool show) {
  if (assign(showSettings_, show)) emit showSettingsChanged(show);
}

void AppShellState::setSettingsTab(KVSettingsTab tab) {
  if (assign(settingsTab_, tab)) emit settingsTabChanged(tab);
}

void AppShellState::setShowNotifications(bool show) {
  if (assign(showNotifications_, show)) emit showNotificationsChanged(show);
}

void AppShellState::setShowLogin(bool show) {
  if (assign(showLogin_, show)) emit showLoginChanged(show);
}

void AppShellState::setAccountSheet(std::optional<KVAccountSheet> sheet) {
  // Clearing an open sheet with nullopt counts as a change too; the signal carries no value, so
  // slots read accountSheet().
  if (assign(accountSheet_, sheet)) emit accountSheetChanged();
}

void AppShellState::setPendingFeedbackThreadID(std::optional<qint64> threadID) {
  // Requesting thread 7 twice emits once. The request has to be reset to nullopt in between for
  // the same thread to be announced again.
  if (assign(pendingFeedbackThreadID_, threadID)) emit pendingFeedbackThreadIDChanged();
}

void AppShellState::setPendingDevicesFocus(bool focus) {
  if (assign(pendingDevicesFocus_, focus)) emit pendingDevicesFocusChanged(focus);
}

}  // namespace kelvane
