/*
 * Builds the settings page for on-device translation and keeps it in step with the language-pack
 * manager. If the translation kernel could not be loaded, the page is a single card with the
 * reason and follows no manager signals. Otherwise buildPage makes the fixed widgets once, and
 * refreshFromManager fills them from the manager at the start and after each signal. The list of
 * other languages has its own step, rebuildList, which also runs when the search text changes. A
 * pressed row button goes through act to the manager, and its effect comes back as a signal, so no
 * handler redraws a row itself.
 */
#include "local_translate_pane.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "buttons.h"
#include "card_parts.h"
#include "file_manager.h"
#include "hover.h"
#include "kernel_library.h"
#include "l10n.h"
#include "langpack_texts.h"
#include "language_detector.h"
#include "pane_parts.h"
#include "preferences.h"
#include "shell_state.h"
#include "text.h"
#include "toggle_switch.h"

namespace kelvane {

namespace {

using langpack_rows::PackOperation;
using langpack_rows::paneText;
using panes::ColorPair;
using panes::PaneCard;
using panes::PaneText;

// The key under which the switch's choice is saved; with another key, choices saved so far would
// no longer be found.
constexpr char kMeteredKey[] = "ai.kelvane.translate.noAutoDownloadOnMetered.v1";
constexpr ColorPair kAccent = panes::kBrand;
constexpr ColorPair kRowBoxFill = cards::kCardSurface;
constexpr ColorPair kSearchFill{"#FFFFFF", "#131A24"};
// Dark: white at level 0.94, opacity 0.18.
constexpr ColorPair kSearchBorder{"#D2DAE6", "#F0F0F0", 1.0, 0.18};

// Takes a complete key, whereas paneText puts the prefix of this page's texts in front of a
// suffix.
QString textOf(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// Rows, the base pair and the search all take their names from here, so a search matches the name
// that the row shows.
QString displayName(const QString& code, const std::optional<QString>& nameEn) {
  return languageDisplayName(code, l10n::appLanguageCode(), nameEn);
}

// A rounded box with a fill and a hairline: the base pack's row box and the search field.
class OutlinedBox : public QWidget {
 public:
  OutlinedBox(ColorPair fill, ColorPair border, double radius, ui::ThemeWatcher* theme, QWidget* parent)
      : QWidget(parent), fill_(fill), border_(border), radius_(radius), theme_(theme) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(panes::colour(theme_, fill_));
    p.setPen(QPen(panes::colour(theme_, border_), 1));
    // A pen of width 1 is centred on its path, so the half-pixel inset keeps the whole line inside
    // the widget: a box 100 wide is outlined from 0.5 to 99.5.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
  }

 private:
  ColorPair fill_, border_;
  double radius_;
  ui::ThemeWatcher* theme_;
};

// A small turning activity indicator in the muted colour.
class ActivityIndicator : public QWidget {
 public:
  ActivityIndicator(ui::ThemeWatcher* theme, QWidget* parent) : QWidget(parent), theme_(theme) {
    setFixedSize(14, 14);
    spin_.setStartValue(0.0);
    spin_.setEndValue(360.0);
    spin_.setDuration(900);
    // Minus one repeats without end. One turn takes 900 ms, and 360 degrees looks like 0, so the
    // restart does not show.
    spin_.setLoopCount(-1);
    connect(&spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
      degrees_ = value.toDouble();
      update();
    });
  }

 protected:
  // The animation runs just while the indicator is on screen; on a hidden page it would keep
  // waking the program for nothing.
  void showEvent(QShowEvent*) override { spin_.start(); }
  void hideEvent(QHideEvent*) override { spin_.stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    ui::paintSpinner(p, QRectF(rect()), panes::colour(theme_, panes::kMutedInk), degrees_);
  }

 private:
  ui::ThemeWatcher* theme_;
  QVariantAnimation spin_;
  double degrees_ = 0;
};

// The plain reveal button: 12 semibold in the accent colour.
class LinkButton : public QAbstractButton {
 public:
  LinkButton(const QString& title, ui::ThemeWatcher* theme, QWidget* parent) : QAbstractButton(parent), theme_(theme) {
    setText(title);
    setAccessibleName(title);
    // No callback is given, since this button's colour stays the same under the pointer.
    ui::hoverable(this, ui::KVHoverKind::clickable, 4, false);
  }
  QSize sizeHint() const override {
    const QFontMetrics metrics(ui::uiFont(12, QFont::DemiBold));
    return {metrics.horizontalAdvance(text()) + 2, metrics.height() + 4};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(ui::uiFont(12, QFont::DemiBold));
    p.setPen(panes::colour(theme_, kAccent));
    p.drawText(rect(), Qt::AlignCenter, text());
  }

 private:
  ui::ThemeWatcher* theme_;
};

// The hairline between two language rows.
class Separator : public QWidget {
 public:
  Separator(ui::ThemeWatcher* theme, QWidget* parent) : QWidget(parent), theme_(theme) { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), panes::colour(theme_, panes::kHairline)); }

 private:
  ui::ThemeWatcher* theme_;
};

// The search field's magnifying glass, 12 across, in the muted colour.
class MagnifierGlyph : public QWidget {
 public:
  MagnifierGlyph(ui::ThemeWatcher* theme, QWidget* parent) : QWidget(parent), theme_(theme) { setFixedSize(12, 12); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(panes::colour(theme_, panes::kMutedInk), 1.6, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // The ring has its centre at 4.75 and a radius of 3.75, so its edge on the diagonal lies near
    // 7.4. The handle starts at 7.6, inside the ring's stroke, and leaves no gap. It ends at 11,
    // where the round cap of 0.8 still fits within 12.
    p.drawEllipse(QRectF(1, 1, 7.5, 7.5));
    p.drawLine(QPointF(7.6, 7.6), QPointF(11, 11));
  }

 private:
  ui::ThemeWatcher* theme_;
};

PaneText* heading(const QString& text, ui::ThemeWatcher* theme, QWidget* parent) {
  return new PaneText(text, 14, QFont::DemiBold, panes::kInk, false, theme, parent);
}

}  // namespace

// Keeps the packs that contain the query in one of their names or in their code, in their given
// order. Case and outer blanks do not count: " GER " searches for "ger".
std::vector<LangPackInfo> filterPacks(const std::vector<LangPackInfo>& infos, const QString& query) {
  const QString wanted = query.trimmed().toLower();
  // A query of blanks alone means no filter, so the full list is returned.
  if (wanted.isEmpty()) return infos;
  std::vector<LangPackInfo> kept;
  for (const LangPackInfo& info : infos) {
    // A missing English name becomes an empty text, which cannot contain the query, as that is not
    // empty here.
    const QString texts[] = {displayName(info.code, info.nameEn), nativeLanguageName(info.code), info.code,
                             info.nameEn.value_or(QString())};
    if (std::ranges::any_of(texts, [&](const QString& text) { return text.toLower().contains(wanted); }))
      kept.push_back(info);
  }
  return kept;
}

LocalTranslateSettingsPane::LocalTranslateSettingsPane(LangPackManager& manager, AppShellState& shell,
                                                       LocalTranslatePaneInputs inputs, ui::ThemeWatcher* theme,
                                                       QWidget* parent)
    : QWidget(parent), manager_(manager), shell_(shell), inputs_(std::move(inputs)), theme_(&panes::themeOf(theme)) {
  setObjectName(QStringLiteral("localTranslatePane"));
  // Returns before a signal is connected, so refreshFromManager does not run for a page that lacks
  // the widgets it fills.
  if (inputs_.kernelFailure) {
    buildUnavailable();
    return;
  }
  // Read before buildPage, which sets the switch from it.
  noAutoOnMetered_ = manager_.noAutoDownloadOnMetered();
  // Must come before the connections and the first refresh, as both lead to code that uses these
  // widgets.
  buildPage();
  // Every published change redraws the page; a download started anywhere shows at once.
  for (auto signal :
       {&LangPackManager::catalogChanged, &LangPackManager::catalogStatusChanged, &LangPackManager::statesChanged,
        &LangPackManager::installedChanged, &LangPackManager::readOnlyChanged, &LangPackManager::startedChanged})
    connect(&manager_, signal, this, &LocalTranslateSettingsPane::refreshFromManager);
  connect(theme_, &ui::ThemeWatcher::changed, this, [this] { update(); });
  // Signals report changes only, so the state that already holds is fetched once here.
  refreshFromManager();
}

// Makes the page with the program's shared manager and library. A failure text is passed on only
// when the library is absent, and it is this text that makes the constructor choose the
// unavailable card.
LocalTranslateSettingsPane* LocalTranslateSettingsPane::live(AppShellState& shell, ui::ThemeWatcher* theme) {
  LocalTranslatePaneInputs inputs;
  if (!KVTranslatorLibrary::shared()) inputs.kernelFailure = KVTranslatorLibrary::failureText();
  return new LocalTranslateSettingsPane(LangPackManager::shared(), shell, std::move(inputs), theme);
}

void LocalTranslateSettingsPane::buildUnavailable() {
  QVBoxLayout* column = panes::scrollingColumn(this, textOf("desktop.settings.translate.title"), 16, theme_);
  QWidget* content = column->parentWidget();
  auto* card = new PaneCard(theme_, content);
  card->setObjectName(QStringLiteral("kernelUnavailableCard"));
  card->column()->addWidget(heading(paneText(QStringLiteral("kernelUnavailable")), theme_, card));
  // The loader's reason names a file and an error of the system: shown as it stands, never as markup.
  card->column()->addWidget(new PaneText(inputs_.kernelFailure.value_or(QString()), 13, QFont::Normal,
                                         panes::kSecondaryInk, true, theme_, card));
  card->column()->addWidget(
      new PaneText(paneText(QStringLiteral("kernelMissing")), 13, QFont::Normal, panes::kMutedInk, true, theme_, card));
  column->addWidget(card);
  column->addStretch(1);
  // Also serves as the mark of this form of the page: showEvent tests it and then leaves the
  // manager alone.
  unavailable_ = card;
}

// Makes each widget once, from top to bottom: the engine card, the base pack, the other languages
// and the attribution. Labels that depend on the manager start empty and get their text in
// refreshFromManager.
void LocalTranslateSettingsPane::buildPage() {
  QVBoxLayout* column = panes::scrollingColumn(this, textOf("desktop.settings.translate.title"), 16, theme_);
  QWidget* content = column->parentWidget();

  // The local engine: the switch, the disk total and the reveal.
  auto* local = new PaneCard(theme_, content);
  local->setObjectName(QStringLiteral("localEngineCard"));
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(8);
  // The symbol takes its colour when made: a new one for each scheme.
  auto* lock = new QWidget(local);
  lock->setFixedSize(13, 13);
  const auto placeLock = [this, lock] {
    // Direct children only: deleting a symbol deletes what lies inside it, so a deeper search
    // would list widgets that are then deleted twice.
    qDeleteAll(lock->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    (new cards::SymbolView(QStringLiteral("lock.fill"), 13, panes::colour(theme_, kAccent), lock))->show();
  };
  placeLock();
  // The holder is the context object, so the connection ends with the widget that placeLock uses.
  connect(theme_, &ui::ThemeWatcher::changed, lock, placeLock);
  titleRow->addWidget(lock);
  titleRow->addWidget(
      new PaneText(paneText(QStringLiteral("localTitle")), 14, QFont::DemiBold, panes::kInk, false, theme_, local));
  titleRow->addStretch(1);
  local->column()->addLayout(titleRow);
  local->column()->addWidget(new PaneText(paneText(QStringLiteral("localBody")), 13, QFont::Normal,
                                          panes::kSecondaryInk, true, theme_, local));
  local->column()->addSpacing(4);
  local->column()->addWidget(new panes::Divider(theme_, local));
  auto* controls = new QHBoxLayout;
  controls->setSpacing(12);
  auto* toggle = new ui::KVToggleSwitch(theme_, local);
  toggle->setAccessibleName(paneText(QStringLiteral("meteredToggle")));
  // Set before the signal is connected, so showing the saved choice does not write it back to the
  // preferences.
  toggle->setChecked(noAutoOnMetered_);
  connect(toggle, &QAbstractButton::toggled, this, [this](bool on) {
    noAutoOnMetered_ = on;
    // An empty path means the standard preferences; a given path sends the choice to that file
    // instead.
    Preferences preferences =
        inputs_.preferencesPath.isEmpty() ? Preferences::standard() : Preferences(inputs_.preferencesPath);
    preferences.setBoolean(QString::fromLatin1(kMeteredKey), on);
  });
  meteredSwitch_ = toggle;
  controls->addWidget(toggle, 0, Qt::AlignVCenter);
  controls->addWidget(new PaneText(paneText(QStringLiteral("meteredToggle")), 12, QFont::Normal, panes::kSecondaryInk,
                                   false, theme_, local),
                      0, Qt::AlignVCenter);
  controls->addStretch(1);
  // A layout of its own keeps the total, the dot and the button 4 apart, while the controls around
  // them stand 12 apart.
  auto* disk = new QHBoxLayout;
  disk->setSpacing(4);
  diskLabel_ = new PaneText(QString(), 12, QFont::Normal, panes::kSecondaryInk, false, theme_, local);
  disk->addWidget(diskLabel_, 0, Qt::AlignVCenter);
  disk->addWidget(new PaneText(QStringLiteral("·"), 12, QFont::Normal, panes::kMutedInk, false, theme_, local), 0,
                  Qt::AlignVCenter);
  reveal_ = new LinkButton(paneText(QStringLiteral("showInFinder")), theme_, local);
  reveal_->setObjectName(QStringLiteral("revealPacksButton"));
  connect(reveal_, &QAbstractButton::clicked, this, [this] {
    // Asked for at the click, so the folder shown is the store's root at that moment.
    const QString root = manager_.store().root();
    // A folder that cannot be made still leaves the root to show.
    (void)LangPackStore(root).ensureFolders();
    // A reveal function given in the inputs takes the place of the file manager altogether.
    // Without one, the file manager gets the opener from the inputs or, failing that, the
    // desktop's; the explicit FolderOpener gives both branches of the choice one type.
    if (inputs_.reveal)
      inputs_.reveal(root);
    else
      revealInFileManager({root}, {}, inputs_.openFolder ? inputs_.openFolder : FolderOpener(openFolderWithDesktop));
  });
  disk->addWidget(reveal_, 0, Qt::AlignVCenter);
  controls->addLayout(disk);
  local->column()->addLayout(controls);
  column->addWidget(local);

  // The base pack.
  auto* base = new PaneCard(theme_, content);
  base->setObjectName(QStringLiteral("basePackCard"));
  base->column()->addWidget(heading(paneText(QStringLiteral("baseTitle")), theme_, base));
  auto* box = new OutlinedBox(kRowBoxFill, panes::kHairline, 8, theme_, base);
  auto* boxRow = new QHBoxLayout(box);
  boxRow->setContentsMargins(12, 10, 12, 10);
  boxRow->setSpacing(12);
  // The pair's names and the read-only flag are placeholders until the first refresh. The handler
  // asks for the base language at each click, so the operation goes to the language that is the
  // base at that time.
  baseRow_ = new langpack_rows::BasePackRow(
      QString(),
      {.theme = theme_, .act = [this](PackOperation operation) { act(baseCode(), operation); }, .readOnly = false},
      box);
  boxRow->addWidget(baseRow_);
  base->column()->addWidget(box);
  // The hint belongs to the base row's model but stands below the box, so the page sets it and not
  // the row.
  auto* hint = new PaneText(QString(), 12, QFont::Normal, panes::kMutedInk, true, theme_, base);
  hint->setTopBottom(4, 0);
  baseHint_ = hint;
  base->column()->addWidget(hint);
  column->addWidget(base);

  // The other languages.
  auto* others = new PaneCard(theme_, content);
  others->setObjectName(QStringLiteral("otherLanguagesCard"));
  others->column()->addWidget(heading(paneText(QStringLiteral("othersTitle")), theme_, others));
  others->column()->addWidget(new PaneText(paneText(QStringLiteral("othersBody")), 13, QFont::Normal,
                                           panes::kSecondaryInk, true, theme_, others));
  // Shows one of three pages: loading, failed or the list. refreshFromManager picks it from the
  // catalog and its status.
  othersStack_ = new QStackedWidget(others);
  loadingRow_ = new QWidget(othersStack_);
  auto* loading = new QHBoxLayout(loadingRow_);
  loading->setContentsMargins(0, 8, 0, 8);
  loading->setSpacing(8);
  loading->addWidget(new ActivityIndicator(theme_, loadingRow_), 0, Qt::AlignVCenter);
  loading->addWidget(new PaneText(paneText(QStringLiteral("catalogLoading")), 13, QFont::Normal, panes::kMutedInk,
                                  false, theme_, loadingRow_),
                     0, Qt::AlignVCenter);
  loading->addStretch(1);
  failedRow_ = new QWidget(othersStack_);
  auto* failed = new QHBoxLayout(failedRow_);
  failed->setContentsMargins(0, 8, 0, 8);
  failed->setSpacing(8);
  failed->addWidget(new PaneText(paneText(QStringLiteral("catalogUnavailable")), 13, QFont::Normal, panes::kMutedInk,
                                 false, theme_, failedRow_),
                    0, Qt::AlignVCenter);
  // A guarded pointer becomes null when the manager is destroyed, so a late click finds null and
  // not a dangling reference.
  QPointer<LangPackManager> manager(&manager_);
  retry_ = new ui::KVSecondaryButton({.title = paneText(QStringLiteral("actRetry")),
                                      .compact = true,
                                      .action =
                                          [manager] {
                                            // Refreshes whatever the age of the last fetch; the task
                                            // runs to its end even if the page goes.
                                            if (manager) manager->refreshCatalog(std::chrono::seconds(0));
                                          }},
                                     failedRow_);
  retry_->setObjectName(QStringLiteral("catalogRetryButton"));
  failed->addWidget(retry_, 0, Qt::AlignVCenter);
  failed->addStretch(1);

  listPage_ = new QWidget(othersStack_);
  auto* listColumn = new QVBoxLayout(listPage_);
  listColumn->setContentsMargins(0, 4, 0, 0);
  listColumn->setSpacing(8);
  // The box draws the frame and the fill, and the line edit inside it is stripped of its own
  // below.
  auto* field = new OutlinedBox(kSearchFill, kSearchBorder, 8, theme_, listPage_);
  field->setFixedHeight(30);
  auto* fieldRow = new QHBoxLayout(field);
  fieldRow->setContentsMargins(10, 0, 10, 0);
  fieldRow->setSpacing(7);
  fieldRow->addWidget(new MagnifierGlyph(theme_, field), 0, Qt::AlignVCenter);
  search_ = new QLineEdit(field);
  search_->setObjectName(QStringLiteral("languageSearchField"));
  search_->setFrame(false);
  search_->setFont(ui::uiFont(13));
  // On macOS the system's focus ring would be drawn over the rounded box.
  search_->setAttribute(Qt::WA_MacShowFocusRect, false);
  // The palette holds finished colours and not light and dark pairs, so it has to be set again
  // whenever the theme changes.
  const auto recolourSearch = [this] {
    QPalette palette = search_->palette();
    palette.setColor(QPalette::Text, panes::colour(theme_, panes::kInk));
    palette.setColor(QPalette::PlaceholderText, panes::colour(theme_, panes::kMutedInk));
    // A clear base lets the fill of the surrounding box show through.
    palette.setColor(QPalette::Base, Qt::transparent);
    search_->setPalette(palette);
  };
  recolourSearch();
  connect(theme_, &ui::ThemeWatcher::changed, search_, recolourSearch);
  fieldRow->addWidget(search_, 1);
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    // Kept in a member because a refresh from the manager filters the list again and must not lose
    // what was typed.
    query_ = text;
    rebuildList();
  });
  listColumn->addWidget(field);
  listArea_ = new QWidget(listPage_);
  list_ = new QVBoxLayout(listArea_);
  list_->setContentsMargins(0, 0, 0, 0);
  list_->setSpacing(0);
  // Stands first in the list's layout for good and is merely shown or hidden. It is in neither
  // rows_ nor separators_, so rebuilding the list does not delete it.
  emptyList_ = new PaneText(paneText(QStringLiteral("searchEmpty")), 13, QFont::Normal, panes::kMutedInk, false, theme_,
                            listArea_);
  static_cast<PaneText*>(emptyList_)->setTopBottom(8, 8);
  list_->addWidget(emptyList_);
  listColumn->addWidget(listArea_);
  // The first page added becomes the current one, so the stack starts with the loading row.
  othersStack_->addWidget(loadingRow_);
  othersStack_->addWidget(failedRow_);
  othersStack_->addWidget(listPage_);
  others->column()->addWidget(othersStack_);
  column->addWidget(others);

  auto* attribution =
      new PaneText(paneText(QStringLiteral("attribution")), 12, QFont::Normal, panes::kMutedInk, true, theme_, content);
  attribution->setContentsMargins(4, 0, 0, 0);
  auto* attributionRow = new QHBoxLayout;
  attributionRow->setContentsMargins(4, 0, 0, 0);
  attributionRow->addWidget(attribution);
  column->addLayout(attributionRow);
  column->addStretch(1);
}

QString LocalTranslateSettingsPane::baseCode() const { return manager_.baseLanguage(); }

// A language the manager has no info for is named from its code alone.
QString LocalTranslateSettingsPane::languageName(const QString& code) const {
  const std::optional<LangPackInfo> info = manager_.info(code);
  return displayName(code, info ? info->nameEn : std::nullopt);
}

// The base language has a card of its own and is left out here, so the list, the search and the
// count in the search field all pass over it.
std::vector<LangPackInfo> LocalTranslateSettingsPane::otherPacks() const {
  const QString base = baseCode();
  std::vector<LangPackInfo> out;
  for (LangPackInfo& info : manager_.packInfos())
    if (info.code != base) out.push_back(std::move(info));
  return out;
}

void LocalTranslateSettingsPane::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A spontaneous event comes from the window system, for example when a minimised window returns.
  // Only a show from within the program counts as opening the page.
  if (event->spontaneous() || unavailable_) return;
  // In read-only mode another process changes the packs, so its saved state is read again each
  // time the page is opened.
  manager_.reloadStateIfReadOnly();
  // Runs to its end on the application's thread, whether or not the page is still there.
  manager_.refreshCatalogIfStale();
}

// Reads everything afresh whichever signal came, so one slot serves them all and several calls in
// a row do no harm. Parts that find their value unchanged keep their widgets, which makes frequent
// calls during a download cheap.
void LocalTranslateSettingsPane::refreshFromManager() {
  const QString base = baseCode();
  const bool readOnly = manager_.readOnly();
  // The cast holds because buildPage puts nothing but a PaneText into this member; the same goes
  // for the hint below.
  static_cast<PaneText*>(diskLabel_)
      ->setText(paneText(QStringLiteral("diskTotal"), {formatPackSize(manager_.installedDiskBytes())}));
  baseRow_->setPair(l10n::localizedString(QStringLiteral("desktop.settings.translate.local.basePair"),
                                          {languageName(base), languageName(QStringLiteral("en"))}));
  // The model is made once and used twice, for the row and for the hint, so the two cannot
  // describe different states.
  const langpack_rows::BaseRowModel model =
      langpack_rows::makeBaseRowModel(manager_.state(base), manager_.info(base), inputs_.clock->now());
  baseRow_->setModel(model, readOnly);
  static_cast<PaneText*>(baseHint_)->setText(model.hint);

  // The status matters only while there is no catalog: once one is there, a later failed fetch
  // leaves the list in place. Any status but failed shows the loading row.
  if (!manager_.catalog()) {
    othersStack_->setCurrentWidget(manager_.catalogStatus() == LangPackManager::CatalogStatus::failed ? failedRow_
                                                                                                      : loadingRow_);
    return;
  }
  othersStack_->setCurrentWidget(listPage_);
  // Counts all the other languages and not the matches: with 12 languages and 3 matches it still
  // says 12.
  search_->setPlaceholderText(
      paneText(QStringLiteral("searchPlaceholder"), {QString::number(static_cast<qsizetype>(otherPacks().size()))}));
  rebuildList();
}

// Runs after each change of the search text and at each refresh. It first brings the set of rows
// into line with the filtered packs, if that set has changed, and then gives each row its current
// model.
void LocalTranslateSettingsPane::rebuildList() {
  if (!manager_.catalog()) return;
  const std::vector<LangPackInfo> shown = filterPacks(otherPacks(), query_);
  // Compared in order, so the same languages in another order also lead to new rows.
  std::vector<QString> codes;
  for (const LangPackInfo& info : shown) codes.push_back(info.code);
  // The rows stay while the same languages are listed, so that their bars move smoothly.
  if (codes != listedCodes_) {
    // A row may own the button whose click is being handled right now, so it is deleted later from
    // the event loop. Hiding it first keeps old and new rows from being on screen together.
    for (auto& [code, row] : rows_) {
      row->hide();
      row->deleteLater();
    }
    rows_.clear();
    // Separators send no signals, so they can be deleted on the spot.
    for (QWidget* separator : separators_) delete separator;
    separators_.clear();
    for (const LangPackInfo& info : shown) {
      // A line goes before each row but the first, so three rows get two lines.
      if (!rows_.empty()) {
        auto* separator = new Separator(theme_, listArea_);
        separators_.push_back(separator);
        list_->addWidget(separator);
        separator->show();
      }
      // The click handler keeps its own copy of the code, because the list of packs it came from
      // is gone when this function returns.
      const QString code = info.code;
      auto* row = new langpack_rows::LanguagePackRow(
          code, displayName(code, info.nameEn), nativeLanguageName(code),
          {.theme = theme_, .act = [this, code](PackOperation operation) { act(code, operation); }, .readOnly = false},
          listArea_);
      rows_[code] = row;
      list_->addWidget(row);
      row->show();
    }
    // Must name the same languages as rows_: the next call relies on it to decide whether rows can
    // stay, and languageRows looks up each code with at(), which throws for an unknown one.
    listedCodes_ = codes;
  }
  // An empty result can come only from the search or from a catalog without other languages, since
  // a missing catalog has returned above.
  emptyList_->setVisible(shown.empty());
  const bool readOnly = manager_.readOnly();
  // Kept rows need this as much as new ones, as their state may have changed while the list did
  // not. Each code shown has a row by now; operator[] would add a null pointer for one that had
  // not.
  for (const LangPackInfo& info : shown)
    rows_[info.code]->setModel(langpack_rows::makeLanguageRowModel(manager_.state(info.code), info.downloadBytes),
                               readOnly);
}

// The single way out for the buttons of the base row and of the list. It changes no widget: the
// page follows when the manager sends one of the signals connected in the constructor.
void LocalTranslateSettingsPane::act(const QString& code, PackOperation operation) {
  switch (operation) {
    case PackOperation::pause: manager_.pause(code); break;
    case PackOperation::resume: manager_.resume(code); break;
    case PackOperation::retry: manager_.retry(code); break;
    case PackOperation::cancel: manager_.cancel(code); break;
    case PackOperation::remove: manager_.deleteLanguage(code); break;
    case PackOperation::startDownload: manager_.startDownload(code); break;
    case PackOperation::download: manager_.download(code, false, false); break;
    // The one operation that does not go to the manager: it switches the settings window to the
    // general tab.
    case PackOperation::openGeneral: shell_.setSettingsTab(KVSettingsTab::general); break;
  }
}

QWidget* LocalTranslateSettingsPane::baseHint() const { return baseHint_; }

// Gives an empty text when there is no hint label, as on the unavailable page; diskText does the
// same for its label.
QString LocalTranslateSettingsPane::baseHintText() const {
  return baseHint_ ? static_cast<PaneText*>(baseHint_)->text() : QString();
}

QString LocalTranslateSettingsPane::diskText() const {
  return diskLabel_ ? static_cast<PaneText*>(diskLabel_)->text() : QString();
}

// Follows listedCodes_, so the rows come in the order on screen and not in the order of the map.
std::vector<langpack_rows::LanguagePackRow*> LocalTranslateSettingsPane::languageRows() const {
  std::vector<langpack_rows::LanguagePackRow*> out;
  for (const QString& code : listedCodes_) out.push_back(rows_.at(code));
  return out;
}

langpack_rows::LanguagePackRow* LocalTranslateSettingsPane::languageRow(const QString& code) const {
  // Looks the code up without adding it, so a language that the search has filtered out gives
  // null.
  const auto found = rows_.find(code);
  return found == rows_.end() ? nullptr : found->second;
}

int LocalTranslateSettingsPane::separatorCount() const { return static_cast<int>(separators_.size()); }

bool LocalTranslateSettingsPane::showsEmptyList() const {
  // isHidden tells whether the label itself was hidden, whereas isVisible would also be false
  // while the page around it is not on screen.
  return othersStack_ && othersStack_->currentWidget() == listPage_ && !emptyList_->isHidden();
}

// False when there is no stack, which is the case on the unavailable page; the same holds for
// showsCatalogUnavailable.
bool LocalTranslateSettingsPane::showsCatalogLoading() const {
  return othersStack_ && othersStack_->currentWidget() == loadingRow_;
}

bool LocalTranslateSettingsPane::showsCatalogUnavailable() const {
  return othersStack_ && othersStack_->currentWidget() == failedRow_;
}

}  // namespace kelvane
