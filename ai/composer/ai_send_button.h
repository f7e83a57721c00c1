// The send area and the template chips of the cloud image composer, painted from their inputs:
//   AISendButton: the capsule that sends, stops or asks for a reference image, drawn from the send
//     button model (five styles); inert, without the pointing hand, while its action is idle.
//   AINoteGroup: the note and the cost estimate left of the send button, a middle dot between them.
//   AIQuickChip: a quick template above the input; a click selects it or, when selected, clears it.
//   AITemplateChip: the selected template at the end of the tool row, with its close button.
// Names from the catalog are drawn as plain text on one line.
#pragma once

#include <QAbstractButton>
#include <QVariantAnimation>

#include <functional>
#include <optional>

#include "ai_catalog_records.h"
#include "hover.h"
#include "rules.h"
#include "theme.h"

namespace kelvane {

struct AISendButtonColors {
  QColor text;
  QColor fill;  // invalid for the primary style, which is filled with the brand gradient
  QColor border;
};

// The text, fill and border of a style in a scheme.
AISendButtonColors sendButtonColors(AISendButtonModel::Style style, ui::ColorScheme scheme);

// "title，estimate" (U+FF0C) when an estimate is given, else the title.
QString sendButtonAccessibleLabel(const AISendButtonModel& model);

class AISendButton : public QAbstractButton {
  Q_OBJECT
 public:
  struct Inputs {
    AISendButtonModel model{};
    bool measuring = false;
    std::function<void()> action{};
  };
  explicit AISendButton(Inputs inputs, QWidget* parent = nullptr);

  const Inputs& inputs() const { return inputs_; }
  void setInputs(Inputs inputs);
  bool hovering() const { return hovering_; }
  // 0 at rest, -1 when a hovered primary button has risen (the animation runs in between).
  double lift() const { return lift_; }
  ui::HoverTracker* hoverTracker() const { return tracker_; }
  // The capsule in widget coordinates, lift included.
  QRectF capsuleRect() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  void applyInputs();

  Inputs inputs_;
  ui::HoverTracker* tracker_ = nullptr;
  bool hovering_ = false;
  double lift_ = 0;
  QVariantAnimation liftAnimation_;
};

class AINoteGroup : public QWidget {
  Q_OBJECT
 public:
  struct Inputs {
    std::optional<QString> note{};
    AISendButtonModel model{};
    AIComposerMode mode = AIComposerMode::chat;
    bool measuring = false;
    std::optional<QString> estimate{};
  };
  explicit AINoteGroup(Inputs inputs, QWidget* parent = nullptr);

  void setInputs(Inputs inputs);
  // Where each part is drawn; empty when the part is absent.
  QRectF noteRect() const;
  QRectF separatorRect() const;
  QRectF estimateRect() const;
  // The tooltip a pointer at `pos` gets (empty: none).
  QString toolTipAt(const QPointF& pos) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Layout {
    QRectF note, separator, estimate;
    double width = 0;
  };
  Layout layout() const;

  Inputs inputs_;
};

class AIQuickChip : public QAbstractButton {
  Q_OBJECT
 public:
  struct Inputs {
    AITemplate tmpl{};
    bool selected = false;
    std::function<void()> action{};
  };
  explicit AIQuickChip(Inputs inputs, QWidget* parent = nullptr);

  void setInputs(Inputs inputs);
  bool hovering() const { return hovering_; }
  ui::HoverTracker* hoverTracker() const { return tracker_; }
  QColor nameColor() const;
  QColor fillColor() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  Inputs inputs_;
  ui::HoverTracker* tracker_ = nullptr;
  bool hovering_ = false;
};

class AITemplateChip : public QWidget {
  Q_OBJECT
 public:
  struct Inputs {
    AITemplate tmpl{};
    bool tight = false;
    bool measuring = false;
    std::function<void()> onClear{};
  };
  explicit AITemplateChip(Inputs inputs, QWidget* parent = nullptr);

  void setInputs(Inputs inputs);
  QAbstractButton* closeButton() const { return close_; }
  // Where the name is drawn; empty when tight.
  QRectF nameRect() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  double leadingPadding() const { return inputs_.tight ? 8 : 10; }

  Inputs inputs_;
  QAbstractButton* close_ = nullptr;
};

}  // namespace kelvane
