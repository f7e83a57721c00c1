/*
 * Runs text recognition on a picture and shows the result in a read-only dialog with a button that
 * copies it all. The constructor builds every widget up front and starts the recognition through a
 * future watcher. When that finishes, finish() stores the text and refresh() switches what is
 * visible. Everything visible follows from running_ and text_, so a change to either must be
 * followed by refresh().
 */
#include "viewer_ocr_sheet.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QVBoxLayout>

#include "buttons.h"
#include "l10n.h"
#include "ocr_recognizer.h"
#include "symbols.h"
#include "text.h"
#include "theme.h"
#include "toast.h"

namespace kelvane {

namespace {

QString localText(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// The sheet's "xmark" button.
class SheetCloseButton : public QAbstractButton {
 public:
  SheetCloseButton(QColor tint, QWidget* parent) : QAbstractButton(parent), tint_(tint) {
    setFixedSize(22, 22);
    setCursor(Qt::PointingHandCursor);
    setToolTip(l10n::localizedString(QStringLiteral("desktop.viewer.window.close")));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 11-point symbol sits centred in the 22-point button: (22 - 11) / 2 = 5.5 on each side.
    ui::paintSymbol(p, QStringLiteral("xmark"), QRectF(5.5, 5.5, 11, 11), tint_);
  }

 private:
  QColor tint_;
};

}  // namespace

// Newlines go between lines only, so "a" and "b" give "a\nb" with none at the end. A result
// without lines gives an empty string, which the sheet shows as nothing found.
QString ViewerOCRSheet::joinedText(const KVOCRResult& result) {
  QStringList lines;
  for (const KVOCRLine& line : result.lines) lines.append(line.text);
  return lines.join(QLatin1Char('\n'));
}

ViewerOCRSheet::ViewerOCRSheet(const QImage& source, std::function<void()> onClose, QWidget* parent,
                               Recognizer recognize)
    : QDialog(parent) {
  setObjectName(QStringLiteral("viewerOCRSheet"));
  setFixedSize(520, 460);
  const ui::ColorScheme scheme = ui::currentScheme();
  const QColor background(ui::pick<QString>(scheme, "#FFFFFF", "#131A24"));
  const QColor titleColour(ui::pick<QString>(scheme, "#1B2532", "#EAF0F7"));
  const QColor emptyColour(ui::pick<QString>(scheme, "#7C8AA0", "#7E8BA0"));
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, background);
  palette.setColor(QPalette::Base, background);
  palette.setColor(QPalette::Text, titleColour);
  palette.setColor(QPalette::WindowText, titleColour);
  setPalette(palette);
  setAutoFillBackground(true);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(12);

  auto* header = new QHBoxLayout;
  auto* title = new QLabel(localText("desktop.viewer.tool.ocr"), this);
  title->setFont(ui::uiFont(18, QFont::DemiBold));
  header->addWidget(title);
  header->addStretch(1);
  close_ = new SheetCloseButton(QColor(ui::pick<QString>(scheme, "#5B6B82", "#A6B2C4")), this);
  // The button only reports the click; closing is left to the callback, which may be empty.
  connect(close_, &QAbstractButton::clicked, this, [onClose] {
    if (onClose) onClose();
  });
  header->addWidget(close_);
  column->addLayout(header);

  progressLabel_ = new QLabel(localText("desktop.viewer.ocr.running"), this);
  progressLabel_->setAlignment(Qt::AlignCenter);
  progress_ = new QProgressBar(this);
  // Equal bounds turn the bar into a busy indicator, as no progress figure is available.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  textView_ = new QPlainTextEdit(this);
  textView_->setReadOnly(true);
  textView_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  textView_->setFrameShape(QFrame::NoFrame);
  textView_->setFont(ui::uiFont(14));
  textView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  empty_ = new QLabel(localText("desktop.viewer.ocr.empty"), this);
  empty_->setFont(ui::uiFont(14));
  empty_->setAlignment(Qt::AlignCenter);
  QPalette emptyPalette = empty_->palette();
  emptyPalette.setColor(QPalette::WindowText, emptyColour);
  empty_->setPalette(emptyPalette);
  copyAll_ = new ui::KVPrimaryButton({.title = localText("desktop.viewer.ocr.copyAll"),
                                      .systemImage = QStringLiteral("doc.on.doc"),
                                      .action =
                                          [this] {
                                            // Reads text_ at the time of the click, so it copies
                                            // the finished text although the button is built
                                            // before recognition starts.
                                            QApplication::clipboard()->setText(text_);
                                            KVScreenshotToast::show(localText("desktop.viewer.toast.copied"), nullptr,
                                                                    kCopiedToastSeconds);
                                          }},
                                     this);

  // This stretch is item 1 of the column, right after the header, and the closing one is the last
  // item. refresh() finds both by position, so an item inserted above this one or added after the
  // last breaks that.
  column->addStretch(1);
  column->addWidget(progressLabel_);
  column->addWidget(progress_);
  column->addWidget(empty_);
  column->addWidget(textView_, 1);
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  actions->addWidget(copyAll_);
  column->addLayout(actions);
  column->addStretch(1);

  // Connected before setFuture, so a future that is already finished is not missed. One that ends
  // without a result, as a cancelled one can, counts as empty text, because result() needs a
  // result to exist.
  connect(&watcher_, &QFutureWatcher<KVOCRResult>::finished, this,
          [this] { finish(watcher_.future().resultCount() > 0 ? joinedText(watcher_.result()) : QString()); });
  // Without a picture nothing is started, and the sheet goes straight to the empty message.
  if (source.isNull()) {
    running_ = false;
  } else {
    // A caller may supply its own recognizer; the built-in one is used only when none was given.
    if (!recognize) recognize = [](const QImage& image) { return KVOCR::recognize(image); };
    watcher_.setFuture(recognize(source));
  }
  refresh();
}

// The connection is cut before the members and child widgets go, so finish() cannot run on a sheet
// being torn down.
ViewerOCRSheet::~ViewerOCRSheet() {
  // A recognition under way finishes on the recognition queue; its result is dropped.
  watcher_.disconnect(this);
}

// Both fields are set before refresh() reads them; otherwise the progress display would stay up.
void ViewerOCRSheet::finish(const QString& text) {
  text_ = text;
  running_ = false;
  textView_->setPlainText(text_);
  refresh();
}

void ViewerOCRSheet::refresh() {
  // Exactly one of three states holds: running, text present, or finished without text. Text left
  // over while running would not be shown.
  const bool result = !running_ && !text_.isEmpty();
  progressLabel_->setVisible(running_);
  progress_->setVisible(running_);
  textView_->setVisible(result);
  copyAll_->setVisible(result);
  empty_->setVisible(!running_ && text_.isEmpty());
  // The stretches centre the progress and the message; the text takes the whole height.
  auto* column = static_cast<QVBoxLayout*>(layout());
  // With a result both stretches drop to 0 and the text view's own stretch of 1 takes the free
  // height. Otherwise both are 1 and share it equally, as the hidden text view takes no room.
  column->setStretch(1, result ? 0 : 1);
  column->setStretch(column->count() - 1, result ? 0 : 1);
}

}  // namespace kelvane
