/*
 * Lays out the save sheet for one vector result and keeps it in step with two sources: the
 * dialogue model (format, folder, cached formats, running save) and the page's view model (offline
 * state). The constructor builds the widgets once, many with empty texts, and sync() fills them,
 * then and on each changed signal from either source. Choices go to the dialogue model, and its
 * signal brings their effect back to the widgets. A download runs as a coroutine that holds
 * guarded pointers and copies, so it does not need the sheet to stay alive.
 */
#include "ai_vector_save_dialog.h"

#include <QBoxLayout>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "ai_controls.h"
#include "ai_dialog_shell.h"
#include "ai_kit_paint.h"
#include "ai_save_views.h"
#include "ai_vector_files.h"
#include "ai_vector_flow.h"
#include "ai_vector_pasteboard.h"
#include "ai_vector_progress_rules.h"
#include "ai_wrapped_text.h"
#include "announce.h"
#include "formatters.h"
#include "l10n.h"
#include "text.h"

namespace kelvane {

using aikit::hexIn;
using aisheets::text;

namespace {

// The approximation note's box: amber at 0.14 (light "#FEF3E5"), radius 8, no stroke.
class NotesBox : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  // The scheme is asked at each paint, so after a theme change a repaint is enough to get the
  // right fill.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(shape, ui::currentScheme() == ui::ColorScheme::dark ? aikit::hexAt("#FDB022", 0.14)
                                                                   : ui::cachedHexColor("#FEF3E5"));
  }
};

}  // namespace

// presented_ records the modal published while the sheet is being built; closeSaveSheet gets it
// later to tell this sheet from one opened since. The body must read image_, because image has
// been moved from.
AIVectorSaveDialog::AIVectorSaveDialog(AIImageViewModel& model, AIImageInfo image, std::optional<QString> sessionId,
                                       QWidget* parent)
    : SheetBase(model, parent),
      model_(&model),
      image_(std::move(image)),
      sessionId_(std::move(sessionId)),
      presented_(model.published().modal),
      showResult_(AISaveServices::shared().showResult) {
  // Comes before the widgets, since the format control reads available() while it is being built.
  // The sheet is the parent, so the model dies with it.
  dialog_ = AIVectorSaveDialogModel::make(image_, model, turnKeyForImage(model, image_.imageId), {}, this);

  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 16, 20, 6);
  column->setSpacing(14);

  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  thumbnail_ = new AISaveThumbnail(image_.url, false);
  thumbnail_->setCheckerboard(isReadyVector(image_) && image_.vector && image_.vector->transparent);
  header->addWidget(thumbnail_);
  auto* lines = new QVBoxLayout;
  lines->setSpacing(2);
  name_ = new AIMiddleElidedLabel(
      {}, ui::uiFont(13, QFont::DemiBold, true), [] { return aikit::primaryText(ui::currentScheme()); }, true);
  lines->addWidget(name_);
  info_ = aiSaveText(vectorInfoLine(image_), 11.5, QFont::Normal, false, "#7E8BA0", "#7C8AA0");
  info_->setFont(ui::uiFont(11.5, QFont::Normal, true));
  lines->addWidget(info_);
  header->addLayout(lines, 1);
  column->addLayout(header);

  auto* formatSection = new QVBoxLayout;
  formatSection->setSpacing(6);
  auto* formatRow = new QHBoxLayout;
  formatRow->setSpacing(12);
  formatRow->addWidget(aiSaveRowLabel(text("desktop.aiimage.save.format")));
  std::vector<ui::KVSegmented<AIVectorFormat>::Option> options;
  for (const AIVectorFormat format : dialog_->available())
    options.push_back({format, aiVectorFormatRaw(format).toUpper()});
  // Both lambdas guard the model, so a call that arrives after it is gone reads svg and drops the
  // choice instead of touching freed memory.
  formats_ = new ui::KVSegmented<AIVectorFormat>(
      {.options = options,
       .selection = {[d = QPointer(dialog_)] { return d ? d->format() : AIVectorFormat::svg; },
                     [d = QPointer(dialog_)](const AIVectorFormat& format) {
                       if (d) d->select(format);
                     }},
       .compact = true});
  formats_->setAccessibleName(text("desktop.aiimage.save.format"));
  formatRow->addWidget(formats_);
  formatRow->addStretch(1);
  formatSection->addLayout(formatRow);
  formatNote_ = new AIWrappedText({}, ui::uiFont(12.5), [] { return aikit::secondaryText(ui::currentScheme()); });
  auto* noteRow = new QHBoxLayout;
  // 68 is the row label's width of 56 plus the row's spacing of 12, which lines the note up with
  // the left edge of the format control. Change the three together.
  noteRow->setContentsMargins(68, 0, 0, 0);
  noteRow->addWidget(formatNote_);
  formatSection->addLayout(noteRow);
  column->addLayout(formatSection);

  auto* box = new AISaveBox;
  auto* sizeRow = new QHBoxLayout(box);
  sizeRow->setContentsMargins(12, 10, 12, 10);
  sizeRow->setSpacing(10);
  offline_ = new AISymbolView(QStringLiteral("icloud.slash"), 14, "#7E8BA0", "#7C8AA0");
  size_ = aiSaveText({}, 12.5, QFont::DemiBold, true, "#EAF0F7", "#1B2532");
  sizeLabel_ = aiSaveText(text("desktop.aiimage.vector.save.size"), 12.5, QFont::Normal, false, "#A6B2C4", "#5B6B82");
  reason_ = aiSaveText({}, 12.5, QFont::Normal, false, "#A6B2C4", "#5B6B82");
  // The size pair and the offline pair share this row. sync() hides at least one pair, and hidden
  // widgets take no room in the layout, so the remaining one starts at the left edge.
  for (QWidget* piece : std::initializer_list<QWidget*>{offline_, size_, sizeLabel_, reason_})
    sizeRow->addWidget(piece);
  sizeRow->addStretch(1);
  column->addWidget(box);

  notes_ = new NotesBox;
  auto* notesRow = new QHBoxLayout(notes_);
  notesRow->setContentsMargins(12, 10, 12, 10);
  notesRow->setSpacing(8);
  auto* warning = new AISymbolView(QStringLiteral("exclamationmark.triangle.fill"), 13, "#FDB022", "#B54708");
  auto* warningColumn = new QVBoxLayout;
  // The 1 point margin and the stretch below keep the symbol beside the first line when the note
  // wraps to several.
  warningColumn->setContentsMargins(0, 1, 0, 0);
  warningColumn->addWidget(warning);
  warningColumn->addStretch(1);
  notesRow->addLayout(warningColumn);
  notesText_ = new AIWrappedText(
      {}, ui::uiFont(12.5), [] { return hexIn(ui::currentScheme(), "#7A2E0E", "#FDB022"); }, 3);
  notesRow->addWidget(notesText_, 1);
  column->addWidget(notes_);

  // window() is asked at the click, not here, where the sheet may not yet sit in its final window.
  folder_ = new AISaveFolderRow([this] { dialog_->chooseDirectory(window()); });
  column->addWidget(folder_);

  cancel_ = new AIDialogButton(
      {.title = text("desktop.common.cancel"), .kind = AIDialogButton::Kind::secondary, .height = 32, .action = [this] {
         close();
       }});
  download_ = new AIDialogButton({.title = text("desktop.aiimage.vector.action.download"),
                                  .icon = QStringLiteral("arrow.down.to.line"),
                                  .kind = AIDialogButton::Kind::primary,
                                  .height = 32,
                                  .action = [this] { runDownload(); }});
  auto* footer = new AIDialogFooter(
      {.fine = text("desktop.aiimage.vector.save.fine"), .divider = true, .buttons = {cancel_, download_}});
  setFrame(new AIDialogShell({.width = kWidth,
                              .title = text("desktop.aiimage.vector.save.title"),
                              .onClose = [this] { close(); },
                              .content = content,
                              .footer = footer}));
  onEscape = [this] { close(); };
  // Return bypasses the button and its disabled state, so runDownload has to check for itself
  // whether a download is allowed.
  onReturn = [this] { runDownload(); };
  connect(dialog_, &AIVectorSaveDialogModel::changed, this, &AIVectorSaveDialog::sync);
  connect(&model, &AIImageViewModel::changed, this, &AIVectorSaveDialog::sync);
  // Must come last: sync() touches nearly all the widgets made above, and until it has run both
  // pairs of the size row count as shown.
  sync();
}

// A widget can be shown more than once, for example after being hidden; appeared_ limits the cache
// look-up to the first time.
void AIVectorSaveDialog::showEvent(QShowEvent* event) {
  SheetBase::showEvent(event);
  if (appeared_) return;
  appeared_ = true;
  refreshCached();
}

// setCached emits changed, so sync() follows by itself and the size line and the button take up
// the new answer.
void AIVectorSaveDialog::refreshCached() {
  if (!model_) return;
  dialog_->setCached(cachedVectorFormats(image_, model_->store().cache()));
}

// isHidden tells what sync() asked for, even before the sheet is on screen, where isVisible would
// still be false.
bool AIVectorSaveDialog::offlineShown() const { return !reason_->isHidden(); }

// The hidden check matters because sync() leaves the old text in place when a format has no note.
std::optional<QString> AIVectorSaveDialog::noteText() const {
  if (notes_->isHidden()) return std::nullopt;
  return notesText_->text();
}

// With a file that can be had this gives two texts, the size and its label; offline without a
// cached copy, only the reason; with no file for the format while online, an empty list.
QStringList AIVectorSaveDialog::sizeTexts() const {
  QStringList shown;
  for (QLabel* label : {size_, sizeLabel_, reason_})
    if (!label->isHidden()) shown << label->text();
  return shown;
}

// Must stay the same condition as the one sync() uses to disable the button, or Return and the
// button would disagree. A page that is gone counts as online here.
bool AIVectorSaveDialog::downloadEnabled() const {
  const bool offline = model_ && model_->store().isOffline();
  return dialog_->selectedFile().has_value() && dialog_->downloadCheck(offline).first;
}

void AIVectorSaveDialog::sync() {
  const bool offline = model_ && model_->store().isOffline();
  const auto [allowed, reason] = dialog_->downloadCheck(offline);
  const std::optional<AIVectorFile> file = dialog_->selectedFile();
  // The name depends on the format, the folder and the current time, so it is worked out anew on
  // each run.
  name_->setFullText(dialog_->previewFileName(aiSaveNow(model_)));
  formats_->refresh();
  formatNote_->setText(l10n::localizedString(aiVectorFormatSaveLabelKey(dialog_->format())));
  offline_->setVisible(!allowed);
  reason_->setVisible(!allowed);
  // An allowed download has no reason; the fallback key then only fills a label that is hidden.
  reason_->setText(
      l10n::localizedString(reason.value_or(QStringLiteral("desktop.aiimage.vector.save.offlineUncached"))));
  size_->setVisible(allowed && file);
  sizeLabel_->setVisible(allowed && file);
  if (file) size_->setText(ui::formatKilobytes(file->bytes));
  const std::optional<AIVectorText> note = vectorSaveNotes(dialog_->format(), file ? file->approx : std::nullopt);
  notes_->setVisible(note.has_value());
  if (note) notesText_->setText(note->resolved());
  folder_->setDirectory(dialog_->directory());
  AIDialogButton::Inputs inputs = download_->inputs();
  inputs.disabled = !(allowed && file);
  inputs.loading = dialog_->saving();
  // sync() runs on each change of the page, related or not, so the button is given new inputs only
  // when one of these two flags differs.
  if (inputs.disabled != download_->inputs().disabled || inputs.loading != download_->inputs().loading)
    download_->setInputs(std::move(inputs));
}

void AIVectorSaveDialog::close() {
  if (model_) closeSaveSheet(*model_, presented_);
}

// Both the button and Return end here. The saving check keeps a second press from starting another
// write of the same file.
void AIVectorSaveDialog::runDownload() {
  if (!downloadEnabled() || dialog_->saving()) return;
  // A QCoro task starts at once and runs on after its Task object is destroyed, so dropping it
  // here does not cancel the save.
  QCoro::Task<> task = finishDownload(model_, QPointer(dialog_), presented_, showResult_);
  Q_UNUSED(task);
}

// Takes its arguments by value and uses no member, because the sheet may be destroyed while the
// save is awaited.
QCoro::Task<> AIVectorSaveDialog::finishDownload(QPointer<AIImageViewModel> model,
                                                 QPointer<AIVectorSaveDialogModel> dialog,
                                                 std::optional<AIModal> presented, AISaveResultSink showResult) {
  const AIVectorSaveResult result = co_await AIVectorSaveDialogModel::save(dialog, model);
  // The page may have gone during the wait; without it there is no sheet to close and nowhere to
  // show a toast.
  if (!model) co_return;
  switch (result.kind) {
    case AIVectorSaveResult::Case::saved: {
      closeSaveSheet(*model, presented);
      // Name and folder come from the URL that was written, which can differ from the previewed
      // name if that was taken meanwhile.
      const QString path = result.url.toLocalFile();
      const QFileInfo file(path);
      if (showResult)
        showResult(aiFolderDisplayName(file.path()), file.fileName(), path,
                   ScreenshotSaveOutcome::vector(static_cast<std::uint64_t>(result.bytes)));
      model->announce(vectorSavedMessage(file.fileName(), result.bytes));
      break;
    }
    // The error cases do not close the sheet. save() has already cleared its saving flag by now,
    // so the user can try again at once.
    case AIVectorSaveResult::Case::broken:
      model->pushToast(AIToast::Kind::error, text("desktop.aiimage.vector.save.broken"), AIImageViewModel::kToastLong);
      break;
    case AIVectorSaveResult::Case::failed:
      model->pushToast(AIToast::Kind::error, text("desktop.aiimage.vector.save.failed"), AIImageViewModel::kToastLong);
      break;
    case AIVectorSaveResult::Case::writeFailed:
      model->pushToast(AIToast::Kind::error, text("desktop.aiimage.toast.saveFailed"), AIImageViewModel::kToastLong);
      break;
  }
}

}  // namespace kelvane
