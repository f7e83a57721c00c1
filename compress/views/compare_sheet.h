// CompareSheet: the sheet that compares one finished workspace task with its source. It names the
// file, shows the parameters the result was made with, places source and result in a
// CompareSlider and offers to reveal the written file. It follows the task: a new result rebuilds
// it, a task without one shows the failure text.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

#include "file_task.h"

class QDialog;
class QVBoxLayout;

namespace kelvane {

class CompareSlider;

namespace ui {
class KVPrimaryButton;
}

class CompareSheet : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 880;

  // `dismiss` closes the presented sheet.
  CompareSheet(KVFileTask& task, std::function<void()> dismiss, QWidget* parent = nullptr);

  // Presents the sheet for `task` in a window-modal dialog over `parent`; the dialog deletes itself
  // when closed (and closes when the task goes away).
  static QDialog* present(KVFileTask& task, QWidget* parent);

  // The parameter chip's text, from the task's applied options and result; none shows no chip.
  static std::optional<QString> parameterText(const KVFileTask& task);
  // Whether the missing score of the result is expected (target size, HEIC kept as HEIC).
  static bool noScoreExpected(const KVFileTask& task);
  // Source and result images: the source file, and the written file or else the bytes in memory;
  // none when the task has no result or either image cannot be read.
  static std::optional<std::pair<QImage, QImage>> loadPair(const KVFileTask& task);

  // The slider, or null while the failure text is shown.
  CompareSlider* slider() const { return slider_; }
  ui::KVPrimaryButton* revealButton() const { return reveal_; }
  QString titleText() const;
  std::optional<QString> chipText() const { return chip_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuild();

  KVFileTask& task_;
  std::function<void()> dismiss_;
  QVBoxLayout* column_ = nullptr;
  QWidget* body_ = nullptr;
  QWidget* header_ = nullptr;
  CompareSlider* slider_ = nullptr;
  ui::KVPrimaryButton* reveal_ = nullptr;
  std::optional<QString> chip_;
};

}  // namespace kelvane
