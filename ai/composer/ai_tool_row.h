// The tool row at the leading end of the composer's bottom bar: the references button, a thin
// divider, the ratio and count buttons (or the background button of a vectorisation template) and
// the selected template's chip. Each parameter button opens its popover; the row only reports the
// toggles, the bar owns which popover is open. The row's content is computed from the view model
// (aiToolRowLook) and every width from font metrics (aiToolButtonWidth, aiToolRowWidth), the same
// functions the painting uses, so the bar can choose its layout variant without laying out hidden
// copies. GUI thread only.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "ai_catalog_records.h"
#include "ai_image_view_model.h"
#include "hover.h"

namespace kelvane {

class AITemplateChip;

enum class AIParamKind { ratio, count, background };

// What the bar measured: the width it may use and the ideal width of each layout variant.
struct AIBarMetrics {
  double available = 0;
  std::map<int, double> ideal;
  bool operator==(const AIBarMetrics&) const = default;
  // The larger available width; the next value's ideal widths merged in (the next one winning).
  AIBarMetrics combined(const AIBarMetrics& next) const;
};

struct AIRowVariant {
  int density = 0;   // 0 roomy, 1 compact, 2 tight
  int noteMode = 0;  // 0 note and estimate, 1 only a warning note, 2 none
};
inline constexpr std::array<AIRowVariant, 5> kAIComposerRowVariants{{{0, 0}, {0, 1}, {1, 1}, {1, 2}, {2, 2}}};

// The variant to draw: 0 before a measurement (no width or not five ideal widths), else the first
// whose ideal width is at most the available width plus 0.5; none for the stacked layout.
std::optional<int> aiChooseRowVariant(const AIBarMetrics& metrics);

// The input's height for a reported content height: clamped to 48..168 and taken only when it
// moves by more than 0.5 from the stored one (none: keep the stored height).
std::optional<double> aiInputHeightFor(double stored, double reported);

// One pill of the row.
struct AIToolButtonLook {
  std::optional<AIParamKind> kind;  // none: the references button
  QString icon;
  QString help;
  bool disabled = false;
  bool expanded = false;
  bool chevron = false;
  bool tight = false;
  QString accessibilityText;
  QString title;  // in the pill's font (the references title at density 0)
  QString count;  // monospaced 12 (the reference count text)
  QString value;  // semibold value text
  bool operator==(const AIToolButtonLook&) const = default;
};

struct AIToolRowLook {
  int density = 0;
  std::vector<AIToolButtonLook> buttons;  // references first, then the parameter buttons
  std::optional<AITemplate> chip;
  bool operator==(const AIToolRowLook&) const = default;
};

// The row for the view model's draft at a density.
AIToolRowLook aiToolRowLook(const AIImageViewModel& model, int density, bool enabled,
                            std::optional<AIParamKind> openParam);

// The symbol of a ratio: aspectratio, square, rectangle.portrait, rectangle.
QString aiRatioIcon(AIRatio ratio);

double aiToolButtonWidth(const AIToolButtonLook& look);
inline constexpr int kAIToolButtonHeight = 32;
// Spacing 6 (2 tight) between the buttons, the divider and the chip.
double aiToolRowWidth(const AIToolRowLook& look);
double aiDividerWidth(int density);

// The pill button of the row; with `measuring` it only paints.
class AIToolButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit AIToolButton(AIToolButtonLook look, bool measuring = false, QWidget* parent = nullptr);
  void setLook(AIToolButtonLook look);
  const AIToolButtonLook& look() const { return look_; }
  bool hovering() const { return hovering_; }
  bool active() const { return (hovering_ || look_.expanded) && !look_.disabled; }
  ui::HoverTracker* hoverTracker() const { return tracker_; }
  QColor foreground() const;
  double pillOpacity() const { return look_.disabled ? 0.45 : 1.0; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  AIToolButtonLook look_;
  bool measuring_;
  ui::HoverTracker* tracker_ = nullptr;
  bool hovering_ = false;
};

class AIToolRow : public QWidget {
  Q_OBJECT
 public:
  struct Actions {
    std::function<void()> pickReferences;
    std::function<void(AIParamKind)> toggle;
    std::function<void()> clearTemplate;
  };
  explicit AIToolRow(Actions actions, QWidget* parent = nullptr);

  void setLook(AIToolRowLook look);
  const AIToolRowLook& look() const { return look_; }
  const std::vector<AIToolButton*>& buttons() const { return buttons_; }
  AIToolButton* button(std::optional<AIParamKind> kind) const;
  AITemplateChip* chip() const { return chip_; }
  QRectF dividerRect() const { return divider_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void place();

  Actions actions_;
  AIToolRowLook look_;
  std::vector<AIToolButton*> buttons_;
  AITemplateChip* chip_ = nullptr;
  QRectF divider_;
};

}  // namespace kelvane
