/*
 * Builds the dock as a row of widgets from the view model's state and builds it anew whenever the
 * model or the theme signals a change. rebuild() empties the row and resets the stored texts,
 * takes one summary of the tasks, lets statusBlock() write the two text lines, and then adds
 * badges, setting chip and buttons from left to right. No widget is updated in place, so pointers
 * to the row's widgets hold only until the next rebuild. Saving runs as a loop of choosing a
 * folder, writing and perhaps choosing again, while the locating chips hand a task id back to the
 * model.
 */
#include "workspace_dock.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "badges.h"
#include "buttons.h"
#include "file_dialogs.h"
#include "formatters.h"
#include "l10n.h"
#include "score_badges.h"
#include "text.h"
#include "tokens.h"
#include "workspace_style.h"

namespace kelvane {

namespace {

using l10n::localizedString;
using namespace workspacestyle;
using Kind = KVQualityMode::Kind;

QString zh(const char* key) { return localizedString(QString::fromLatin1(key)); }
QString zh(const char* key, const QStringList& args) { return localizedString(QString::fromLatin1(key), args); }
QString num(int n) { return QString::number(n); }

// Texts in several fonts and colours on one baseline; a run without a colour takes the brand
// gradient.
class Runs : public QWidget {
 public:
  struct Run {
    QString text;
    QFont font;
    std::optional<QColor> colour;
  };
  // Mouse events pass through to the widget below, and the fixed policy makes the layout grant
  // exactly the size hint, which the painting relies on.
  Runs(std::vector<Run> runs, QWidget* parent) : QWidget(parent), runs_(std::move(runs)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  QString text() const {
    QString all;
    for (const Run& r : runs_) all += r.text;
    return all;
  }
  // Ascent and descent are maximised separately because the runs share a baseline. Fonts with 14 +
  // 4 and 15 + 3 are both 18 high but need 15 + 4 = 19 together. The width is rounded up with one
  // pixel to spare, so the last glyph is not cut.
  QSize sizeHint() const override {
    double width = 0;
    int ascent = 0, descent = 0;
    for (const Run& r : runs_) {
      const QFontMetrics m(r.font);
      width += m.horizontalAdvance(r.text);
      ascent = std::max(ascent, m.ascent());
      descent = std::max(descent, m.descent());
    }
    return {static_cast<int>(std::ceil(width)) + 1, ascent + descent};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    int ascent = 0;
    // drawText() with a point takes the baseline as its y, so the tallest ascent puts the runs on
    // one line without cutting the top of the largest font.
    for (const Run& r : runs_) ascent = std::max(ascent, QFontMetrics(r.font).ascent());
    double x = 0;
    for (const Run& r : runs_) {
      const QFontMetrics m(r.font);
      const double w = m.horizontalAdvance(r.text);
      p.setFont(r.font);
      if (r.colour) {
        p.setPen(*r.colour);
      } else {
        // The gradient is laid from the run's own left edge to its right edge, so it shows its
        // full colour range however far along the line the run begins.
        QLinearGradient g(QPointF(x, 0), QPointF(x + w, height()));
        g.setColorAt(0, ui::cachedHexColor("#4E9BF8"));
        g.setColorAt(1, ui::cachedHexColor("#26C0D2"));
        p.setPen(QPen(QBrush(g), 1));
      }
      p.drawText(QPointF(x, ascent), r.text);
      x += w;
    }
  }

 private:
  std::vector<Run> runs_;
};

// The chip with the current quality or size setting.
class SettingChip : public QWidget {
 public:
  // The two labels take their colours here once, while the background is looked up at each paint.
  // A scheme change reaches the labels because the dock replaces the whole chip.
  SettingChip(const QString& label, const QString& value, const ui::ThemeWatcher* theme, QWidget* parent)
      : QWidget(parent), theme_(theme) {
    setFixedHeight(22);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(4);
    row->addWidget(watchstyle::label(label, ui::uiFont(12, QFont::Normal), mutedText(theme), this));
    row->addWidget(watchstyle::label(value, ui::uiFont(12, QFont::DemiBold, true), primaryText(theme), this));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(pair(theme_, "#EFF3F9", "#212C3A"));
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
  }

 private:
  const ui::ThemeWatcher* theme_;
};

// Height of the light line along the dock's top edge. The row's top margin reserves it and
// paintEvent() fills it, so both must use this value.
constexpr int kTopLine = 1;

}  // namespace

// Blocks until the dialog closes. Cancelling and accepting without a selection both give no
// folder, so a caller has one case to handle.
std::optional<QUrl> chooseSaveFolder(QWidget* parent, const QUrl& start) {
  QFileDialog dialog(parent);
  ui::setUpFileDialog(dialog, {.title = zh("desktop.workspace.savePanelMessage"),
                               .acceptText = zh("desktop.workspace.savePanelPrompt"),
                               .mode = QFileDialog::Directory,
                               .folder = start.toLocalFile()});
  if (dialog.exec() != QDialog::Accepted || dialog.selectedUrls().isEmpty()) return std::nullopt;
  return dialog.selectedUrls().constFirst();
}

// The failure text is shown as plain text, so a path or name in it is not read as markup. Only a
// click on the other-folder button, which Enter also triggers as the default, gives true;
// cancelling or closing the box gives false.
bool offerAnotherSaveFolder(QWidget* parent, const QString& failure) {
  QMessageBox box(QMessageBox::Warning, zh("desktop.workspace.saveFailedTitle"), failure, QMessageBox::NoButton,
                  parent);
  box.setTextFormat(Qt::PlainText);
  QPushButton* another = box.addButton(zh("desktop.workspace.saveChooseAnother"), QMessageBox::AcceptRole);
  box.addButton(zh("desktop.common.cancel"), QMessageBox::RejectRole);
  box.setDefaultButton(another);
  box.exec();
  return box.clickedButton() == another;
}

// The model is held by reference and must outlive the dock; without a theme the shared watcher is
// used.
WorkspaceDock::WorkspaceDock(WorkspaceViewModel& vm, std::function<void(int, const QUrl&)> showSaveToast,
                             SaveFolderChooser chooser, ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent),
      vm_(vm),
      showSaveToast_(std::move(showSaveToast)),
      chooser_(std::move(chooser)),
      theme_(theme ? theme : &ui::ThemeWatcher::shared()) {
  // The shadow is cast upwards over the page; the room for it lies above the dock's own height.
  const int shadowRoom = 26;
  // The widget is 76 + 26 = 102 high, but the top margin keeps its contents rectangle at 76. Both
  // the row layout and the painted background stay within that rectangle, which leaves the upper
  // 26 to the shadow.
  setContentsMargins(0, shadowRoom, 0, 0);
  setFixedHeight(kHeight + shadowRoom);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The layout has to exist before the first rebuild(), which starts by taking items out of it.
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(24, kTopLine, 24, 0);
  row_->setSpacing(16);
  connect(&vm_, &WorkspaceViewModel::changed, this, &WorkspaceDock::rebuild);
  connect(theme_, &ui::ThemeWatcher::changed, this, &WorkspaceDock::rebuild);
  rebuild();
}

bool WorkspaceDock::customModes() const {
  const Kind k = vm_.qualityMode().kind;
  return k == Kind::custom || k == Kind::targetSize;
}

// Within the custom modes the chosen control decides, not the kind, so a targetSize kind with
// another control is still summarised by quality.
bool WorkspaceDock::sizeMode() const { return customModes() && vm_.customMode() == KVCustomControlMode::size; }

QString WorkspaceDock::settingChipValue() const {
  if (customModes()) return vm_.customValueLabel();
  switch (vm_.qualityMode().kind) {
    case Kind::extreme: return zh("desktop.output.qExtreme");
    case Kind::highFidelity: return zh("desktop.output.qHighFidelity");
    default: return zh("desktop.output.qSmart");
  }
}

QString WorkspaceDock::settingChipAccessibleName() const {
  return settingChip_ ? settingChip_->accessibleName() : QString();
}

QStringList WorkspaceDock::badgeTexts() const {
  QStringList texts;
  for (const ui::KVStatusBadge* b : badges_) texts << b->text();
  return texts;
}

// Makes the block with the one or two text lines, and on the way fills firstLine_, secondLine_ and
// chip_. Some branches leave the second line and the chip alone, so rebuild() has to clear them
// first. The preset modes are dealt with up front and return early; the rest serves the custom
// modes.
QWidget* WorkspaceDock::statusBlock(const KVWorkspaceSummary& summary) {
  auto* block = new QWidget(this);
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  const QColor primary = primaryText(theme_);
  const QColor muted = mutedText(theme_);
  // Returns the text of the runs it has just added, so firstLine_ matches what is on screen.
  auto line = [&](std::vector<Runs::Run> runs) {
    auto* r = new Runs(std::move(runs), block);
    column->addWidget(r);
    return r->text();
  };
  const QFont regular14 = ui::uiFont(14, QFont::Normal);
  const QFont mono14 = ui::uiFont(14, QFont::Normal, true);
  // Counts whatever no longer waits, whether it succeeded or not: 10 files with 4 pending read as
  // 6 of 10.
  const QString progress = zh("desktop.workspace.compressingProgress",
                              {num(summary.totalCount - summary.pendingCount), num(summary.totalCount)});

  const QFont small = ui::uiFont(12, QFont::Normal);
  // Adds the second line and keeps secondLine_ in step with it. With the dot the separator already
  // ends in a space, giving "text · chip"; without it one space is put in, giving "text chip". The
  // action is used only when there is a chip.
  auto secondRow = [&](const QString& text, std::optional<std::pair<QString, QString>> chip,
                       std::function<void()> action, bool dot) {
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    row->addWidget(watchstyle::label(text, small, muted, block));
    secondLine_ = text;
    if (dot) {
      row->addWidget(watchstyle::label(QStringLiteral("·"), small, muted, block));
      secondLine_ += QStringLiteral(" · ");
    }
    if (chip) {
      chip_ = new KVAlertChip(chip->first, chip->second, std::move(action), block);
      row->addWidget(chip_);
      secondLine_ += (dot ? QString() : QStringLiteral(" ")) + chip->first;
    }
    row->addStretch(1);
    column->addLayout(row);
  };
  // Saved results stay through a settings change; the dock says so and offers to make them again.
  const int savedStale = vm_.isRunning() || vm_.isRecompressing() ? 0 : vm_.savedStaleCount();
  // Sets the accessible name here because the preset branch returns soon after, before the common
  // assignment at the end.
  auto savedStaleRow = [&] {
    secondRow(
        zh("desktop.workspace.savedKeepSettings", {num(savedStale)}),
        std::pair{zh("desktop.workspace.recompressSaved"), zh("desktop.workspace.recompressSaved")},
        [this] { vm_.recompressSavedResults(); }, false);
    block->setAccessibleName(firstLine_ + QLatin1Char('\n') + secondLine_);
  };
  if (!customModes()) {
    if (summary.totalCount == 0) {
      firstLine_ = line({{zh("desktop.workspace.noTasks"), regular14, muted}});
    } else if (summary.pendingCount > 0) {
      firstLine_ = line({{progress, mono14, primary}});
    } else if (summary.doneCount == 0) {
      // Nothing waits and nothing succeeded: the badges beside count the failed and skipped files.
      firstLine_ = line({{zh("desktop.workspace.noResults"), regular14, muted}});
    } else {
      // The difference is unsigned. A batch that grew, say from 100 bytes to 120, would wrap round
      // to a huge number, so it is given as 0 saved.
      const std::uint64_t saved =
          summary.totalOutputBytes > summary.totalInputBytes ? 0 : summary.totalInputBytes - summary.totalOutputBytes;
      const QFont semibold = ui::uiFont(14, QFont::DemiBold);
      firstLine_ =
          line({{zh("desktop.workspace.savedPrefix"), semibold, primary},
                {ui::formatByteCount(saved), ui::uiFont(14, QFont::DemiBold, true), pair(theme_, "#2767D6", "#44B4DC")},
                {zh("desktop.workspace.savedPct", {num(summary.savedPercent())}), semibold, primary}});
    }
    if (savedStale > 0) savedStaleRow();
    return block;
  }

  const KVCustomBatchDashboard live = vm_.customDashboard();
  // While recompressing, the first line keeps the frozen figures if there are any, so the totals
  // do not collapse as results are replaced. The second line goes on using the live ones.
  const KVCustomBatchDashboard shown = vm_.isRecompressing() && vm_.frozenDashboard() ? *vm_.frozenDashboard() : live;
  // The dashboard's count and the summary's count can differ, and the order of the tests depends
  // on it. With 3 files, none pending, 2 done in the summary and 0 on the dashboard, the first two
  // tests fail and the third reports 2 finished files. Once the dashboard has one finished file,
  // its figures win even if others still wait. The no-tasks text is reached only with a total of
  // 0.
  if (shown.doneCount < 1 && summary.pendingCount > 0) {
    firstLine_ = line({{progress, mono14, primary}});
  } else if (shown.doneCount < 1 && summary.doneCount < 1 && summary.totalCount > 0) {
    firstLine_ = line({{zh("desktop.workspace.noResults"), regular14, muted}});
  } else if (shown.doneCount < 1 && summary.totalCount > 0) {
    // Finished files without figures in this mode (GIF outputs, HEIC kept as HEIC, results of the
    // mode before); the failed ones count only in their badge.
    firstLine_ = line({{zh("desktop.workspace.batchPending", {num(summary.doneCount)}), regular14, primary}});
  } else if (shown.doneCount < 1) {
    firstLine_ = line({{zh("desktop.workspace.noTasks"), regular14, muted}});
  } else {
    firstLine_ =
        line({{zh("desktop.quality.sumBatch", {num(shown.doneCount)}) + QStringLiteral(" · "),
               ui::uiFont(15, QFont::Bold), primary},
              {ui::formatByteCount(shown.inputBytes) + QStringLiteral(" → ") + ui::formatByteCount(shown.outputBytes),
               ui::uiFont(15, QFont::Bold, true), primary},
              {zh("desktop.quality.sumSavedPct", {num(shown.savedPercent())}), ui::uiFont(15, QFont::Bold, true),
               std::nullopt}});
  }

  if (vm_.isRecompressing()) {
    // Other files may be waiting too, so pending can exceed the recompress total: 5 with 2 pending
    // gives 3 done, while 5 with 7 pending gives 0 instead of -2. The minimum of 1 keeps the
    // clamp's bounds in order.
    const int total = std::max(1, vm_.recompressTotal());
    const int done = std::clamp(total - summary.pendingCount, 0, total);
    secondRow(zh("desktop.quality.recompressing", {num(done), num(total)}), std::nullopt, {}, false);
  } else if (savedStale > 0) {
    savedStaleRow();
  } else if (sizeMode()) {
    // With no applicable file there is no second line. The chip, and the dot before it, appear
    // only when at least one file missed the target.
    if (live.applicableCount >= 1) {
      std::optional<std::pair<QString, QString>> chip;
      if (live.missCount >= 1)
        chip = std::pair{zh("desktop.quality.missCountChip", {num(live.missCount)}), zh("desktop.quality.locateMiss")};
      secondRow(
          zh("desktop.quality.sumHitOnly", {num(live.hitCount), num(live.applicableCount)}), chip,
          [this] { locateFirstMiss(); }, chip.has_value());
    }
  } else if (live.averageScore() && live.minScore) {
    // A weakest score of 88 or more is plain text; from 87 down it becomes a chip that leads to
    // that file.
    if (*live.minScore > 87) {
      secondRow(zh("desktop.quality.sumQuality", {num(*live.averageScore()), num(*live.minScore)}), std::nullopt, {},
                false);
    } else {
      secondRow(
          zh("desktop.quality.sumQualityPrefix", {num(*live.averageScore())}),
          std::pair{num(*live.minScore), zh("desktop.quality.locateMin")}, [this] { locateMinimumScore(); }, false);
    }
  }
  block->setAccessibleName(secondLine_.isEmpty() ? firstLine_ : firstLine_ + QLatin1Char('\n') + secondLine_);
  return block;
}

// Replaces the whole row, and is run by the constructor and by the change signals of the model and
// the theme.
void WorkspaceDock::rebuild() {
  // takeAt() hands over the layout item but not its widget, so both are disposed of. The widget is
  // deleted later because a button's action can change the model and bring control here while that
  // button is still handling its click; hiding it takes it off the screen meanwhile.
  while (QLayoutItem* item = row_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  // Must come before statusBlock(), which sets some of these only in certain states; a leftover
  // pointer would name a widget about to be deleted. settingChip_ and save_ are missing here
  // because they are assigned anew further down in any case.
  firstLine_.clear();
  secondLine_.clear();
  chip_ = nullptr;
  badges_.clear();
  naBadge_ = nullptr;
  clearAll_ = nullptr;

  const KVWorkspaceSummary summary(vm_.tasks());
  row_->addWidget(statusBlock(summary), 0, Qt::AlignVCenter);
  // Adds to the row and to badges_ together, so badgeTexts() lists the badges in their order on
  // screen.
  auto badge = [this](const QString& text, ui::KVStatusBadge::Kind kind) {
    auto* b = new ui::KVStatusBadge(text, kind, this);
    badges_ << b;
    row_->addWidget(b, 0, Qt::AlignVCenter);
    return b;
  };
  if (summary.failedCount > 0)
    badge(zh("desktop.workspace.failedBadge", {num(summary.failedCount)}), ui::KVStatusBadge::Kind::danger);
  if (summary.guardBlockedCount > 0)
    badge(zh("desktop.workspace.guardedBadge", {num(summary.guardBlockedCount)}), ui::KVStatusBadge::Kind::warning);
  // Files the target does not apply to are counted only in size mode; otherwise, or with a count
  // of 0, naBadge_ stays null.
  if (sizeMode()) {
    const int na = vm_.customDashboard().naCount;
    if (na > 0) {
      naBadge_ = badge(zh("desktop.quality.naCount", {num(na)}), ui::KVStatusBadge::Kind::neutral);
      naBadge_->setToolTip(zh("desktop.quality.naCountTip"));
    }
  }
  const bool size = sizeMode();
  chipLabel_ = zh(size ? "desktop.quality.dockChipSizeLabel" : "desktop.quality.dockChipQualityLabel");
  settingChip_ = new SettingChip(chipLabel_, settingChipValue(), theme_, this);
  settingChip_->setAccessibleName(
      size ? zh("desktop.quality.dockChipSize", {ui::formatCompactByteCount(vm_.customTargetBytes())})
           : zh("desktop.quality.dockChipQuality", {settingChipValue()}));
  row_->addWidget(settingChip_, 0, Qt::AlignVCenter);
  // The stretch takes up the spare width and pushes the buttons to the right edge.
  row_->addStretch(1);
  if (summary.totalCount > 0) {
    clearAll_ = new ui::KVSecondaryButton(
        {zh("desktop.workspace.clearAll"), std::nullopt, ui::KVButtonRole::none, false, [this] { vm_.clearAll(); }},
        this);
    row_->addWidget(clearAll_, 0, Qt::AlignVCenter);
  }
  const bool running = vm_.isRunning();
  ui::KVPrimaryButton::Inputs save;
  save.title = zh(running ? "desktop.workspace.compressing" : "desktop.workspace.save");
  if (!running) save.systemImage = QStringLiteral("square.and.arrow.down");
  // Disabled only when nothing runs and nothing is unsaved. During a run the button is marked as
  // loading instead, with another title and no symbol.
  save.disabled = !running && !vm_.hasUnsavedResults();
  save.loading = running;
  save.action = [this] { presentSavePanel(); };
  save_ = new ui::KVPrimaryButton(std::move(save), this);
  row_->addWidget(save_, 0, Qt::AlignVCenter);
  // The dock paints its own background, so a scheme change needs a repaint besides the new
  // widgets.
  update();
}

// The loop ends when the chooser gives no folder, when a save reports no failure, or when the user
// declines another folder.
void WorkspaceDock::presentSavePanel() {
  const QUrl start =
      vm_.directoryStore().loadSaveDirectory ? vm_.directoryStore().loadSaveDirectory().value_or(QUrl()) : QUrl();
  // A missing loader and a loader without a stored folder both end as an empty URL, which selects
  // the default directory. This is worked out once, so a further round opens at the same place,
  // not at the folder that failed.
  const QUrl from =
      KVOutputPlanner::readySaveDirectory(start.isEmpty() ? KVOutputPlanner::defaultSaveDirectory() : start);
  for (;;) {
    const std::optional<QUrl> folder = chooser_(window(), from);
    if (!folder || folder->isEmpty()) return;
    const KVSaveOutcome outcome = vm_.save(*folder);
    // A save can be partial. If 3 files were written and others failed, the toast for 3 comes
    // first and the question about another folder follows.
    if (outcome.written >= 1 && showSaveToast_) showSaveToast_(outcome.written, *folder);
    if (!outcome.failure || !offerAnotherSaveFolder(window(), *outcome.failure)) return;
  }
}

// The id is read from the dashboard at the click, not when the chip was built, so it follows
// results that have changed since.
void WorkspaceDock::locateMinimumScore() { vm_.setLocateTaskID(vm_.customDashboard().minScoreTaskID); }

void WorkspaceDock::locateFirstMiss() { vm_.setLocateTaskID(vm_.customDashboard().firstMissTaskID); }

void WorkspaceDock::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Leaves out the margin kept for the shadow. The shadow is painted first, then the translucent
  // fill, and the top line last so that the fill does not cover it.
  const QRectF dock = QRectF(contentsRect());
  ui::paintTokenShadow(p, dock, 0, {{alpha(ui::cachedHexColor("#1B2532"), 0.07), 24, 0, -2}}, theme_->scheme());
  const bool dark = theme_->scheme() == ui::ColorScheme::dark;
  p.fillRect(dock, dark ? alpha(ui::cachedHexColor("#131A24"), 0.5) : alpha(QColor(Qt::white), 0.82));
  p.fillRect(QRectF(dock.left(), dock.top(), dock.width(), kTopLine), whiteLine(theme_, 0.7, 0.06));
}

}  // namespace kelvane
