// The composer's small vectorisation views: the verdict badge beside a source, the one-picture
// notice, the confirmation dialog before a warned vectorisation, and the background options of the
// vector template's parameter popover. They hold nothing but their inputs (the badge its appearance
// too); every action is the caller's. Colours follow the scheme at every paint. GUI thread only.
#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "ai_catalog_records.h"
#include "ai_vector_rules.h"

class QGraphicsOpacityEffect;
class QHBoxLayout;
class QVBoxLayout;

namespace kelvane {

class AIWrappedText;
class AIDialogButton;
class AIAsyncImage;

// A tone-coloured tile with the tone's symbol (a spinner while the check runs), the label and the
// hints. Without a display it is hidden and takes no room. A new label fades in and slides 4 points
// into place over 0.14 s; the same label again does not; with reduce motion it is drawn in place.
class AIVectorFitBadge : public QWidget {
  Q_OBJECT
 public:
  explicit AIVectorFitBadge(std::optional<AIVectorCheckDisplay> display = std::nullopt, QWidget* parent = nullptr);

  void setDisplay(std::optional<AIVectorCheckDisplay> display);
  const std::optional<AIVectorCheckDisplay>& display() const { return display_; }

  bool shown() const { return shown_; }
  // The appearance now: opacity and horizontal offset.
  double opacity() const;
  double offset() const { return 4.0 * (1.0 - progress_); }
  bool spinning() const { return spinner_.state() == QAbstractAnimation::Running; }
  AIWrappedText* labelView() const { return label_; }
  QFont::Weight labelWeight() const { return labelWeight_; }
  std::vector<AIWrappedText*> hintViews() const { return hints_; }
  QRectF tileRect() const;
  // The symbol drawn on the tile; none for the spinner.
  std::optional<QString> symbol() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild(bool newIdentity);
  void appear();
  void applyProgress(double progress);

  std::optional<AIVectorCheckDisplay> display_;
  bool shown_ = false;
  double progress_ = 0;
  AIWrappedText* label_ = nullptr;
  QFont::Weight labelWeight_ = QFont::Medium;
  std::vector<AIWrappedText*> hints_;
  QVBoxLayout* column_ = nullptr;
  QHBoxLayout* row_ = nullptr;
  QGraphicsOpacityEffect* fade_ = nullptr;
  QVariantAnimation appearance_;
  QVariantAnimation spinner_;
  double spin_ = 0;
};

// "Vectorisation takes one picture at a time" on an amber band.
class AIVectorMultiImageBanner : public QWidget {
  Q_OBJECT
 public:
  explicit AIVectorMultiImageBanner(QWidget* parent = nullptr);
  AIWrappedText* textView() const { return text_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  AIWrappedText* text_ = nullptr;
};

// The confirmation before a vectorisation the precheck warned about: title and body of the key
// prefix (the body with the price), a thumbnail of the source when there is one, "choose another"
// and "confirm". Return confirms, Escape cancels; closing is the caller's.
class AIVectorConfirmDialog : public QWidget {
  Q_OBJECT
 public:
  struct Inputs {
    QString keyPrefix;
    qint64 points = 0;
    std::optional<QString> thumbURL{};
    std::optional<QImage> thumbnail{};
    std::function<void()> onConfirm{};
    std::function<void()> onChooseAnother{};
    std::function<void()> onCancel{};
  };
  explicit AIVectorConfirmDialog(Inputs inputs, QWidget* parent = nullptr);

  const Inputs& inputs() const { return inputs_; }
  AIWrappedText* titleView() const { return title_; }
  AIWrappedText* bodyView() const { return body_; }
  AIAsyncImage* thumbnailView() const { return thumb_; }  // none without a thumbnail
  AIDialogButton* confirmButton() const { return confirm_; }
  AIDialogButton* chooseAnotherButton() const { return another_; }

 private:
  Inputs inputs_;
  AIWrappedText* title_ = nullptr;
  AIWrappedText* body_ = nullptr;
  AIAsyncImage* thumb_ = nullptr;
  AIDialogButton* confirm_ = nullptr;
  AIDialogButton* another_ = nullptr;
};

// One option row of the background list: its symbol, its label and, when chosen, a checkmark.
class AIVectorBackgroundRow : public QAbstractButton {
  Q_OBJECT
 public:
  AIVectorBackgroundRow(AIVariableOption option, bool selected, QWidget* parent = nullptr);
  const AIVariableOption& option() const { return option_; }
  bool selected() const { return selected_; }
  // "checkerboard.rectangle" for the option "remove", else "photo".
  QString symbol() const;

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void nextCheckState() override {}

 private:
  AIVariableOption option_;
  bool selected_;
  AIWrappedText* name_ = nullptr;
};

// The heading (the variable's label) and one row per option; a click hands the option's value on.
class AIVectorBackgroundList : public QWidget {
  Q_OBJECT
 public:
  AIVectorBackgroundList(AITemplateVariable variable, QString selection, std::function<void(const QString&)> onSelect,
                         QWidget* parent = nullptr);
  AIWrappedText* headingView() const { return heading_; }
  const std::vector<AIVectorBackgroundRow*>& rows() const { return rows_; }

 private:
  AIWrappedText* heading_ = nullptr;
  std::vector<AIVectorBackgroundRow*> rows_;
};

}  // namespace kelvane
