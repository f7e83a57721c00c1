// The text recognition sheet of a viewer window: recognises the text of the viewed picture and
// shows it as one selectable block with a button that copies all of it.
#pragma once

#include <QDialog>
#include <QFuture>
#include <QFutureWatcher>
#include <QImage>

#include <functional>

#include "ocr_result.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QAbstractButton;

namespace kelvane {

namespace ui {
class KVPrimaryButton;
}

class ViewerOCRSheet : public QDialog {
  Q_OBJECT
 public:
  using Recognizer = std::function<QFuture<KVOCRResult>(const QImage&)>;
  static constexpr double kCopiedToastSeconds = 1.4;

  // Starts recognising `source` (a null image shows the empty state at once) through `recognize`,
  // the system's recogniser with automatic language detection when none is given. `onClose` clears
  // the viewer's tool.
  ViewerOCRSheet(const QImage& source, std::function<void()> onClose, QWidget* parent, Recognizer recognize = {});
  ~ViewerOCRSheet() override;

  bool running() const { return running_; }
  QString text() const { return text_; }
  QPlainTextEdit* textView() const { return textView_; }
  ui::KVPrimaryButton* copyAllButton() const { return copyAll_; }
  QLabel* emptyLabel() const { return empty_; }
  QProgressBar* progress() const { return progress_; }
  QAbstractButton* closeButton() const { return close_; }

  // The lines' texts in the result's order, one line feed between neighbours.
  static QString joinedText(const KVOCRResult& result);

 private:
  void finish(const QString& text);
  void refresh();

  QString text_;
  bool running_ = true;
  QFutureWatcher<KVOCRResult> watcher_;
  QPlainTextEdit* textView_;
  ui::KVPrimaryButton* copyAll_;
  QLabel* empty_;
  QProgressBar* progress_;
  QLabel* progressLabel_;
  QAbstractButton* close_;
};

}  // namespace kelvane
