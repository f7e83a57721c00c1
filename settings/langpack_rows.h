// The rows of the language-pack settings: the base pack's row and the row of one other language.
// Each turns the language's published state into a status, an optional progress bar and at most
// one button. The row models are plain values built from a state, so that every state can be read
// without a manager; the widgets show a model and hand a pressed button's operation to their owner,
// which calls the manager.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>

#include <functional>
#include <optional>

#include "clock.h"
#include "langpack_manager.h"
#include "pane_parts.h"
#include "theme.h"

class QHBoxLayout;
class QVBoxLayout;

namespace kelvane::langpack_rows {

// The colours of a status label.
enum class StatusKind { ok, run, wait, err, idle };

// The manager operation a row's button asks for.
enum class PackOperation { pause, resume, retry, cancel, remove, startDownload, download, openGeneral };

struct PackButton {
  enum class Style { primary, secondary, text };
  Style style = Style::primary;
  QString title;
  bool destructive = false;
  PackOperation operation = PackOperation::download;
  bool operator==(const PackButton&) const = default;
};

struct BaseRowModel {
  QString status;
  StatusKind kind = StatusKind::idle;
  std::optional<double> progress;
  std::optional<PackButton> action;
  QString hint;
  bool operator==(const BaseRowModel&) const = default;
};

// The trailing part of a language row: a progress block, a status label or a note, and a button.
struct LanguageRowModel {
  enum class Lead { progress, status, note };
  Lead lead = Lead::note;
  QString text;  // status or note; the progress block's line under its bar
  StatusKind kind = StatusKind::idle;
  double fraction = 0;  // progress only
  std::optional<PackButton> action;
  bool operator==(const LanguageRowModel&) const = default;
};

// The text of "desktop.settings.translate.local." + suffix, filled with the arguments.
QString paneText(const QString& suffix, const QStringList& arguments = {});
// received / total within 0 to 1; 0 for a total below 1.
double packFraction(int64_t received, int64_t total);
// "42%".
QString percentText(int64_t received, int64_t total);

// The base pack's row for its state; `info` gives the download and unpacked sizes (0 without).
BaseRowModel makeBaseRowModel(const LangPackState& state, const std::optional<LangPackInfo>& info, WallTime now);
// Another language's row for its state; `downloadBytes` is its list entry's download size.
LanguageRowModel makeLanguageRowModel(const LangPackState& state, int64_t downloadBytes);

// ---- Widgets

// A 7 by 7 dot in the kind's colour and the text in the kind's text colour, cut at the tail.
class StatusLabel : public QWidget {
  Q_OBJECT
 public:
  StatusLabel(ui::ThemeWatcher* theme, QWidget* parent = nullptr);
  void setStatus(const QString& text, StatusKind kind);
  const QString& text() const { return text_; }
  StatusKind kind() const { return kind_; }
  QColor dotColor() const;
  QColor textColor() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ui::ThemeWatcher* theme_;
  QString text_;
  StatusKind kind_ = StatusKind::idle;
};

// A capsule track with a brand-gradient capsule over the fraction of its width; a new fraction is
// reached linearly over 0.25 s.
class PackProgressBar : public QWidget {
  Q_OBJECT
  Q_PROPERTY(double shownFraction READ shownFraction WRITE setShownFraction)
 public:
  PackProgressBar(double fraction, int height, ui::ThemeWatcher* theme, QWidget* parent = nullptr);
  void setFraction(double fraction);
  double fraction() const { return fraction_; }
  double shownFraction() const { return shown_; }
  void setShownFraction(double shown);
  const QPropertyAnimation& animation() const { return animation_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ui::ThemeWatcher* theme_;
  double fraction_;
  double shown_;
  QPropertyAnimation animation_;
};

// A plain text button: 13 medium, muted until the pointer is over it, then red when destructive,
// else the heading colour.
class TextActionButton : public QAbstractButton {
  Q_OBJECT
 public:
  TextActionButton(QString title, bool destructive, ui::ThemeWatcher* theme, QWidget* parent = nullptr);
  bool destructive() const { return destructive_; }
  bool hovering() const { return hovering_; }
  QColor textColor() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool destructive_;
  ui::ThemeWatcher* theme_;
  bool hovering_ = false;
};

// What a row is told and asks: the operation of a pressed button; whether the manager is
// read-only (its delete is then disabled and says why).
struct RowContext {
  ui::ThemeWatcher* theme = nullptr;
  std::function<void(PackOperation)> act;
  bool readOnly = false;
};

// The button of a model, or none.
QAbstractButton* makePackButton(const PackButton& button, const RowContext& context, QWidget* parent);

// The base pack's row: the language pair, the status label and the bar in a column, the button at
// the end.
class BasePackRow : public QWidget {
  Q_OBJECT
 public:
  BasePackRow(QString pair, RowContext context, QWidget* parent = nullptr);
  void setModel(const BaseRowModel& model, bool readOnly);
  const BaseRowModel& model() const { return model_; }
  StatusLabel* statusLabel() const { return status_; }
  PackProgressBar* progressBar() const { return bar_; }
  QAbstractButton* button() const { return button_; }
  void setPair(const QString& pair);

 private:
  RowContext context_;
  BaseRowModel model_;
  bool hasModel_ = false;
  panes::PaneText* pair_;
  StatusLabel* status_;
  PackProgressBar* bar_;
  QHBoxLayout* row_;
  QPointer<QAbstractButton> button_;
};

// One other language's row: its names on one line, then the trailing part.
class LanguagePackRow : public QWidget {
  Q_OBJECT
 public:
  LanguagePackRow(QString code, QString displayName, QString nativeName, RowContext context, QWidget* parent = nullptr);
  void setModel(const LanguageRowModel& model, bool readOnly);
  const QString& code() const { return code_; }
  const LanguageRowModel& model() const { return model_; }
  StatusLabel* statusLabel() const { return status_; }
  panes::PaneText* note() const { return note_; }
  PackProgressBar* progressBar() const { return bar_; }
  panes::PaneText* progressLine() const { return progressLine_; }
  QAbstractButton* button() const { return button_; }

 private:
  QString code_;
  RowContext context_;
  LanguageRowModel model_;
  bool hasModel_ = false;
  StatusLabel* status_;
  panes::PaneText* note_;
  QWidget* progressBlock_;
  PackProgressBar* bar_;
  panes::PaneText* progressLine_;
  QHBoxLayout* trailing_;
  QPointer<QAbstractButton> button_;
};

}  // namespace kelvane::langpack_rows
