/*
 * Builds the sheet that saves one image and keeps its widgets in step with an AISaveDialogModel,
 * which holds the format, compress choice, folder, loaded original and size preview. Controls
 * write into that model; its changed signal, like the view model's, runs sync, which reads
 * everything back and rebuilds the size box. Loading begins at the first show, and saving is
 * refused until the original has arrived. A save runs as a coroutine on guarded pointers and
 * copied values, so it can finish after the sheet is gone.
 */
#include "ai_bitmap_save_dialog.h"

#include <QBoxLayout>
#include <QDir>
#include <QFileInfo>
#include <QLabel>

#include "ai_controls.h"
#include "ai_dialog_shell.h"
#include "ai_image_loader.h"
#include "ai_kit_paint.h"
#include "ai_save_views.h"
#include "ai_wrapped_text.h"
#include "formatters.h"
#include "l10n.h"
#include "text.h"

namespace kelvane {

using aisheets::text;

namespace {

// A negative count is raised to zero before the cast; otherwise -1 would turn into
// 18446744073709551615 bytes.
QString sizeText(qint64 bytes) { return ui::formatByteCount(static_cast<std::uint64_t>(std::max<qint64>(0, bytes))); }

}  // namespace

// Keeps the modal published at this moment in presented_, so that a later close or finished save
// can hand closeSaveSheet the modal this sheet was opened for, whatever is published by then.
AIBitmapSaveDialog::AIBitmapSaveDialog(AIImageViewModel& model, AIImageInfo image, std::optional<QString> sessionId,
                                       QWidget* parent)
    : SheetBase(model, parent),
      model_(&model),
      image_(std::move(image)),
      sessionId_(std::move(sessionId)),
      presented_(model.published().modal),
      showResult_(AISaveServices::shared().showResult) {
  // Made before the widgets, because the name, the facts line and the control bindings below read
  // from it. The stamp is taken once here, not at the moment of saving.
  dialog_ = new AISaveDialogModel(image_, {.stamp = aiSaveNow(&model)}, this);

  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 16, 20, 6);
  column->setSpacing(14);

  // Header: thumbnail, file name and facts.
  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  // Without a thumbnail address the full image's address is used.
  thumbnail_ = new AISaveThumbnail(image_.thumbUrl ? image_.thumbUrl : image_.url, true);
  header->addWidget(thumbnail_);
  auto* lines = new QVBoxLayout;
  lines->setSpacing(2);
  name_ = new AIMiddleElidedLabel(
      dialog_->fileName(), ui::uiFont(13, QFont::DemiBold, true),
      [] { return aikit::primaryText(ui::currentScheme()); }, true);
  lines->addWidget(name_);
  // Set once from the image's dimensions and source format; sync leaves this line alone, so
  // choosing another format does not change it.
  meta_ = aiSaveText(l10n::localizedString(QStringLiteral("desktop.aiimage.save.fileMeta"),
                                           {QString::number(image_.width), QString::number(image_.height),
                                            rawValue(dialog_->source()).toUpper()}),
                     11.5, QFont::Normal, false, "#7E8BA0", "#7C8AA0");
  lines->addWidget(meta_);
  header->addLayout(lines, 1);
  column->addLayout(header);

  // Format row.
  auto* formatRow = new QHBoxLayout;
  formatRow->setSpacing(12);
  formatRow->addWidget(aiSaveRowLabel(text("desktop.aiimage.save.format")));
  // The control holds no choice of its own: it reads and writes the model through guarded
  // pointers. With the model gone it reads original, which is none of the three options, and
  // writes are dropped.
  formats_ = new ui::KVSegmented<AISaveTarget>(
      {.options = {{AISaveTarget::png, QStringLiteral("PNG")},
                   {AISaveTarget::jpeg, QStringLiteral("JPEG")},
                   {AISaveTarget::webp, QStringLiteral("WebP")}},
       .selection = {[d = QPointer(dialog_)] { return d ? d->target() : AISaveTarget::original; },
                     [d = QPointer(dialog_)](const AISaveTarget& target) {
                       if (d) d->setTarget(target);
                     }},
       .compact = true});
  formats_->setAccessibleName(text("desktop.aiimage.save.format"));
  formatRow->addWidget(formats_);
  formatRow->addStretch(1);
  column->addLayout(formatRow);

  // Compress row.
  auto* compressRow = new QHBoxLayout;
  compressRow->setSpacing(12);
  compressRow->addWidget(aiSaveRowLabel(text("desktop.aiimage.save.compressLabel")));
  compressRow->addWidget(
      aiSaveText(text("desktop.aiimage.save.compress"), 13, QFont::Normal, false, "#EAF0F7", "#1B2532"));
  compressRow->addStretch(1);
  // Bound like the format control; with the model gone it reads as off.
  switch_ = new AISwitch({.label = text("desktop.aiimage.save.compress"),
                          .isOn = {[d = QPointer(dialog_)] { return d && d->compress(); },
                                   [d = QPointer(dialog_)](const bool& on) {
                                     if (d) d->setCompress(on);
                                   }}});
  compressRow->addWidget(switch_);
  column->addLayout(compressRow);

  // Size box.
  box_ = new AISaveBox;
  auto* sizeRow = new QHBoxLayout(box_);
  sizeRow->setContentsMargins(12, 10, 12, 10);
  sizeRow->setSpacing(10);
  warning_ = new AISymbolView(QStringLiteral("exclamationmark.triangle.fill"), 14, "#FDB022", "#B54708");
  before_ = aiSaveText({}, 12.5, QFont::Normal, true, "#A6B2C4", "#5B6B82");
  arrow_ = aiSaveText(QStringLiteral("→"), 13, QFont::Normal, false, "#7E8BA0", "#7C8AA0");
  spinner_ = new AISmallSpinner;
  after_ = aiSaveText({}, 12.5, QFont::DemiBold, true, "#EAF0F7", "#1B2532");
  computingNote_ = aiSaveText(text("desktop.aiimage.save.computing"), 12, QFont::Normal, false, "#7E8BA0", "#7C8AA0");
  rawNote_ = aiSaveText(text("desktop.aiimage.save.raw"), 12.5, QFont::Normal, false, "#A6B2C4", "#5B6B82");
  failedNote_ = aiSaveText(text("desktop.aiimage.save.loadFailed"), 12.5, QFont::Normal, false, "#A6B2C4", "#5B6B82");
  // Every piece goes into the row once, and syncSizeBox then only shows or hides them, so this
  // order is the order on screen.
  for (QWidget* piece : std::initializer_list<QWidget*>{warning_, before_, arrow_, spinner_, after_, computingNote_,
                                                        rawNote_, failedNote_})
    sizeRow->addWidget(piece);
  // The badge is added to the layout later, after this stretch, which pushes it to the far end of
  // the row.
  sizeRow->addStretch(1);
  column->addWidget(box_);

  folder_ = new AISaveFolderRow([this] { dialog_->chooseDirectory(window()); });
  column->addWidget(folder_);

  cancel_ = new AIDialogButton(
      {.title = text("desktop.common.cancel"), .kind = AIDialogButton::Kind::secondary, .height = 32, .action = [this] {
         close();
       }});
  save_ = new AIDialogButton({.title = text("desktop.aiimage.action.save"),
                              .icon = QStringLiteral("arrow.down.to.line"),
                              .kind = AIDialogButton::Kind::primary,
                              .disabled = true,
                              .height = 32,
                              .action = [this] { runSave(); }});
  // The mark note as the configuration says when the dialogue opens.
  std::optional<QString> fine;
  if (markShown()) fine = text("desktop.aiimage.save.mark");
  footer_ = new AIDialogFooter({.fine = fine, .divider = true, .buttons = {cancel_, save_}});
  setFrame(new AIDialogShell({.width = kWidth,
                              .title = text("desktop.aiimage.save.title"),
                              .onClose = [this] { close(); },
                              .content = content,
                              .footer = footer_}));
  onEscape = [this] { close(); };
  // Return does not pass through the button, so its disabled state does not stop it; runSave makes
  // its own checks.
  onReturn = [this] { runSave(); };

  connect(dialog_, &AISaveDialogModel::changed, this, &AIBitmapSaveDialog::sync);
  connect(&model, &AIImageViewModel::changed, this, &AIBitmapSaveDialog::sync);
  // Sets the first state by hand, since the signals only report later changes.
  sync();
}

// A widget can be shown more than once; loadStarted_ limits the load to the first time.
void AIBitmapSaveDialog::showEvent(QShowEvent* event) {
  SheetBase::showEvent(event);
  if (loadStarted_) return;
  loadStarted_ = true;
  // A QCoro task starts at once and runs on after its Task object is dropped, so nothing waits for
  // it here; results arrive through the changed signal.
  QCoro::Task<> task = AISaveDialogModel::load(QPointer(dialog_), model_);
  Q_UNUSED(task);
}

bool AIBitmapSaveDialog::markShown() const {
  // Shown unless the service's configuration turns it off.
  if (!model_) return true;
  const std::optional<AIConfig>& config = model_->gate().config();
  // The first explicitMark test asks whether the value is present, the second what it is. Only a
  // present false hides the note; a missing configuration or value shows it.
  return !config || !config->explicitMark || *config->explicitMark;
}

// The original is checked first, so loading and loadFailed win over the compress choice. With the
// original there, compress off gives raw; compress on gives computing until a preview exists, then
// computed.
AIBitmapSaveDialog::SizeState AIBitmapSaveDialog::sizeState() const {
  if (!dialog_->original()) return dialog_->loadFailed() ? SizeState::loadFailed : SizeState::loading;
  if (!dialog_->compress()) return SizeState::raw;
  return dialog_->preview() ? SizeState::computed : SizeState::computing;
}

QStringList AIBitmapSaveDialog::sizeTexts() const {
  QStringList shown;
  // isHidden is the label's own flag, so this also works before the sheet is on screen, when
  // isVisible would be false for all of them.
  for (QLabel* label : {before_, arrow_, after_, computingNote_, rawNote_, failedNote_})
    if (!label->isHidden()) shown << label->text();
  if (badge_ && !badge_->isHidden()) shown << badge_->text();
  return shown;
}

void AIBitmapSaveDialog::sync() {
  name_->setFullText(dialog_->fileName());
  formats_->refresh();
  switch_->refresh();
  folder_->setDirectory(dialog_->directory());
  AIDialogButton::Inputs inputs = save_->inputs();
  // After a failed load there is still no original, so the button stays disabled.
  inputs.disabled = !dialog_->original();
  inputs.loading = dialog_->saving();
  if (inputs.disabled != save_->inputs().disabled || inputs.loading != save_->inputs().loading)
    save_->setInputs(std::move(inputs));
  syncSizeBox();
}

void AIBitmapSaveDialog::syncSizeBox() {
  const SizeState state = sizeState();
  const bool loaded = dialog_->original().has_value();
  const qint64 originalBytes = loaded ? dialog_->original()->size() : 0;
  warning_->setVisible(state == SizeState::loadFailed);
  failedNote_->setVisible(state == SizeState::loadFailed);
  spinner_->setVisible(state == SizeState::loading || state == SizeState::computing);
  before_->setVisible(state == SizeState::computed || state == SizeState::computing);
  // Asks whether before_ would show within the box; plain isVisible is false while the sheet
  // itself is not yet shown.
  arrow_->setVisible(before_->isVisibleTo(box_));
  computingNote_->setVisible(state == SizeState::computing);
  rawNote_->setVisible(state == SizeState::raw);
  after_->setVisible(state == SizeState::computed || state == SizeState::raw);
  if (loaded) before_->setText(sizeText(originalBytes));
  if (state == SizeState::computed) after_->setText(sizeText(dialog_->preview()->data.size()));
  // A preview can exist with compress off, and its size then counts: a 900-byte original with a
  // 1200-byte preview shows 1200.
  if (state == SizeState::raw)
    after_->setText(sizeText(dialog_->preview() ? dialog_->preview()->data.size() : originalBytes));

  if (state == SizeState::computed) {
    const auto input = static_cast<std::uint64_t>(originalBytes);
    const auto output = static_cast<std::uint64_t>(dialog_->preview()->data.size());
    const QString key = rawValue(dialog_->target());
    // shownState_ still holds the previous pass's state here. Going from computed to computed
    // updates the badge in place; a pass through computing removes it, and the next result gets a
    // new one.
    if (shownState_ == SizeState::computed && badge_) {
      badge_->update(input, output, key);
    } else {
      // Entering the state makes a new badge, which pops in as it appears.
      if (badge_) badge_->deleteLater();
      badge_ = new AISavingBadge(input, output, key, box_);
      static_cast<QHBoxLayout*>(box_->layout())->addWidget(badge_);
      // A new widget counts as hidden until shown, and sizeTexts below skips hidden badges.
      badge_->show();
    }
  } else if (badge_) {
    // Deletion waits for the event loop, so the badge is hidden now and the pointer cleared before
    // sizeTexts reads it.
    badge_->hide();
    badge_->deleteLater();
    badge_ = nullptr;
  }
  shownState_ = state;

  QStringList spoken = sizeTexts();
  // While loading only the spinner shows, which has no text, so the accessible name would
  // otherwise be empty.
  if (state == SizeState::loading) spoken << text("desktop.aiimage.save.computing");
  box_->setAccessibleName(spoken.join(QLatin1Char(' ')));
}

void AIBitmapSaveDialog::close() {
  if (model_) closeSaveSheet(*model_, presented_);
}

// Reached from both the button and Return; a second call during a save does nothing. The compress
// choice is passed along in case the model is gone when the save ends.
void AIBitmapSaveDialog::runSave() {
  if (!dialog_->original() || dialog_->saving()) return;
  QCoro::Task<> task = finishSave(model_, QPointer(dialog_), presented_, showResult_, dialog_->compress());
  Q_UNUSED(task);
}

// Works only from its parameters, which the coroutine keeps by value, because the sheet may be
// destroyed during the wait.
QCoro::Task<> AIBitmapSaveDialog::finishSave(QPointer<AIImageViewModel> model, QPointer<AISaveDialogModel> dialog,
                                             std::optional<AIModal> presented, AISaveResultSink showResult,
                                             bool compressAtStart) {
  const auto saved = co_await AISaveDialogModel::save(dialog);
  if (!model) co_return;
  // On failure the sheet is left open, so the user can try again.
  if (!saved) {
    model->pushToast(AIToast::Kind::error, text("desktop.aiimage.toast.saveFailed"), AIImageViewModel::kToastLong);
    co_return;
  }
  closeSaveSheet(*model, presented);
  const QString path = saved->url.toLocalFile();
  const QFileInfo file(path);
  // Prefers the model's present choice and falls back to the one at the start if the model has
  // gone.
  const bool compress = dialog ? dialog->compress() : compressAtStart;
  const auto savedBytes = static_cast<std::uint64_t>(saved->savedBytes);
  ScreenshotSaveOutcome outcome = ScreenshotSaveOutcome::originalUserOff(savedBytes);
  // With compress on, 1000 bytes saved as 600 without falling back reports a saving; a fallback,
  // or a result of 1000 or more, reports the original as kept. With compress off the outcome above
  // stands.
  if (compress)
    outcome = !saved->fellBack && saved->savedBytes < saved->originalBytes
                  ? ScreenshotSaveOutcome::saved(static_cast<std::uint64_t>(saved->originalBytes), savedBytes)
                  : ScreenshotSaveOutcome::originalKept(savedBytes);
  if (showResult) showResult(aiFolderDisplayName(file.path()), file.fileName(), path, outcome);
}

}  // namespace kelvane
