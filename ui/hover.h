// Hover feedback for every clickable surface: a soft rounded highlight behind the surface, the
// pointing-hand cursor over it, and hover reports to its owner. It is an event filter on the
// surface's widget, so every click, drag and scroll still reaches the widget itself. The surface is
// the widget's contentsRect() (widgets keep shadow margins outside it). Enter and leave count only
// while the application is active.
#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

namespace kelvane::ui {

enum class KVHoverKind {
  clickable,  // highlight and pointing-hand cursor
  locked,     // neither (a disabled or inactive control), but hover is still reported
};

class HoverTracker : public QObject {
  Q_OBJECT
 public:
  HoverTracker(QWidget* surface, KVHoverKind kind, double cornerRadius, bool highlight,
               std::function<void(bool)> onHover);

  KVHoverKind kind() const { return kind_; }
  // Takes effect at once, also while the pointer rests on the surface.
  void setKind(KVHoverKind kind);
  void setOnHover(std::function<void(bool)> onHover) { onHover_ = std::move(onHover); }
  void setCornerRadius(double radius);
  // Turns the highlight on or off; a shown highlight fades out.
  void setHighlight(bool highlight);
  // Replaces the cursor a clickable surface shows (the pointing hand unless set); takes effect at
  // once.
  void setCursorShape(Qt::CursorShape shape);

  bool hovering() const { return hovering_; }
  // The highlight's current strength, 0 to 1 (it fades over 140 ms).
  double highlightLevel() const { return level_; }
  // The highlight colour at full strength in the current scheme.
  static QColor highlightColor();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void report(bool inside);
  // Leaving and hiding are reported from the event loop: a surface being destroyed sends them
  // while its owner is already half gone.
  void reportExitLater();
  void reevaluate();
  void updateCursor();
  void fadeTo(double target);
  bool pointerInside() const;

  QPointer<QWidget> surface_;
  KVHoverKind kind_;
  double cornerRadius_;
  bool highlight_;
  std::function<void(bool)> onHover_;
  bool hovering_ = false;
  Qt::CursorShape cursorShape_ = Qt::PointingHandCursor;
  bool cursorSet_ = false;
  quint64 events_ = 0;  // a later enter cancels a pending exit
  double level_ = 0.0;
  QVariantAnimation fade_;
};

// Decorates `surface` with hover feedback; the tracker lives as long as the widget.
HoverTracker* hoverable(QWidget* surface, KVHoverKind kind, double cornerRadius, bool highlight,
                        std::function<void(bool)> onHover = {});

// The cursor alone: `shape` over the surface (none keeps whatever lies beneath), hover reports, no
// highlight.
HoverTracker* cursorTracking(QWidget* surface, std::optional<Qt::CursorShape> shape,
                             std::function<void(bool)> onHover = {});

// The ease-out timing curve of hover transitions.
QEasingCurve easeOutCurve();

}  // namespace kelvane::ui
