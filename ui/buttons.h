// The two action buttons of every screen. Each paints itself from its inputs and the colour
// scheme, takes the hover feedback of hover.h, and runs its action when clicked.
//   KVPrimaryButton: a capsule filled with the brand gradient under a glow, white label, lifted by
//     a pixel while hovered; dimmed when disabled, a spinner in place of its symbol while loading.
//   KVSecondaryButton: a white (dark: deep blue-grey) rounded rectangle with a hairline border that
//     turns blue on hover; red text for the destructive role.
#pragma once

#include <QAbstractButton>
#include <QVariantAnimation>

#include <functional>
#include <optional>

#include "hover.h"

namespace kelvane::ui {

// Paints what `paint` draws into one layer the size of `widget`, then that layer at `opacity`: a
// dimmed control whose label does not show its fill through itself.
void paintAsLayer(QPainter& painter, const QWidget* widget, double opacity,
                  const std::function<void(QPainter&)>& paint);

// A small circular activity indicator drawn at `rect` with `color`, at rotation `degrees`.
void paintSpinner(QPainter& painter, const QRectF& rect, const QColor& color, double degrees);

class KVPrimaryButton : public QAbstractButton {
  Q_OBJECT
 public:
  struct Inputs {
    QString title{};
    std::optional<QString> systemImage{};
    bool disabled = false;  // cannot be pressed; dimmed unless loading
    bool loading = false;   // cannot be pressed; spinner in place of the symbol
    bool compact = false;
    std::function<void()> action{};
  };

  explicit KVPrimaryButton(Inputs inputs, QWidget* parent = nullptr);

  const Inputs& inputs() const { return inputs_; }
  void setInputs(Inputs inputs);

  bool hovering() const { return hovering_; }
  // The capsule in widget coordinates, where it rests (the hover lift moves it up by one pixel).
  QRectF capsuleRect() const { return contentsRect(); }
  // Vertical offset now being drawn: 0 at rest, -1 when lifted.
  double liftOffset() const { return lift_; }
  HoverTracker* hoverTracker() const { return tracker_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  void applyInputs();
  // Animates towards -1 while hovered and pressable, else towards 0.
  void updateLift();
  void paintCapsule(QPainter& p, const QRectF& shape);
  bool dimmed() const { return inputs_.disabled && !inputs_.loading; }
  bool inactive() const { return inputs_.disabled || inputs_.loading; }

  Inputs inputs_;
  HoverTracker* tracker_ = nullptr;
  bool hovering_ = false;
  double lift_ = 0.0;
  double spin_ = 0.0;
  QVariantAnimation liftAnimation_;
  QVariantAnimation spinAnimation_;
};

enum class KVButtonRole { none, destructive, cancel };

class KVSecondaryButton : public QAbstractButton {
  Q_OBJECT
 public:
  struct Inputs {
    QString title{};
    std::optional<QString> systemImage{};
    KVButtonRole role = KVButtonRole::none;
    bool compact = false;
    std::function<void()> action{};
  };

  explicit KVSecondaryButton(Inputs inputs, QWidget* parent = nullptr);

  const Inputs& inputs() const { return inputs_; }
  void setInputs(Inputs inputs);

  bool hovering() const { return hovering_; }
  HoverTracker* hoverTracker() const { return tracker_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Inputs inputs_;
  HoverTracker* tracker_ = nullptr;
  bool hovering_ = false;
  double hoverLevel_ = 0.0;
  QVariantAnimation hoverAnimation_;
};

}  // namespace kelvane::ui
