// KVQualitySlider: a horizontal slider for an integer in a closed range, with the program's own
// track, thumb and focus ring, and labelled anchor points below the track. The value follows the
// pointer (a click anywhere on the track band counts as a drag), an anchor's dot or label sets the
// anchor's value, Left and Right step by 1 (10 with Shift), Home and End go to the ends, Page Up
// and Page Down step by 10, and assistive technologies adjust it by 5. Values outside the range
// are drawn clamped and left as they are until the user acts.
//
// Geometry is in the slider's frame: the widget keeps a margin around it for the focus ring, so
// frame() is where track, thumb and labels go.
#pragma once

#include <QAbstractButton>
#include <QVariantAnimation>
#include <QWidget>

#include <map>
#include <optional>
#include <vector>

#include "binding.h"

namespace kelvane::ui {

class KVFunctionKeyCatcher;
class KVQualitySlider;

// A labelled value of the slider; the anchors of one slider have distinct values.
struct KVSliderAnchor {
  int value = 0;
  QString label;  // already localised
  bool operator==(const KVSliderAnchor&) const = default;
};

// Anchor label widths by anchor value, as the labels report them. Merging replaces an earlier
// width of the same anchor.
using KVAnchorLabelWidths = std::map<int, double>;
void mergeAnchorLabelWidths(KVAnchorLabelWidths& into, const KVAnchorLabelWidths& from);

struct KVSliderMetrics {
  double trackHeight = 6;
  double thumbSize = 16;
  double bandHeight = 24;  // holds track, thumb and anchor dots
  QSizeF tickSize{1, 4};
  double anchorDotSize = 10;
  double anchorHit = 24;  // side of the square that takes an anchor's clicks
};

// An anchor's label under the track: a flat button that reports its text's width to the slider.
class KVAnchorLabel : public QAbstractButton {
  Q_OBJECT
 public:
  KVAnchorLabel(int value, QString text, KVQualitySlider* slider);
  int anchorValue() const { return value_; }
  QFont labelFont() const;
  QSize sizeHint() const override;
  // Tells the slider the text's width in its current font.
  void reportWidth();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  KVQualitySlider* slider_;
  int value_;
};

class KVQualitySlider : public QWidget {
  Q_OBJECT
 public:
  struct Inputs {
    KVBinding<int> value{};
    int lower = 1;
    int upper = 100;
    std::vector<KVSliderAnchor> anchors{};
    KVSliderMetrics metrics{};
  };

  explicit KVQualitySlider(Inputs inputs, QWidget* parent = nullptr);

  const Inputs& inputs() const { return inputs_; }
  void setInputs(Inputs inputs);
  // Reads the bound value again after it changed elsewhere.
  void refresh();

  // The bound value as it stands (possibly outside the range).
  int value() const;
  // Margin kept around the frame for the focus ring.
  static constexpr int kRingMargin = 5;
  QRectF frame() const;

  // Frame geometry.
  double usableWidth() const;
  double fraction(int v) const;
  double centreX(int v) const;
  double thumbLeft() const;
  double trackTop() const;
  double labelTop() const;
  // The value a pointer at frame x picks.
  int valueAt(double x) const;
  // The label's left edge in the frame for an anchor, from its reported width.
  double labelLeft(int anchorValue) const;
  const KVAnchorLabelWidths& anchorLabelWidths() const { return labelWidths_; }
  void reportAnchorLabelWidths(const KVAnchorLabelWidths& widths);
  const std::vector<KVAnchorLabel*>& anchorLabels() const { return labels_; }

  bool dragging() const { return dragging_; }
  bool hovering() const { return hovering_; }
  std::optional<int> hoveredAnchor() const { return hoveredAnchor_; }
  bool focused() const { return hasFocus(); }
  KVFunctionKeyCatcher* keyCatcher() const { return catcher_; }
  // The spoken value: the number, followed by the first matching anchor's label in full-width
  // parentheses when the value sits on an anchor.
  QString accessibleValueText() const;
  // Sets the value clamped into the range, and writes it.
  void setValueClamped(int v);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class KVAnchorLabel;
  void write(int v);
  void anchorClicked(int v) { write(v); }
  void anchorHovered(int v, bool inside);
  // The anchor whose dot square holds the frame point, topmost first.
  std::optional<int> anchorDotAt(QPointF p) const;
  void drag(double x);
  void setDragging(bool dragging);
  void animate(QVariantAnimation& animation, double target);
  void layoutLabels();
  void rebuildLabels();
  bool isCurrent(int anchorValue) const { return value() == anchorValue; }
  bool onKey(int key);

  Inputs inputs_;
  std::vector<KVAnchorLabel*> labels_;
  KVAnchorLabelWidths labelWidths_;
  KVFunctionKeyCatcher* catcher_ = nullptr;
  bool dragging_ = false;
  bool hovering_ = false;
  std::optional<int> hoveredAnchor_;
  std::optional<int> pressedAnchor_;
  QPointF pressedAt_;
  double dragLevel_ = 0.0;
  double hoverLevel_ = 0.0;
  QVariantAnimation dragAnimation_;
  QVariantAnimation hoverAnimation_;
};

}  // namespace kelvane::ui
