/*
 * Builds the comparison sheet for one task and the dialog around it. rebuild() makes the header
 * and the body anew from the task: with a readable pair of images the body is a slider with a
 * footer of buttons, otherwise a failure text. It runs once in the constructor and again when the
 * task's result is replaced or lost. The sheet keeps a reference to the task, so the task has to
 * outlive it; present() sees to that by closing the dialog when the task is destroyed.
 */
#include "compare_sheet.h"

#include <QAbstractButton>
#include <QDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "buttons.h"
#include "color_value.h"
#include "compare_slider.h"
#include "compare_style.h"
#include "file_manager.h"
#include "formatters.h"
#include "hover.h"
#include "l10n.h"
#include "still_image.h"
#include "symbols.h"
#include "text.h"
#include "theme.h"

namespace kelvane {

namespace {

using l10n::localizedString;

constexpr auto hexPair = compare_style::pair;

// The file name on one line, shortened in its middle when the row is too narrow.
class TitleLabel : public QWidget {
 public:
  explicit TitleLabel(QString text) : text_(std::move(text)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setToolTip(text_);
  }
  QSize sizeHint() const override {
    const QFontMetricsF m(font18());
    return {static_cast<int>(std::ceil(m.horizontalAdvance(text_))), static_cast<int>(std::ceil(m.height()))};
  }
  // The small minimum lets the row squeeze the label below its text width, which is when the
  // middle elision sets in. The tooltip still holds the full name.
  QSize minimumSizeHint() const override { return {40, sizeHint().height()}; }
  const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(font18());
    p.setPen(hexPair("#1B2532", "#EAF0F7"));
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, p.fontMetrics().elidedText(text_, Qt::ElideMiddle, width()));
  }

 private:
  static QFont font18() { return ui::uiFont(18, QFont::DemiBold); }
  QString text_;
};

// The monospaced parameter text in a capsule.
class ParameterChip : public QWidget {
 public:
  explicit ParameterChip(QString text) : text_(std::move(text)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text_);
  }
  // The 16 extra pixels leave 8 on each side of the text; rounding up keeps a fractional width
  // from cutting the last character.
  QSize sizeHint() const override { return {static_cast<int>(std::ceil(ui::textWidth(text_, font()))) + 16, 20}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    compare_style::paintPlate(p, QRectF(rect()), height() / 2.0);
    p.setFont(font());
    p.setPen(hexPair("#5B6B82", "#A6B2C4"));
    p.drawText(rect(), Qt::AlignCenter, text_);
  }

 private:
  // Hides QWidget::font(), so sizeHint() measures with the same font that paintEvent() draws with.
  static QFont font() { return ui::uiFont(12, QFont::Normal, true); }
  QString text_;
};

// The header's close button: the "xmark" symbol with the hover highlight.
class CloseButton : public QAbstractButton {
 public:
  CloseButton() {
    setFixedSize(24, 24);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(localizedString(QStringLiteral("desktop.sheet.close")));
    ui::hoverable(this, ui::KVHoverKind::clickable, 6, true);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    ui::paintSymbol(p, QStringLiteral("xmark"), QRectF(rect()).adjusted(6, 6, -6, -6), hexPair("#5B6B82", "#A6B2C4"));
  }
};

class FailureText : public compare_style::SchemeLabel {
 public:
  FailureText()
      : SchemeLabel(localizedString(QStringLiteral("desktop.sheet.compareLoadFailed")), ui::uiFont(14), "#7C8AA0",
                    "#7E8BA0") {
    setAlignment(Qt::AlignCenter);
    setWordWrap(true);
    setMinimumHeight(200);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  }
};

}  // namespace

// A target size gives a text with or without a reported quality, while a custom quality gives one
// only when the result says which quality was used. The other modes, and a task without applied
// options, give none, and rebuild() then leaves the chip out.
std::optional<QString> CompareSheet::parameterText(const KVFileTask& task) {
  if (!task.appliedOptions) return std::nullopt;
  const KVQualityMode& mode = task.appliedOptions->qualityMode;
  const std::optional<std::uint8_t> used = task.result() ? task.result()->qualityUsed : std::nullopt;
  switch (mode.kind) {
    case KVQualityMode::Kind::targetSize: {
      const QString size = ui::formatCompactByteCount(mode.targetBytes);
      if (used)
        return localizedString(QStringLiteral("desktop.quality.compareParamSize"), {size, QString::number(*used)});
      return localizedString(QStringLiteral("desktop.quality.dockChipSize"), {size});
    }
    case KVQualityMode::Kind::custom:
      if (used) return localizedString(QStringLiteral("desktop.quality.compareParamQuality"), {QString::number(*used)});
      return std::nullopt;
    default: return std::nullopt;
  }
}

bool CompareSheet::noScoreExpected(const KVFileTask& task) {
  if (!task.appliedOptions) return false;
  // The mode alone decides for a target size, even before there is a result; the other modes need
  // a result that was passed through as HEIC.
  if (task.appliedOptions->qualityMode.kind == KVQualityMode::Kind::targetSize) return true;
  return task.result() ? task.result()->outputIsHeicPassthrough : false;
}

std::optional<std::pair<QImage, QImage>> CompareSheet::loadPair(const KVFileTask& task) {
  // The source must be a local file, as the decoder is given a path.
  if (!task.result() || !task.sourceURL.isLocalFile()) return std::nullopt;
  QImage source = decodeStillImageFile(task.sourceURL.toLocalFile());
  if (source.isNull()) return std::nullopt;
  QImage result;
  // A result that was not written to a local file leaves the image null and goes on to the bytes
  // in memory.
  if (const auto& written = task.result()->writtenURL; written && written->isLocalFile())
    result = decodeStillImageFile(written->toLocalFile());
  // A written file that went missing falls back to the result still held in memory.
  if (result.isNull() && task.compressedData) result = decodeStillImage(*task.compressedData);
  if (result.isNull()) return std::nullopt;
  return std::pair{std::move(source), std::move(result)};
}

CompareSheet::CompareSheet(KVFileTask& task, std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), task_(task), dismiss_(std::move(dismiss)) {
  setFixedWidth(kWidth);
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(24, 24, 24, 24);
  column_->setSpacing(16);
  // Needs column_, since it adds the header and the body to that layout.
  rebuild();
  // Only a new result (or its loss) changes what the sheet shows; status changes alone keep the
  // slider's zoom and divider.
  connect(&task_, &KVFileTask::changed, this, [this, last = task_.result()]() mutable {
    // The lambda keeps its own copy of the last result seen, so a change signal that leaves the
    // result as it was ends here without touching the slider.
    if (task_.result() == last) return;
    last = task_.result();
    rebuild();
  });
}

QString CompareSheet::titleText() const {
  return localizedString(QStringLiteral("desktop.sheet.compareTitle"), {QFileInfo(task_.sourceURL.path()).fileName()});
}

void CompareSheet::rebuild() {
  for (QWidget* old : {header_, body_})
    if (old) {
      // deleteLater() leaves the old widgets alive until control is back in the event loop. Hiding
      // them takes them out of the layout at once, so old and new content never share the column.
      old->hide();
      old->deleteLater();
    }
  // Both widgets live inside the old body, so the pointers are cleared before it goes; they stay
  // null if the failure text is shown.
  slider_ = nullptr;
  reveal_ = nullptr;

  header_ = new QWidget(this);
  auto* row = new QHBoxLayout(header_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addWidget(new TitleLabel(titleText()), 0, Qt::AlignVCenter);
  chip_ = parameterText(task_);
  if (chip_) row->addWidget(new ParameterChip(*chip_), 0, Qt::AlignVCenter);
  row->addStretch(1);
  auto* close = new CloseButton();
  connect(close, &QAbstractButton::clicked, this, [this] { dismiss_(); });
  row->addWidget(close, 0, Qt::AlignVCenter);
  column_->addWidget(header_);

  body_ = new QWidget(this);
  auto* content = new QVBoxLayout(body_);
  content->setContentsMargins(0, 0, 0, 0);
  content->setSpacing(16);
  if (auto images = loadPair(task_)) {
    // loadPair() returns images only for a task that has a result, so there is one to dereference.
    const KVTaskResult& result = *task_.result();
    CompareSlider::Inputs inputs;
    inputs.originalImage = std::move(images->first);
    inputs.compressedImage = std::move(images->second);
    inputs.inputSize = result.inputSize;
    inputs.outputSize = result.outputSize;
    inputs.perceptualScore = result.perceptualScore;
    inputs.originalURL = task_.sourceURL;
    inputs.compressedURL = result.writtenURL;
    inputs.noScoreExpected = noScoreExpected(task_);
    slider_ = new CompareSlider(std::move(inputs));
    content->addWidget(slider_);

    auto* footer = new QHBoxLayout();
    footer->addStretch(1);
    footer->addWidget(new ui::KVSecondaryButton(
        {.title = localizedString(QStringLiteral("desktop.sheet.close")), .action = [this] { dismiss_(); }}));
    // A result that exists only in memory has no file to reveal, so the button is left out and
    // reveal_ stays null. The action stores the path itself and does not depend on a result that
    // may be replaced later.
    if (const std::optional<QUrl> written = result.writtenURL) {
      reveal_ = new ui::KVPrimaryButton({.title = localizedString(QStringLiteral("desktop.sheet.revealInFinder")),
                                         .systemImage = QStringLiteral("folder"),
                                         .action = [path = written->toLocalFile()] { revealInFileManager({path}); }});
      footer->addWidget(reveal_);
    }
    content->addLayout(footer);
  } else {
    // No footer is built in this case; the header's close button still dismisses the sheet.
    content->addWidget(new FailureText());
  }
  column_->addWidget(body_);
}

void CompareSheet::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), hexPair("#FFFFFF", "#131A24")); }

QDialog* CompareSheet::present(KVFileTask& task, QWidget* parent) {
  auto* dialog = new QDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Window modality blocks the parent's window, so without a parent the dialog blocks the whole
  // application instead.
  dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  dialog->setWindowTitle(QFileInfo(task.sourceURL.path()).fileName());
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  // Ties the dialog to the sheet's size hint: it grows or shrinks when a rebuild swaps the body,
  // and the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(new CompareSheet(
      task, [dialog] { dialog->close(); }, dialog));
  QObject::connect(&task, &QObject::destroyed, dialog, &QDialog::close);
  dialog->show();
  // show() does not block, so the caller gets the dialog while it is open. The dialog deletes
  // itself on closing, and the pointer must not be used after that.
  return dialog;
}

}  // namespace kelvane
