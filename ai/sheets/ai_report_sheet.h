// The sheet in which a delivered image is reported to the service: one of six fixed reasons as
// radio rows, an optional note (plain text, any length; the box grows from 64 to 96 and then
// scrolls), Cancel (and Escape, and the frame's close button) and Submit. Submit is enabled once a
// reason is chosen and is inert while the report is being sent; a refused report leaves the sheet
// as it was, reason and note included, for another try. The sending, its trimming of the note and
// its toasts are the view model's.
#pragma once

#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QPointer>

#include <array>
#include <optional>

#include "ai_image_view_model.h"
#include "ai_sheet_parts.h"
#include "hover.h"

namespace kelvane {

class AIDialogButton;

// A selectable row with a radio circle and its text; the whole row is the hit area.
class AIRadioRow : public QAbstractButton {
  Q_OBJECT
 public:
  AIRadioRow(QString title, bool selected, std::function<void()> action, QWidget* parent = nullptr);

  bool selected() const { return selected_; }
  void setSelected(bool selected);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool selected_;
  ui::HoverTracker* tracker_ = nullptr;
};

// The note box: a plain-text editor with the placeholder painted while it holds no character.
class AIReportNoteBox : public QPlainTextEdit {
  Q_OBJECT
 public:
  static constexpr int kMinHeight = 64;
  static constexpr int kMaxHeight = 96;
  explicit AIReportNoteBox(QWidget* parent = nullptr);
  bool placeholderShown() const { return toPlainText().isEmpty(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void fitHeight();
  void restyle();
};

class AIReportSheet : public aisheets::SheetBase {
  Q_OBJECT
 public:
  static constexpr int kWidth = 420;
  // The reason codes in the order of their rows.
  static const std::array<QString, 6>& reasonCodes();

  AIReportSheet(AIImageViewModel& model, QString imageId, QWidget* parent = nullptr);

  const QString& imageId() const { return imageId_; }
  const std::optional<QString>& reason() const { return reason_; }
  QString note() const;
  bool submitting() const { return submitting_; }
  AIRadioRow* row(int index) const { return rows_.at(static_cast<std::size_t>(index)); }
  AIReportNoteBox* noteBox() const { return note_; }
  AIDialogButton* submitButton() const { return submit_; }
  AIDialogButton* cancelButton() const { return cancel_; }

  void choose(const QString& code);
  void close();
  void submit();

 private:
  void sync();
  static QCoro::Task<> send(QPointer<AIReportSheet> sheet, QPointer<AIImageViewModel> model, QString imageId,
                            QString reason, QString note);

  QPointer<AIImageViewModel> model_;
  QString imageId_;
  std::optional<QString> reason_;
  bool submitting_ = false;
  std::array<AIRadioRow*, 6> rows_{};
  AIReportNoteBox* note_ = nullptr;
  AIDialogButton* cancel_ = nullptr;
  AIDialogButton* submit_ = nullptr;
};

}  // namespace kelvane
