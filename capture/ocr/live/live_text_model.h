// The model of one live text panel: the captured image at the size it is shown, the recognised
// words as selectable display tokens in reading order, the selected run of tokens, and the text
// the selection stands for, with the copy operations. Main thread only.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <QHash>
#include <functional>
#include <optional>
#include <vector>

#include "ocr_result.h"

#include <QScreen>

namespace kelvane {

// A closed run of token indices, lower ≤ upper.
struct OCRTokenSelection {
  int lower = 0;
  int upper = 0;
  bool operator==(const OCRTokenSelection&) const = default;
};

// What the model does outside itself; tests pass fakes.
struct OCRLiveModelServices {
  // Replaces the clipboard's content with plain text.
  std::function<void(const QString&)> setClipboardText;
  // A one-line toast on `screen` for `seconds`.
  std::function<void(const QString& text, QScreen* screen, double seconds)> toast;

  // The system clipboard and the capture toasts.
  static OCRLiveModelServices live();
};

class OCRLiveModel : public QObject {
  Q_OBJECT
 public:
  static constexpr double kToastSeconds = 3;

  // One selectable word.
  struct DisplayToken {
    // In the image area: origin at its top-left corner, y downward, in points.
    QRectF viewRect;
    // Counted over all lines of all paragraphs; tokens with equal values share a line.
    int lineOrdinal = 0;
    int paraIndex = 0;
    QUuid lineID;
    // The word's place in its line's text.
    KVOCRRange range;
    bool operator==(const DisplayToken&) const = default;
  };

  OCRLiveModel(QImage image, QSizeF displaySize, QScreen* screen, OCRLiveModelServices services,
               QObject* parent = nullptr);

  const QImage& image() const { return image_; }
  QSizeF displaySize() const { return displaySize_; }
  QScreen* screen() const { return screen_; }
  bool loading() const { return loading_; }
  const std::vector<DisplayToken>& tokens() const { return tokens_; }
  std::optional<OCRTokenSelection> selection() const { return selection_; }
  const KVOCRResult& result() const { return result_; }

  // A range outside the token list is refused (the selection stays as it was).
  void setSelection(std::optional<OCRTokenSelection> selection);

  // Stores the result and builds the display tokens, then ends loading.
  void apply(const KVOCRResult& result);
  void selectAll();
  // The selected words as text, laid out as on the screen: the line's own characters between words
  // of one line, the pieces of one visual row joined as a paragraph joins its lines, a line break
  // between the rows of a paragraph and a blank line between paragraphs; none when nothing (or
  // nothing with text) is selected.
  std::optional<QString> selectedText() const;
  // All recognised text laid out as selectedText lays out a selection of every word.
  QString allText() const;
  // The selection without a toast, or else all text with the copied toast.
  void copySelectionOrAll();
  // All text with the copied toast.
  void copyAll();
  void copyText(const QString& text, bool showToast);

 signals:
  void loadingChanged();
  void tokensChanged();
  void selectionChanged();

 private:
  QImage image_;
  QSizeF displaySize_;
  QPointer<QScreen> screen_;
  OCRLiveModelServices services_;
  bool loading_ = true;
  std::vector<DisplayToken> tokens_;
  std::optional<OCRTokenSelection> selection_;
  KVOCRResult result_;
  QHash<QUuid, QString> lineText_;
  // The visual row of each line, counted over all paragraphs: a paragraph's lines side by side on
  // one row share it.
  QHash<QUuid, int> lineRow_;

  std::optional<QString> textOf(int lower, int upper) const;
};

}  // namespace kelvane
