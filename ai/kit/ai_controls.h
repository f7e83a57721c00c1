// The painted controls of the cloud image screens. Each takes its texts already localised, paints
// itself from its inputs and the colour scheme, carries the kit's hover feedback (pointing hand
// while it can be pressed) and runs its action, or writes its binding, when pressed.
//   AIActionButton: the small capsule under messages and results, primary (brand gradient) or plain.
//   AIDialogButton: the capsule of dialogs and cards: primary, secondary or danger; may be disabled
//     (half opacity, inert, no hand) or loading (a spinner, inert, full opacity).
//   AILinkButton: an inline text link, underlined while hovered.
//   AICheckbox: a box and a title, one line or wrapping; value "checked"/"unchecked".
//   AISwitch: a 40 x 24 track with a sliding knob; value "on"/"off".
#pragma once

#include <QAbstractButton>
#include <QVariantAnimation>

#include <functional>
#include <optional>

#include "binding.h"
#include "hover.h"

namespace kelvane {

class AIActionButton : public QAbstractButton {
  Q_OBJECT
 public:
  struct Inputs {
    QString title{};
    std::optional<QString> icon{};
    bool primary = false;
    std::optional<QString> help{};
    std::function<void()> action{};
  };
  explicit AIActionButton(Inputs inputs, QWidget* parent = nullptr);

  const Inputs& inputs() const { return inputs_; }
  void setInputs(Inputs inputs);
  bool hovering() const { return hovering_; }
  ui::HoverTracker* hoverTracker() const { return tracker_; }
  // The capsule in widget coordinates (the rest is room for the primary glow).
  QRectF capsuleRect() const { return contentsRect(); }
  QColor foregroundColor() const;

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

class AIDialogButton : public QAbstractButton {
  Q_OBJECT
 public:
  enum class Kind { primary, secondary, danger };
  struct Inputs {
    QString title{};
    std::optional<QString> icon{};
    Kind kind = Kind::primary;
    bool disabled = false;
    bool loading = false;
    double height = 36;
    std::function<void()> action{};
  };
  explicit AIDialogButton(Inputs inputs, QWidget* parent = nullptr);

  const Inputs& inputs() const { return inputs_; }
  void setInputs(Inputs inputs);
  ui::HoverTracker* hoverTracker() const { return tracker_; }
  // Taller than 36: the large font and padding.
  bool large() const { return inputs_.height > 36; }
  double fontSize() const { return large() ? 13.5 : 12.5; }
  double horizontalPadding() const { return large() ? 18 : 12; }
  bool casting() const { return inputs_.kind == Kind::primary && !inputs_.disabled; }  // the glow
  QRectF capsuleRect() const { return contentsRect(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  void applyInputs();
  void paintCapsule(QPainter& p, const QRectF& shape);

  Inputs inputs_;
  ui::HoverTracker* tracker_ = nullptr;
  double spin_ = 0.0;
  QVariantAnimation spinAnimation_;
};

class AILinkButton : public QAbstractButton {
  Q_OBJECT
 public:
  struct Inputs {
    QString title{};
    double size = 13;
    std::function<void()> action{};
  };
  explicit AILinkButton(Inputs inputs, QWidget* parent = nullptr);

  bool hovering() const { return hovering_; }
  ui::HoverTracker* hoverTracker() const { return tracker_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Inputs inputs_;
  ui::HoverTracker* tracker_ = nullptr;
  bool hovering_ = false;
};

class AICheckbox : public QAbstractButton {
  Q_OBJECT
 public:
  struct Inputs {
    QString title{};
    ui::KVBinding<bool> isOn{};
    bool multiline = false;
  };
  explicit AICheckbox(Inputs inputs, QWidget* parent = nullptr);

  bool isOn() const { return inputs_.isOn.get && inputs_.isOn.get(); }
  // Shows the binding's value again after it changed elsewhere.
  void refresh();
  // The box in widget coordinates.
  QRectF boxRect() const;
  ui::HoverTracker* hoverTracker() const { return tracker_; }

  bool hasHeightForWidth() const override { return inputs_.multiline; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Inputs inputs_;
  ui::HoverTracker* tracker_ = nullptr;
};

class AISwitch : public QAbstractButton {
  Q_OBJECT
 public:
  struct Inputs {
    QString label{};  // read by assistive technologies only
    ui::KVBinding<bool> isOn{};
  };
  explicit AISwitch(Inputs inputs, QWidget* parent = nullptr);

  bool isOn() const { return inputs_.isOn.get && inputs_.isOn.get(); }
  void refresh();
  // Where the knob is drawn: 0 at the leading end, 1 at the trailing end.
  double knobPosition() const { return knob_; }
  bool animating() const { return slide_.state() == QAbstractAnimation::Running; }
  QRectF knobRect() const;
  QRectF trackRect() const;
  ui::HoverTracker* hoverTracker() const { return tracker_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  Inputs inputs_;
  ui::HoverTracker* tracker_ = nullptr;
  double knob_ = 0.0;
  QVariantAnimation slide_;
};

}  // namespace kelvane
