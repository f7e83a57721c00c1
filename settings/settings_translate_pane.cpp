/*
 * Builds two cards once, then keeps their changing parts current by making widgets again instead
 * of editing them. The model's four signals all end in rebuildLanguages, which swaps single rows
 * while the ids are unchanged and otherwise replaces the card's whole body; the leftover
 * measurer's two signals end in rebuildLeftovers. Rows carry their state and a signature as widget
 * properties, and the lookup methods find them by object name. Work starts in showEvent and stops
 * in hideEvent or the destructor, with shown_ pairing the two. Requests travel from the model to
 * the preparation driver, whose reports come back through handle().
 */
#include "settings_translate_pane.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QPainter>
#include <QShowEvent>
#include <QVBoxLayout>

#include "buttons.h"
#include "hover.h"
#include "indeterminate_bar.h"
#include "l10n.h"
#include "langpack_store.h"
#include "langpack_texts.h"
#include "local_parts.h"
#include "pane_parts.h"
#include "spinner_ring.h"
#include "translate_model.h"

namespace kelvane {
namespace {

using panes::ColorPair;
using panes::PaneCard;
using panes::PaneText;
using Activity = SystemTranslateSettingsModel::RowActivity;

constexpr ColorPair kAccent = panes::kBrand;
constexpr ColorPair kReadyDot{"#1FAE76", "#34D6A0"};
constexpr ColorPair kReadyText{"#13784F", "#6FE6C0"};

QString textOf(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// A dot of 7 × 7 in a colour pair.
class Dot : public QWidget {
 public:
  Dot(ColorPair pair, ui::ThemeWatcher* theme, QWidget* parent) : QWidget(parent), pair_(pair), theme_(theme) {
    setFixedSize(7, 7);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The colour is looked up on each paint and not kept, so a repaint takes whatever the theme
    // watcher gives at that moment.
    p.setBrush(panes::colour(theme_, pair_));
    p.drawEllipse(QRectF(rect()));
  }

 private:
  ColorPair pair_;
  ui::ThemeWatcher* theme_;
};

// A one-point rule in the hairline colour.
class Rule : public QWidget {
 public:
  // Only the height is fixed; the width is left to the layout that holds the rule.
  Rule(ui::ThemeWatcher* theme, QWidget* parent) : QWidget(parent), theme_(theme) { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), panes::colour(theme_, panes::kHairline)); }

 private:
  ui::ThemeWatcher* theme_;
};

}  // namespace

// Aggregate initialisation fills the fields by position, so these three values must stay in the
// order in which Services declares them.
SystemTranslateSettingsPane::Services SystemTranslateSettingsPane::Services::live() {
  return Services{SystemTranslateSettingsModel::Services::live(), TranslatePrepareServices::live(),
                  LangPackStore::defaultRoot()};
}

// Members are initialised in the order the class declares them: services_ comes first because the
// model and the leftover measurer are both built from it. The languages card gets its first body
// at the end, once the signals are connected; the leftovers row has to wait for a measurement,
// which showEvent starts.
SystemTranslateSettingsPane::SystemTranslateSettingsPane(Services services, ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent),
      services_(std::move(services)),
      theme_(&panes::themeOf(theme)),
      model_(std::make_unique<SystemTranslateSettingsModel>(services_.model)),
      leftovers_(new LeftoverLangPacks(services_.storeRoot, {}, this)) {
  setObjectName(QStringLiteral("systemTranslateSettingsPane"));
  column_ = panes::scrollingColumn(this, textOf("desktop.settings.translate.title"), 20, theme_);
  const ui::ColorScheme scheme = theme_->scheme();

  // The system card.
  auto* system = new PaneCard(theme_);
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(8);
  titleRow->addWidget(new local_parts::SymbolGlyph(QStringLiteral("lock"), 13, kAccent.in(scheme), system));
  titleRow->addWidget(new PaneText(textOf("desktop.settings.translate.systemTitle"), 14, QFont::DemiBold, panes::kInk,
                                   false, theme_, system));
  titleRow->addStretch(1);
  system->column()->addLayout(titleRow);
  system->column()->addWidget(new PaneText(textOf("desktop.settings.translate.systemBody"), 13, QFont::Normal,
                                           panes::kSecondaryInk, true, theme_, system));
  system->column()->addSpacing(4);
  system->column()->addWidget(new panes::Divider(theme_, system));
  auto* systemRow = new QHBoxLayout;
  systemRow->setSpacing(12);
  systemRow->addWidget(new PaneText(l10n::localizedString(QStringLiteral("desktop.settings.translate.currentSystem"),
                                                          {SystemTranslateSettingsModel::systemVersionText()}),
                                    12, QFont::Normal, panes::kSecondaryInk, false, theme_, system));
  systemRow->addStretch(1);
  // The click handler holds its own shared reference, so the service lives at least as long as the
  // link and the handler needs nothing from the pane.
  const std::shared_ptr<SystemTranslation> service = services_.model.service;
  auto* link = new local_parts::RowButton(
      [service] {
        // The service opens its settings or nothing; no message either way.
        if (service) service->openSettings();
      },
      system);
  link->setObjectName(QStringLiteral("manageLink"));
  link->row()->setSpacing(3);
  link->add(
      local_parts::text(textOf("desktop.settings.translate.manage"), 12, QFont::DemiBold, kAccent.in(scheme), link));
  link->add(new local_parts::SymbolGlyph(QStringLiteral("arrow.up.right"), 10, kAccent.in(scheme), link));
  ui::hoverable(link, ui::KVHoverKind::clickable, 4, false);
  manageLink_ = link;
  systemRow->addWidget(link);
  system->column()->addLayout(systemRow);
  column_->addWidget(system);

  // The languages card.
  auto* languages = new PaneCard(theme_);
  languages->addHeader(textOf("desktop.settings.translate.languagesTitle"),
                       textOf("desktop.settings.translate.languagesBody"));
  // The card's column is kept, not the card: rebuildLanguages takes the old body out of this
  // layout and adds the new one, below the header, which stays.
  languages_ = languages->column();
  column_->addWidget(languages);
  // This stretch must remain the column's last item, since rebuildLeftovers inserts its row at
  // count() - 1, counting on the stretch being there.
  column_->addStretch(1);

  connect(model_.get(), &SystemTranslateSettingsModel::loadingChanged, this,
          &SystemTranslateSettingsPane::rebuildLanguages);
  connect(model_.get(), &SystemTranslateSettingsModel::rowsChanged, this,
          &SystemTranslateSettingsPane::rebuildLanguages);
  connect(model_.get(), &SystemTranslateSettingsModel::activityChanged, this,
          &SystemTranslateSettingsPane::rebuildLanguages);
  connect(model_.get(), &SystemTranslateSettingsModel::requestChanged, this, [this] {
    // The driver does not exist until the first show, hence the test. The rows follow because a
    // request can change isBusy(), which turns the download buttons of other rows on or off.
    if (driver_) driver_->setRequest(model_->request());
    rebuildLanguages();
  });
  connect(leftovers_, &LeftoverLangPacks::measured, this, [this](std::optional<int64_t> bytes) {
    // An empty answer replaces an earlier size too, so a failed measurement takes the row away and
    // does not leave an old number standing.
    leftoverBytes_ = bytes;
    rebuildLeftovers();
  });
  connect(leftovers_, &LeftoverLangPacks::removed, this, [this](LeftoverLangPacks::Removal outcome) {
    // A store another holder keeps busy keeps its row; the size is measured again.
    if (outcome == LeftoverLangPacks::Removal::removed) leftoverBytes_ = 0;
    // After a successful removal the size is 0 and the row goes without a new measurement. With
    // another outcome the size is unchanged, and the new row takes its button's state from busy()
    // again.
    rebuildLeftovers();
    if (outcome == LeftoverLangPacks::Removal::storeBusy) leftovers_->measure();
  });
  rebuildLanguages();
}

// The members go before QWidget's destructor deletes the children, so the driver, a child of the
// pane, outlives model_. Its report callback therefore holds a QPointer, which reads null by then.
SystemTranslateSettingsPane::~SystemTranslateSettingsPane() {
  leftovers_->cancel();
  if (model_) {
    // Stopping announces the ended request; the pane, half taken down, lays nothing out for it.
    QObject::disconnect(model_.get(), nullptr, this, nullptr);
    model_->stop();
  }
}

// A minimised window sends spontaneous hide and show events. hideEvent ignores the first and
// leaves shown_ true, so the matching show returns early here and nothing is loaded or measured
// twice.
void SystemTranslateSettingsPane::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_) return;
  shown_ = true;
  // The service's sheet hangs from the window the pane is in.
  if (!driver_) {
    const QPointer<SystemTranslateSettingsModel> model(model_.get());
    // Made at the first show and not in the constructor, because window() gives the right
    // top-level window only once the pane has been placed in it. It is made before load(), so a
    // request raised from then on finds a driver.
    driver_ = new TranslatePrepareDriver(
        window(), services_.prepare,
        [model](const TranslatePrepareRequest& request, const TranslatePrepareEvent& report) {
          if (model) model->handle(request, report);
        },
        this);
  }
  model_->load();
  leftovers_->measure();
}

void SystemTranslateSettingsPane::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!shown_ || event->spontaneous()) return;
  shown_ = false;
  // The connections are still in place here, unlike in the destructor, so the end of a request
  // reaches the driver and the rows are brought up to date while hidden.
  model_->stop();
  leftovers_->cancel();
}

// Null while the card shows the loading or empty content, or when no row has the id. The prefix
// keeps a language id from matching other named children such as "separator" or "download".
QWidget* SystemTranslateSettingsPane::rowOf(const QString& id) const {
  return languagesBody_ ? languagesBody_->findChild<QWidget*>(QStringLiteral("row:") + id) : nullptr;
}

QString SystemTranslateSettingsPane::stateOf(const QString& id) const {
  QWidget* row = rowOf(id);
  return row ? row->property("state").toString() : QString();
}

// Null for a missing row as well as for one without a button. A button that is found may still be
// disabled, as it stays in place while the model is busy.
QWidget* SystemTranslateSettingsPane::downloadButtonOf(const QString& id) const {
  QWidget* row = rowOf(id);
  return row ? row->findChild<QWidget*>(QStringLiteral("download")) : nullptr;
}

int SystemTranslateSettingsPane::separatorCount() const {
  return languagesBody_ ? int(languagesBody_->findChildren<QWidget*>(QStringLiteral("separator")).size()) : 0;
}

// The parts are joined by slashes: a row without a partner gives status, an empty part, activity
// and then "b" or "-", as in "s//a/-". Whatever makeRow starts to read from the row or the model
// must be added here too, or rebuildLanguages will keep an outdated row.
QString SystemTranslateSettingsPane::rowSignature(const KVSystemTranslateLanguage& row) const {
  // What a row's look and button depend on: its status, its partner, its activity, and, when it
  // has a download button, whether that is off.
  const Activity activity = model_->activity(row.id());
  // This condition mirrors the branches of makeRow that call downloadButton(). An installed or
  // downloading row ends in "-" even while the model is busy, so a request for another language
  // does not remake it.
  const bool button =
      row.status != KVTranslateLangStatus::installed && (activity == Activity::idle || activity == Activity::failed);
  return QString::number(int(row.status)) + QLatin1Char('/') +
         (row.pairTarget ? row.pairTarget->identifier() : QString()) + QLatin1Char('/') +
         QString::number(int(activity)) + QLatin1Char('/') +
         (button && model_->isBusy() ? QLatin1Char('b') : QLatin1Char('-'));
}

// Builds one row from the model's state at this moment. The object name, "state" and "signature"
// set here are what rowOf, stateOf and the comparison in rebuildLanguages rely on.
QWidget* SystemTranslateSettingsPane::makeRow(const KVSystemTranslateLanguage& row, const QList<KVLanguage>& supported,
                                              QWidget* parent) {
  const QString locale = l10n::appLanguageCode();
  const bool busy = model_->isBusy();
  auto* line = new QWidget(parent);
  line->setObjectName(QStringLiteral("row:") + row.id());
  line->setMinimumHeight(40);
  auto* items = new QHBoxLayout(line);
  items->setContentsMargins(0, 0, 0, 0);
  items->setSpacing(12);
  auto* name = new QHBoxLayout;
  name->setSpacing(8);
  name->addWidget(new PaneText(translateDisplayName(row.language, supported, locale), 14, QFont::Normal, panes::kInk,
                               false, theme_, line));
  name->addWidget(new PaneText(textOf("desktop.settings.translate.systemTag"), 12, QFont::Normal, panes::kMutedInk,
                               false, theme_, line));
  items->addLayout(name);
  items->addStretch(1);
  const auto labelled = [&](ColorPair dot, const char* key, ColorPair ink) {
    auto* state = new QHBoxLayout;
    state->setSpacing(6);
    state->addWidget(new Dot(dot, theme_, line));
    state->addWidget(new PaneText(textOf(key), 13, QFont::Normal, ink, false, theme_, line));
    items->addLayout(state);
  };
  const auto downloadButton = [&] {
    // The handler copies the row, because the reference passed in points into the model's list,
    // which may have changed by the time of the click. The weak pointer covers a click that comes
    // after the model is gone.
    const QPointer<SystemTranslateSettingsModel> model(model_.get());
    auto* button = new ui::KVSecondaryButton(
        {textOf("desktop.settings.translate.download"), std::nullopt, ui::KVButtonRole::none, true,
         [model, row] {
           if (model) model->startDownload(row);
         }},
        line);
    button->setObjectName(QStringLiteral("download"));
    button->setEnabled(!busy);
    if (busy) {
      auto* faded = new QGraphicsOpacityEffect(button);
      faded->setOpacity(0.5);
      // The button takes ownership of the effect. Nothing resets the opacity later: when the model
      // is no longer busy the signature changes and a new button is made.
      button->setGraphicsEffect(faded);
    }
    items->addWidget(button);
  };
  const Activity activity = model_->activity(row.id());
  QString state;
  // Installed is tested first and so wins over any activity still recorded for the language: such
  // a row reads "ready" and has no button.
  if (row.status == KVTranslateLangStatus::installed) {
    state = QStringLiteral("ready");
    labelled(kReadyDot, "desktop.settings.translate.ready", kReadyText);
  } else if (activity == Activity::confirming) {
    state = QStringLiteral("confirming");
    auto* confirming = new QHBoxLayout;
    confirming->setSpacing(8);
    confirming->addWidget(new TranslateSpinnerRing(14, line));
    confirming->addWidget(new PaneText(textOf("desktop.settings.translate.confirming"), 13, QFont::Normal,
                                       panes::kSecondaryInk, false, theme_, line));
    items->addLayout(confirming);
  } else if (activity == Activity::downloading) {
    state = QStringLiteral("downloading");
    labelled(kAccent, "desktop.settings.translate.downloading", panes::kSecondaryInk);
  } else if (activity == Activity::failed) {
    state = QStringLiteral("failed");
    items->addWidget(new PaneText(textOf("desktop.settings.translate.failed"), 12, QFont::Normal, panes::kDanger, false,
                                  theme_, line));
    downloadButton();
  } else {
    state = QStringLiteral("download");
    downloadButton();
  }
  line->setProperty("state", state);
  // Taken in the same call that built the widgets, so the stored signature describes what the row
  // really shows.
  line->setProperty("signature", rowSignature(row));
  return line;
}

void SystemTranslateSettingsPane::rebuildLanguages() {
  // The same rows in the same order: only the rows whose look changed are made again.
  if (languagesBody_ && content_ == QStringLiteral("list") && !model_->loading()) {
    QStringList ids;
    for (const KVSystemTranslateLanguage& row : model_->rows()) ids << row.id();
    // The comparison includes the order: "en, fr" against "fr, en" falls through to the full
    // rebuild. So does a list that became empty, since shownIds_ has at least one entry while
    // content_ is "list".
    if (ids == shownIds_) {
      auto* list = static_cast<QVBoxLayout*>(languagesBody_->layout());
      QList<KVLanguage> supported;
      for (const KVSystemTranslateLanguage& row : model_->rows()) supported.append(row.language);
      for (const KVSystemTranslateLanguage& row : model_->rows()) {
        QWidget* old = rowOf(row.id());
        if (!old || old->property("signature").toString() == rowSignature(row)) continue;
        QWidget* made = makeRow(row, supported, languagesBody_);
        // replaceWidget hands back the old layout item, which the caller owns; deleting it frees
        // the item but not the old row widget.
        delete list->replaceWidget(old, made);
        old->hide();
        // Until the event loop deletes it, the old row is still a child of the body. Without its
        // name, rowOf can find only the new row. The deferred deletion also matters when the
        // rebuild is reached from the click of the row's own button.
        old->setObjectName(QString());
        old->deleteLater();
        // A child made under a parent that is already visible starts hidden, so it has to be shown
        // explicitly.
        made->show();
      }
      return;
    }
  }
  if (languagesBody_) {
    languages_->removeWidget(languagesBody_);
    languagesBody_->hide();
    languagesBody_->deleteLater();
  }
  // Cleared for every kind of content; only the list branch fills it again, so loading and empty
  // leave no ids behind.
  shownIds_.clear();
  auto* body = new QWidget;
  languagesBody_ = body;
  auto* list = new QVBoxLayout(body);
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(0);
  if (model_->loading()) {
    content_ = QStringLiteral("loading");
    list->setContentsMargins(0, 12, 0, 12);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    line->addWidget(new TranslateSpinnerRing(14, body));
    line->addWidget(new PaneText(textOf("desktop.settings.translate.loading"), 13, QFont::Normal, panes::kMutedInk,
                                 false, theme_, body));
    line->addStretch(1);
    list->addLayout(line);
  } else if (model_->rows().isEmpty()) {
    content_ = QStringLiteral("empty");
    list->setContentsMargins(0, 12, 0, 12);
    list->addWidget(new PaneText(textOf("desktop.settings.translate.empty"), 13, QFont::Normal, panes::kMutedInk, false,
                                 theme_, body));
  } else {
    content_ = QStringLiteral("list");
    list->setContentsMargins(0, 4, 0, 0);
    QList<KVLanguage> supported;
    for (const KVSystemTranslateLanguage& row : model_->rows()) supported.append(row.language);
    for (qsizetype i = 0; i < model_->rows().size(); ++i) {
      const KVSystemTranslateLanguage& row = model_->rows()[i];
      shownIds_ << row.id();
      list->addWidget(makeRow(row, supported, body));
      // Separators stand between rows and not after the last: three rows get two, a single row
      // none.
      if (i + 1 < model_->rows().size()) {
        auto* separator = new Rule(theme_, body);
        separator->setObjectName(QStringLiteral("separator"));
        list->addWidget(separator);
      }
    }
  }
  languages_->addWidget(body);
}

// Removes the row and makes it again from leftoverBytes_ and busy(), so it can be called after any
// change to either. Clearing leftoverRow_ first makes the accessor return null when the method
// then returns early.
void SystemTranslateSettingsPane::rebuildLeftovers() {
  if (leftoverRow_) {
    column_->removeWidget(leftoverRow_);
    leftoverRow_->hide();
    leftoverRow_->deleteLater();
    leftoverRow_ = nullptr;
  }
  // No size (the folder could not be read through) or nothing left: no row.
  if (!leftoverBytes_ || *leftoverBytes_ < 1) return;
  auto* row = new PaneCard(theme_, nullptr, panes::kCardFill, 0);
  row->setObjectName(QStringLiteral("leftoverRow"));
  row->column()->setContentsMargins(16, 8, 16, 8);
  auto* items = new QHBoxLayout;
  items->setSpacing(12);
  const ui::ColorScheme scheme = theme_->scheme();
  items->addWidget(new local_parts::SymbolGlyph(QStringLiteral("externaldrive"), 12, panes::kMutedInk.in(scheme), row));
  auto* line = new PaneText(l10n::localizedString(QStringLiteral("desktop.settings.translate.local.legacyLocal"),
                                                  {formatPackSize(*leftoverBytes_)}),
                            12, QFont::Normal, panes::kSecondaryInk, false, theme_, row);
  line->setObjectName(QStringLiteral("leftoverText"));
  items->addWidget(line);
  items->addStretch(1);
  // The click passes on the size printed in this row, even if leftoverBytes_ has changed since.
  // The layout that follows is queued, so the row is not replaced inside its own button's click,
  // and it is dropped if the pane is destroyed first.
  const int64_t shown = *leftoverBytes_;
  auto* remove = new ui::KVSecondaryButton(
      {textOf("desktop.settings.translate.local.actDelete"), std::nullopt, ui::KVButtonRole::none, true,
       [this, shown] {
         leftovers_->remove(shown);
         // Laid out again: the button stays off while it runs.
         QMetaObject::invokeMethod(
             this, [this] { rebuildLeftovers(); }, Qt::QueuedConnection);
       }},
      row);
  remove->setObjectName(QStringLiteral("deleteLeftovers"));
  // One deletion at a time.
  remove->setEnabled(!leftovers_->busy());
  deleteButton_ = remove;
  items->addWidget(remove);
  row->column()->addLayout(items);
  // Places the row between the languages card and the closing stretch: with five items in the
  // column the stretch has index 4, and the row goes in at 4 and pushes it to 5.
  column_->insertWidget(column_->count() - 1, row);
  leftoverRow_ = row;
}

}  // namespace kelvane
