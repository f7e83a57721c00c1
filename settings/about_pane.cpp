/*
 * Builds the about pane from top to bottom in the constructor: identity, update section, legal
 * lines, credits, then diagnostics. Version texts, the device code, the log, the export and the
 * clipboard are reached through AboutPaneServices, which live() fills with the program's own
 * functions. After construction the state that changes is the two flags exporting_ and copied_,
 * and refreshButtons turns them into the buttons' titles and icons. The export runs on a
 * background thread and comes back to the GUI thread to clear its flag; the copied state is ended
 * by a scheduled reset.
 */
#include "about_pane.h"

#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QThreadPool>
#include <QVBoxLayout>

#include "about_credits.h"
#include "about_update_section.h"
#include "buttons.h"
#include "diagnostics.h"
#include "kelvane_engine.h"
#include "l10n.h"
#include "logo.h"
#include "pane_parts.h"
#include "preferences.h"
#include "restore_view.h"
#include "task_archive.h"
#include "text.h"
#include "updater_service.h"

namespace kelvane {

namespace {

using panes::PaneText;

QString textOf(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

constexpr panes::ColorPair kDeviceCardFill{"#FFFFFF", "#131A24", 0.6, 0.4};

// A divider with 4 of room above and below.
QWidget* spacedDivider(ui::ThemeWatcher* theme, QWidget* parent) {
  // The divider sits in a holder so that the margins add to the spacing of whichever column takes
  // it.
  auto* holder = new QWidget(parent);
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 4, 0, 4);
  layout->addWidget(new panes::Divider(theme, holder));
  return holder;
}

// The libraries the program links with their licences, one to a row, and the matting weights.
QVBoxLayout* creditsBlock(ui::ThemeWatcher* theme, QWidget* parent) {
  // The layout is returned without a parent, and the caller's addLayout takes it over. The labels
  // belong to `parent` from the start.
  auto* block = new QVBoxLayout;
  block->setSpacing(10);
  block->addWidget(
      new PaneText(textOf("desktop.settings.creditsTitle"), 14, QFont::DemiBold, panes::kInk, false, theme, parent));
  block->addWidget(
      new PaneText(textOf("desktop.settings.creditsIntro"), 12, QFont::Normal, panes::kMutedInk, true, theme, parent));
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(16);
  grid->setVerticalSpacing(4);
  const std::vector<LibraryCredit>& credits = libraryCredits();
  // The index serves as both table position and grid row, so the rows keep the order of
  // libraryCredits().
  for (int row = 0; row < static_cast<int>(credits.size()); ++row) {
    const LibraryCredit& credit = credits[static_cast<std::size_t>(row)];
    auto* name = new PaneText(credit.name, 13, QFont::Medium, panes::kSecondaryInk, false, theme, parent);
    name->setObjectName(QStringLiteral("libraryCreditName"));
    auto* licence = new PaneText(credit.shownLicence(), 12, QFont::Normal, panes::kMutedInk, true, theme, parent, true);
    licence->setObjectName(QStringLiteral("libraryCreditLicence"));
    // Aligned to the top so that the name stays level with the first line of a licence that takes
    // several.
    grid->addWidget(name, row, 0, Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(licence, row, 1);
  }
  // Spare width goes to the licences, while the names take what they need.
  grid->setColumnStretch(1, 1);
  block->addLayout(grid);
  const MatteWeightsCredit& weights = matteWeightsCredit();
  // The values go in as the network's name, licence and source, then the package and its licence;
  // the sentence in the string table depends on that order.
  auto* matte = new PaneText(l10n::localizedString(QStringLiteral("desktop.settings.creditsMatteWeights"),
                                                   {weights.network, weights.networkLicence, weights.networkSource,
                                                    weights.package, weights.packageLicence}),
                             12, QFont::Normal, panes::kMutedInk, true, theme, parent);
  matte->setObjectName(QStringLiteral("matteWeightsCredit"));
  block->addWidget(matte);
  return block;
}

}  // namespace

// A null version becomes "unknown"; passed to fromUtf8 it would give an empty string and a line
// with no version in it.
QString engineVersionText(const char* version) {
  return version ? QString::fromUtf8(version) : QStringLiteral("unknown");
}

AboutPaneServices AboutPaneServices::live() {
  AboutPaneServices services;
  services.engineVersion = [] { return kelvane_engine_version(); };
  services.appVersion = [] { return appVersionString(); };
  services.installId = [] { return appInstallIdentifier(); };
  services.revealTodayLog = [] { diagnostics::revealTodayLog(); };
  // The result is dropped, so the pane shows the same thing whether the export worked or not.
  services.exportDiagnostics = [] { (void)diagnostics::exportDiagnostics(); };
  // The work runs on a pool thread, so it must not touch widgets.
  services.runInBackground = [](std::function<void()> work) { QThreadPool::globalInstance()->start(std::move(work)); };
  // Names the ordinary clipboard, so the X11 selection that a middle click pastes is left alone.
  services.copyText = [](const QString& text) { QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard); };
  return services;
}

// `services` is moved into services_ before the body runs, so the body must read services_ and not
// the parameter. The version lines are made once here, and versionLine() and engineLine() return
// the stored texts.
AboutPane::AboutPane(KVUpdaterService* updater, AboutPaneServices services, ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), theme_(&panes::themeOf(theme)) {
  setObjectName(QStringLiteral("aboutPane"));
  versionLine_ = l10n::localizedString(QStringLiteral("desktop.settings.currentVersion"), {services_.appVersion()});
  engineLine_ = l10n::localizedString(QStringLiteral("desktop.settings.engineVersion"),
                                      {engineVersionText(services_.engineVersion())});
  QVBoxLayout* column = panes::scrollingColumn(this, textOf("desktop.settings.aboutTitle"), 16, theme_);
  // The widget that holds the column is the parent for what follows, so the sections scroll with
  // it.
  QWidget* content = column->parentWidget();

  // Who we are.
  auto* identity = new QHBoxLayout;
  identity->setSpacing(12);
  identity->addWidget(new ui::LogoMark(52, content));
  auto* names = new QVBoxLayout;
  names->setSpacing(2);
  names->addWidget(new ui::LogoWordmark(24, content), 0, Qt::AlignLeft);
  names->addWidget(new PaneText(versionLine_, 13, QFont::Normal, panes::kSecondaryInk, false, theme_, content, true));
  identity->addLayout(names);
  identity->addStretch(1);
  column->addLayout(identity);

  // Without an updater the pane has no update section and the engine line follows the identity
  // directly.
  if (updater) {
    section_ = new KVAboutUpdateSection(updater, theme_, content);
    column->addWidget(section_);
  }
  column->addWidget(new PaneText(engineLine_, 12, QFont::Normal, panes::kMutedInk, false, theme_, content, true));
  column->addWidget(spacedDivider(theme_, content));

  auto* legal = new QVBoxLayout;
  legal->setSpacing(8);
  for (const char* key :
       {"desktop.settings.legalEngine", "desktop.settings.legalPrivacy", "desktop.settings.copyright"})
    legal->addWidget(new PaneText(textOf(key), 13, QFont::Normal, panes::kSecondaryInk, true, theme_, content));
  column->addLayout(legal);
  column->addWidget(spacedDivider(theme_, content));
  column->addLayout(creditsBlock(theme_, content));
  column->addWidget(spacedDivider(theme_, content));

  // Diagnostics: the header with its two buttons, then the device card.
  auto* diagnostics = new QVBoxLayout;
  diagnostics->setSpacing(12);
  auto* header = new QVBoxLayout;
  header->setSpacing(8);
  header->addWidget(new PaneText(textOf("desktop.settings.diagnosticsTitle"), 14, QFont::DemiBold, panes::kInk, false,
                                 theme_, content));
  header->addWidget(new PaneText(textOf("desktop.settings.diagnosticsSubtitle"), 13, QFont::Normal,
                                 panes::kSecondaryInk, true, theme_, content));
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  // This button's title and icon stay the same, so it gets its inputs and its action at once.
  openLog_ = new ui::KVSecondaryButton({.title = textOf("desktop.settings.openLog"),
                                        .systemImage = QStringLiteral("doc.text.magnifyingglass"),
                                        .action = [this] { services_.revealTodayLog(); }},
                                       content);
  // Made with empty inputs, as copy_ is below; refreshButtons fills both in once they exist.
  export_ = new ui::KVSecondaryButton({}, content);
  buttons->addWidget(openLog_);
  buttons->addWidget(export_);
  buttons->addStretch(1);
  header->addLayout(buttons);
  diagnostics->addLayout(header);

  auto* device = new panes::PaneCard(theme_, content, kDeviceCardFill, 12);
  device->column()->addWidget(new PaneText(textOf("desktop.settings.diagDeviceCode"), 13, QFont::DemiBold,
                                           panes::kSecondaryInk, false, theme_, device));
  auto* codeRow = new QHBoxLayout;
  codeRow->setSpacing(8);
  code_ = new QLabel(services_.installId(), device);
  code_->setObjectName(QStringLiteral("deviceCode"));
  // Plain text keeps the label from reading anything in the code as markup.
  code_->setTextFormat(Qt::PlainText);
  code_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  code_->setFont(ui::uiFont(13, QFont::Normal, true));
  // With the width hint ignored, a long code cannot widen the pane; the label takes the room that
  // the copy button leaves.
  code_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  codeRow->addWidget(code_, 1);
  copy_ = new ui::KVSecondaryButton({}, device);
  codeRow->addWidget(copy_);
  device->column()->addLayout(codeRow);
  device->column()->addWidget(new PaneText(textOf("desktop.settings.diagDeviceCodeHint"), 12, QFont::Normal,
                                           panes::kMutedInk, true, theme_, device));
  diagnostics->addWidget(device);
  column->addLayout(diagnostics);
  column->addStretch(1);

  // Through the signal: the buttons' inputs change while they run.
  connect(export_, &QAbstractButton::clicked, this, &AboutPane::startDiagnosticsExport);
  connect(copy_, &QAbstractButton::clicked, this, &AboutPane::copyDeviceCode);
  // Has to come after both buttons are made, since it sets the inputs of each. Those inputs carry
  // no action, so the clicks depend on the connections above.
  refreshButtons();
  // The label's colour is fixed text in a style sheet, so it must be written again at each theme
  // change. The other children are asked to repaint, which lets those that look up their colours
  // while painting pick up the new ones.
  const auto recolour = [this] {
    code_->setStyleSheet(QStringLiteral("color: %1").arg(panes::colour(theme_, panes::kInk).name()));
    for (QWidget* child : findChildren<QWidget*>()) child->update();
  };
  // Run once by hand, since the signal reports later changes and not the theme already in force.
  recolour();
  connect(theme_, &ui::ThemeWatcher::changed, this, recolour);
}

// A scheduled reset holds a bare `this`, so one still waiting must be cancelled before the pane
// goes. The list also keeps the ids of resets that have already run.
AboutPane::~AboutPane() {
  for (Scheduler::TaskId id : resets_) services_.scheduler->cancel(id);
}

QString AboutPane::versionLine() const { return versionLine_; }
QString AboutPane::engineLine() const { return engineLine_; }
QString AboutPane::deviceCode() const { return code_->text(); }

// Works out both buttons from the flags alone, so code that changes exporting_ or copied_ must
// call this afterwards.
void AboutPane::refreshButtons() {
  export_->setInputs({.title = textOf(exporting_ ? "desktop.settings.exporting" : "desktop.settings.exportDiagnostics"),
                      .systemImage = QStringLiteral("square.and.arrow.up")});
  copy_->setInputs({.title = textOf(copied_ ? "desktop.settings.diagCopied" : "desktop.settings.diagCopy"),
                    .systemImage = copied_ ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc")});
}

void AboutPane::startDiagnosticsExport() {
  // The flag is set and tested on the GUI thread, so a second click during an export starts
  // nothing and no lock is needed.
  if (exporting_) return;
  exporting_ = true;
  refreshButtons();
  // The pane can be closed while the export runs. The guarded pointer turns null then, and it is
  // tested on the GUI thread, where the pane is destroyed, so the pane cannot vanish between the
  // test and its use.
  QPointer<AboutPane> self(this);
  // The job takes its own copy of the export function and so does not read services_ from the
  // other thread. The end is queued to qApp and not to the pane, since qApp is still there when
  // the pane has gone.
  services_.runInBackground([work = services_.exportDiagnostics, self] {
    work();
    QMetaObject::invokeMethod(
        qApp,
        [self] {
          if (!self) return;
          self->exporting_ = false;
          self->refreshButtons();
        },
        Qt::QueuedConnection);
  });
}

void AboutPane::copyDeviceCode() {
  // Asks the service for the identifier again instead of reading the label's text.
  services_.copyText(services_.installId());
  copied_ = true;
  refreshButtons();
  // The first press's reset ends the copied state; a later press does not lengthen it.
  resets_.push_back(services_.scheduler->schedule(kCopiedFor, [this] {
    copied_ = false;
    refreshButtons();
  }));
}

// The number of days is read once, here, and written into the subtitle, so a pane already built
// keeps the old number if the setting changes. No parent is passed, so the caller has to place the
// pane in one or delete it.
QWidget* makeRecycleBinPane(KVRecordStore& store) {
  const int days = KVRetentionSettings::live().load();
  auto* pane = new RestoreView(
      store, RestoreView::Inputs{.titleOverride = textOf("desktop.settings.recycleBinTitle"),
                                 .subtitleOverride = l10n::localizedString(
                                     QStringLiteral("desktop.settings.recycleBinSubtitle"), {QString::number(days)}),
                                 .pageSize = 20});
  pane->setObjectName(QStringLiteral("recycleBinPane"));
  return pane;
}

}  // namespace kelvane
