/*
 * Turns a recognition result into selectable tokens and turns runs of tokens back into text. apply
 * scales the word boxes to the displayed size and records each line's text and visual row by line
 * id. textOf later reads these two tables to rebuild the layout, for a selection as well as for
 * the whole text. The copy methods pass that text to the services, which reach the clipboard and
 * the toast.
 */
#include "live_text_model.h"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>

#include "l10n.h"
#include "ocr_grouping.h"
#include "toast.h"

namespace kelvane {

OCRLiveModelServices OCRLiveModelServices::live() {
  OCRLiveModelServices s;
  // Plain text on the clipboard; on X11 this program keeps serving it after the panel has gone.
  s.setClipboardText = [](const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear(QClipboard::Clipboard);
    clipboard->setText(text, QClipboard::Clipboard);
  };
  s.toast = [](const QString& text, QScreen* screen, double seconds) {
    KVScreenshotToast::show(text, screen, seconds);
  };
  return s;
}

// The screen is held by a QPointer, so it reads as null once the screen is gone.
OCRLiveModel::OCRLiveModel(QImage image, QSizeF displaySize, QScreen* screen, OCRLiveModelServices services,
                           QObject* parent)
    : QObject(parent),
      image_(std::move(image)),
      displaySize_(displaySize),
      screen_(screen),
      services_(std::move(services)) {}

void OCRLiveModel::setSelection(std::optional<OCRTokenSelection> selection) {
  // With no tokens every range is refused, since upper is at least 0 and the size is 0. An empty
  // selection passes and clears the current one.
  if (selection && (selection->lower < 0 || selection->lower > selection->upper ||
                    selection->upper >= static_cast<int>(tokens_.size())))
    return;
  if (selection == selection_) return;
  selection_ = selection;
  emit selectionChanged();
}

void OCRLiveModel::apply(const KVOCRResult& result) {
  result_ = result;
  // Pixels to points: an image 2000 wide shown at 1000 gives 0.5, so a word at x 300 lands at 150.
  // The lower bound of 1 avoids dividing by zero for an empty image.
  const double sx = displaySize_.width() / std::max(image_.width(), 1);
  const double sy = displaySize_.height() / std::max(image_.height(), 1);
  std::vector<DisplayToken> tokens;
  int lineOrdinal = 0;
  int row = -1;
  for (std::size_t p = 0; p < result_.paragraphs.size(); ++p) {
    // A paragraph's lines come row by row, each row left to right: a line starts a new row unless
    // its middle lies within half a line's height of the row's first line's middle.
    std::optional<QRectF> rowStart;
    for (const KVOCRLine& line : result_.paragraphs[p].lines) {
      const QRectF& box = line.pixelRect;
      // With heights of 20, middles at 100 and 108 share a row, while one at 130 starts the next.
      // rowStart is empty at each paragraph's start, so two paragraphs do not share a row.
      if (!rowStart ||
          std::abs(box.center().y() - rowStart->center().y()) > std::max(box.height(), rowStart->height()) / 2) {
        rowStart = box;
        ++row;
      }
      lineRow_[line.id] = row;
      lineText_[line.id] = line.text;
      for (const KVOCRToken& token : line.tokens) {
        const QRectF& r = token.pixelRect;
        tokens.push_back({QRectF(r.x() * sx, r.y() * sy, r.width() * sx, r.height() * sy), lineOrdinal,
                          static_cast<int>(p), line.id, token.range});
      }
      ++lineOrdinal;
    }
  }
  tokens_ = std::move(tokens);
  // A selection made for an earlier token list no longer means anything.
  if (selection_) {
    // The new tokens are already in place, so a listener to either signal sees them without the
    // old selection.
    selection_.reset();
    emit selectionChanged();
  }
  emit tokensChanged();
  loading_ = false;
  emit loadingChanged();
}

void OCRLiveModel::selectAll() {
  if (tokens_.empty()) return;
  setSelection(OCRTokenSelection{0, static_cast<int>(tokens_.size()) - 1});
}

std::optional<QString> OCRLiveModel::selectedText() const {
  if (!selection_) return std::nullopt;
  return textOf(selection_->lower, selection_->upper);
}

QString OCRLiveModel::allText() const { return textOf(0, static_cast<int>(tokens_.size()) - 1).value_or(QString()); }

std::optional<QString> OCRLiveModel::textOf(int lower, int upper) const {
  if (tokens_.empty()) return std::nullopt;
  upper = std::min(upper, static_cast<int>(tokens_.size()) - 1);
  // Pieces of lines, each with its paragraph and row.
  struct Piece {
    int paragraph;
    int row;
    QString text;
  };
  std::vector<Piece> pieces;
  // Each pass takes the longest run of tokens of one line and cuts one piece from the first word's
  // begin to the last word's end, which keeps the characters between them. In "Hello big world",
  // the last two words span 6 to 15 and give "big world".
  for (int i = std::max(lower, 0); i <= upper;) {
    const DisplayToken& first = tokens_[static_cast<std::size_t>(i)];
    int j = i;
    while (j + 1 <= upper && tokens_[static_cast<std::size_t>(j + 1)].lineID == first.lineID) ++j;
    const auto line = lineText_.find(first.lineID);
    if (line != lineText_.end()) {
      const qsizetype begin = std::clamp<qsizetype>(first.range.begin, 0, line->size());
      // The end is kept at or after begin, because mid with a negative length would return the
      // rest of the line.
      const qsizetype end = std::clamp<qsizetype>(tokens_[static_cast<std::size_t>(j)].range.end, begin, line->size());
      pieces.push_back({first.paraIndex, lineRow_.value(first.lineID), line->mid(begin, end - begin)});
    }
    i = j + 1;
  }
  // Pieces of one row are joined, rows of one paragraph go on lines of their own, paragraphs are
  // apart by a blank line.
  QStringList paragraphs;
  QStringList rows;
  QStringList row;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    row << pieces[k].text;
    const bool last = k + 1 == pieces.size();
    // Pieces with paragraph and row (0,0), (0,0), (0,1), (1,2) give two lines, a blank line and a
    // third line. Rows and paragraphs without text are left out, so they add no empty lines.
    if (!last && pieces[k + 1].row == pieces[k].row && pieces[k + 1].paragraph == pieces[k].paragraph) continue;
    if (const QString joined = KVOCR::joinLines(row); !joined.isEmpty()) rows << joined;
    row.clear();
    if (!last && pieces[k + 1].paragraph == pieces[k].paragraph) continue;
    if (!rows.isEmpty()) paragraphs << rows.join(u'\n');
    rows.clear();
  }
  const QString text = paragraphs.join(QStringLiteral("\n\n"));
  if (text.isEmpty()) return std::nullopt;
  return text;
}

void OCRLiveModel::copySelectionOrAll() {
  // A selection that yields no text counts as none, and everything is copied instead.
  if (const std::optional<QString> text = selectedText()) return copyText(*text, false);
  copyAll();
}

void OCRLiveModel::copyAll() {
  const QString all = allText();
  if (!all.isEmpty()) copyText(all, true);
}

void OCRLiveModel::copyText(const QString& text, bool showToast) {
  if (services_.setClipboardText) services_.setClipboardText(text);
  if (showToast && services_.toast)
    services_.toast(l10n::localizedString(QStringLiteral("desktop.screenshot.toastCopied")), screen_, kToastSeconds);
}

}  // namespace kelvane
