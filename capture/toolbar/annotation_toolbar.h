// The annotation toolbar: one floating row of buttons next to the selection while a capture
// overlay annotates. It picks the tool, opens the watermark, beautify and QR panels, starts colour
// picking, undoes and redoes, and fires the capture actions. It keeps no state of its own: every
// button reads and writes the overlay's model. Its secondary bar (style, watermark, beautify or QR
// results) and the scroll guard bubble are siblings in the overlay, placed from the toolbar's
// frame, so that they may stand outside it.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <map>
#include <optional>
#include <vector>

#include "anno_model.h"
#include "capture_types.h"
#include "clock.h"
#include "theme.h"

namespace kelvane {
class KVOverlayModel;
class KVOverlayWindow;
}  // namespace kelvane

namespace kelvane::toolbar {

class ToolIconButton;
class TranslateGlyphButton;
class ScrollGuardBubble;

// Which secondary bar shows, first match wins: none while the scroll guard shows and the bar
// would go above, then the QR results, beautify, watermark, and the style bar of the active kind.
enum class SecondaryBarChoice { none, qr, beautify, watermark, style };
SecondaryBarChoice secondaryBarChoice(const KVOverlayModel& model, bool secondaryBarAbove);

// The anchor name of the showing secondary bar: "qr", "beautify", "watermark", else the tool's
// name, "text" without a tool (a text being edited shows the text style bar).
QString activeBarKey(const KVOverlayModel& model);

// The left edge of a secondary bar `width` wide, relative to the toolbar's left edge, centred on
// `anchorX` and kept 8 from both screen edges; `toolbarLeft` is the toolbar's left edge on the
// screen. A screen width of 0 or less keeps it centred.
double secondaryBarLeft(double anchorX, double width, double screenWidth, double toolbarLeft);

// A button's tip: "label · <tip text of key> · shortcut".
QString toolbarTipText(const QString& label, const QString& key, const QString& shortcut);
QString toolLabel(KVAnnoTool tool);
QString toolShortcut(KVAnnoTool tool);

class AnnotationToolbar : public QWidget {
  Q_OBJECT
 public:
  struct Placement {
    bool secondaryBarAbove = false;
    bool colorPanelBelow = false;
    double screenWidth = 0;
  };

  // The toolbar and its floating bars are children of `overlay`.
  AnnotationToolbar(KVOverlayModel& model, Placement placement, ui::ColorScheme scheme, QWidget* overlay,
                    std::vector<KVAnnoTool> drawTools = allTools(), Scheduler* scheduler = nullptr);
  ~AnnotationToolbar() override;

  static std::vector<KVAnnoTool> allTools();

  void setPlacement(Placement placement);
  const Placement& placement() const { return placement_; }

  // Picking the current tool again deselects it.
  void selectTool(KVAnnoTool tool);
  // Commits pending edits, then reports the action.
  void fire(ScreenshotAction action);

  // By name: the tool names, "watermark", "beautify", "colorPick", "pin", "scroll", "ocr", "qr",
  // "undo", "redo", "cancel", "save", "done"; null when absent.
  QAbstractButton* button(const QString& name) const;
  TranslateGlyphButton* translateButton() const { return translate_; }
  // Whether the named button shows its dot.
  bool badgeShown(const QString& name) const;
  // The row's items from left to right, dividers included.
  QList<QWidget*> items() const;

  QWidget* secondaryBar() const { return secondary_; }
  SecondaryBarChoice secondaryChoice() const { return choice_; }
  ScrollGuardBubble* scrollGuard() const;

  // Moves the bar so that its centre lands on `center` (overlay points) and reports its frame.
  void placeCentredAt(QPointF center);
  // Lays the floating bars out again from the current frame.
  void relayoutFloating();

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void build(const std::vector<KVAnnoTool>& drawTools);
  ToolIconButton* addButton(const QString& name, const QString& symbol, std::optional<QString> glyph,
                            const QString& tip, std::function<void()> action);
  void addDivider();
  void refresh();
  void updateSecondaryBar();
  void updateScrollGuard();
  void reportFrame();

  QPointer<KVOverlayModel> model_;
  Placement placement_;
  ui::ColorScheme scheme_;
  Scheduler* scheduler_;
  QPointer<QWidget> overlay_;
  std::map<QString, QAbstractButton*> buttons_;
  QList<QWidget*> items_;
  TranslateGlyphButton* translate_ = nullptr;
  QPointer<QWidget> secondary_;
  SecondaryBarChoice choice_ = SecondaryBarChoice::none;
  std::optional<KVStyleKind> styleKind_;
  QPointer<ScrollGuardBubble> guard_;
};

// Keeps an annotation toolbar under or over the selection of one overlay while it annotates with
// a selection, and drops it otherwise.
class AnnotationToolbarHost : public QObject {
  Q_OBJECT
 public:
  AnnotationToolbarHost(KVOverlayModel& model, QWidget& overlay);
  AnnotationToolbar* toolbar() const { return toolbar_; }

  // Gives every new capture overlay its toolbar.
  static void install();

 private:
  void update();

  QPointer<KVOverlayModel> model_;
  QPointer<QWidget> overlay_;
  QPointer<AnnotationToolbar> toolbar_;
};

}  // namespace kelvane::toolbar
