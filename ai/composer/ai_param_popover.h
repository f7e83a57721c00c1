// The parameter popover of the composer's tool row: the aspect ratio list, the image count cells
// or, for a vectorisation template, its background options. The content (AIParamPopover) keeps no
// state: it is built again from the view model's draft, configuration and vectorisation controller
// on every change, and a choice writes the value and then calls onClose. AIParamPopup is the
// window around it: a popup with an arrow pointing at its button, kept inside the screen's
// available area (below the button when it fits, else above it); Escape closes it. GUI thread only.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

#include "ai_image_view_model.h"
#include "ai_tool_row.h"
#include "hover.h"

class QLabel;
class QVBoxLayout;

namespace kelvane {

class AIVectorBackgroundList;

// The most images the count row offers: the configuration's maxCount (4 without a configuration
// or limits); the cells run from 1 to it, or are the single cell 1 below 2.
qint64 aiCountLimit(const AIImageViewModel& model);
std::vector<qint64> aiCountCells(qint64 limit);

class AIParamOption : public QAbstractButton {
  Q_OBJECT
 public:
  struct Inputs {
    QString icon;
    QString title;
    QString subtitle;
    bool selected = false;
    std::function<void()> action;
  };
  explicit AIParamOption(Inputs inputs, QWidget* parent = nullptr);
  const Inputs& inputs() const { return inputs_; }
  ui::HoverTracker* hoverTracker() const { return tracker_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Inputs inputs_;
  ui::HoverTracker* tracker_ = nullptr;
};

class AICountCell : public QAbstractButton {
  Q_OBJECT
 public:
  AICountCell(qint64 n, bool selected, std::function<void()> action, QWidget* parent = nullptr);
  qint64 n() const { return n_; }
  bool selected() const { return selected_; }
  QSize sizeHint() const override { return {36, 36}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qint64 n_;
  bool selected_;
  std::function<void()> action_;
};

class AIParamPopover : public QWidget {
  Q_OBJECT
 public:
  AIParamPopover(AIParamKind kind, AIImageViewModel& model, std::function<void()> onClose, QWidget* parent = nullptr);

  AIParamKind kind() const { return kind_; }
  const std::vector<AIParamOption*>& options() const { return options_; }
  const std::vector<AICountCell*>& cells() const { return cells_; }
  AIVectorBackgroundList* backgroundList() const { return background_; }
  QLabel* header() const { return header_; }
  QLabel* note() const { return note_; }
  // Nothing to choose (a background popover without a background variable).
  bool empty() const { return options_.empty() && cells_.empty() && !background_; }

 signals:
  // Rebuilt from the model; its size may have changed.
  void rebuilt();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void rebuild();
  void choose(const std::function<void()>& write);

  AIParamKind kind_;
  QPointer<AIImageViewModel> model_;
  std::function<void()> onClose_;
  QVBoxLayout* column_ = nullptr;
  QLabel* header_ = nullptr;
  QLabel* note_ = nullptr;
  QWidget* noteRule_ = nullptr;
  std::vector<AIParamOption*> options_;
  std::vector<AICountCell*> cells_;
  AIVectorBackgroundList* background_ = nullptr;
  QWidget* body_ = nullptr;
};

// The popup window around a popover, anchored to a button's global rectangle.
class AIParamPopup : public QWidget {
  Q_OBJECT
 public:
  // `onOutsidePress` gets the global position of a press outside the popup before it closes (the
  // composer decides what a press on another tool button does); `onClosed` follows every close.
  AIParamPopup(AIParamKind kind, AIImageViewModel& model, std::function<void()> onClose,
               std::function<void(QPoint)> onOutsidePress, std::function<void(bool byEscape)> onClosed,
               QWidget* parent = nullptr);

  AIParamPopover* content() const { return content_; }
  AIParamKind kind() const { return content_->kind(); }
  // Places the popup at `anchor` (global), inside `screen` (global available geometry).
  void anchorTo(const QRect& anchor, const QRect& screen);
  void anchorTo(const QRect& anchor);
  // The arrow points up (the popup lies below its button) or down.
  bool arrowUp() const { return arrowUp_; }
  QRect anchor() const { return anchor_; }

  static constexpr int kArrow = 8;
  static constexpr int kShadow = 12;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QRectF panelRect() const;
  void place();

  AIParamPopover* content_ = nullptr;
  std::function<void(QPoint)> onOutsidePress_;
  std::function<void(bool)> onClosed_;
  QRect anchor_;
  QRect screen_;
  bool arrowUp_ = true;
  int arrowX_ = 0;
  bool escape_ = false;
  bool closedReported_ = false;
};

}  // namespace kelvane
