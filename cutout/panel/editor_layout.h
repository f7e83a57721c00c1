// The cut-out editor as the page shows it: the canvas, and beside it the side panel in a
// vertical scroll area 328 points wide without scroll bars. The model must outlive the layout.
#pragma once

#include <QWidget>

class QScrollArea;

namespace kelvane::cutout {

class CutoutEditorCanvas;
class CutoutEditorModel;
class CutoutEditorPanel;

class CutoutEditorLayout : public QWidget {
 public:
  static constexpr int kPanelWidth = 328;

  explicit CutoutEditorLayout(CutoutEditorModel& model, QWidget* parent = nullptr);
  CutoutEditorCanvas* canvas() const { return canvas_; }
  CutoutEditorPanel* panel() const { return panel_; }
  QScrollArea* panelScrollArea() const { return scroll_; }

 private:
  CutoutEditorCanvas* canvas_;
  CutoutEditorPanel* panel_;
  QScrollArea* scroll_;
};

}  // namespace kelvane::cutout
