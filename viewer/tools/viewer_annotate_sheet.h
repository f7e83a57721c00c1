// The annotate sheet of a viewer window: the picture on the checkerboard, drawn on through the
// annotation canvas, and below it the toolbar with the seven tools, the five colours, the three
// stroke sizes, undo and redo, and cancel, copy, save and done. It owns its model for as long as
// it is shown; closing it in any way discards the drawing. GUI thread only.
#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QImage>

#include <array>
#include <functional>
#include <vector>

#include "anno_model.h"
#include "theme.h"

namespace kelvane {

class ViewerAnnotateCanvas;
class ViewerAnnotateModel;

namespace ui {
class KVPrimaryButton;
class KVSecondaryButton;
}  // namespace ui

class ViewerAnnotateToolbar : public QWidget {
  Q_OBJECT
 public:
  struct Actions {
    std::function<void()> onCancel, onCopy, onSave, onDone;
  };

  ViewerAnnotateToolbar(ViewerAnnotateModel* model, ui::ColorScheme scheme, std::vector<KVAnnoTool> tools,
                        Actions actions, QWidget* parent = nullptr);

  QAbstractButton* toolButton(KVAnnoTool tool) const;
  QAbstractButton* swatch(int index) const { return swatches_.at(index); }
  QAbstractButton* strokeDot(int index) const { return dots_.at(index); }
  QAbstractButton* undoButton() const { return undo_; }
  QAbstractButton* redoButton() const { return redo_; }
  ui::KVSecondaryButton* cancelButton() const { return cancel_; }
  ui::KVSecondaryButton* copyButton() const { return copy_; }
  ui::KVSecondaryButton* saveButton() const { return save_; }
  ui::KVPrimaryButton* doneButton() const { return done_; }
  // The opacity the swatch row is drawn at: dimmed while the mosaic tool is chosen.
  double swatchOpacity() const;
  int dividerCount() const { return dividers_; }
  const std::vector<KVAnnoTool>& tools() const { return tools_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();

  ViewerAnnotateModel* model_;
  ui::ColorScheme scheme_;
  std::vector<KVAnnoTool> tools_;
  std::vector<QAbstractButton*> toolButtons_;
  std::array<QAbstractButton*, 5> swatches_{};
  std::array<QAbstractButton*, 3> dots_{};
  QAbstractButton* undo_ = nullptr;
  QAbstractButton* redo_ = nullptr;
  ui::KVSecondaryButton* cancel_ = nullptr;
  ui::KVSecondaryButton* copy_ = nullptr;
  ui::KVSecondaryButton* save_ = nullptr;
  ui::KVPrimaryButton* done_ = nullptr;
  int dividers_ = 0;
};

class ViewerAnnotateSheet : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kWidth = 900;
  static constexpr int kHeight = 640;

  // A sheet over `base` (the viewer's upright picture); `onClose` clears the viewer's tool.
  ViewerAnnotateSheet(const QImage& base, std::function<void()> onClose, QWidget* parent = nullptr);
  ~ViewerAnnotateSheet() override;

  ViewerAnnotateModel* model() const { return model_; }
  ViewerAnnotateCanvas* canvas() const { return canvas_; }
  ViewerAnnotateToolbar* toolbar() const { return toolbar_; }

  // The tools the toolbar offers, in order (no highlight).
  static const std::vector<KVAnnoTool>& offeredTools();

 private:
  ViewerAnnotateModel* model_;
  ViewerAnnotateCanvas* canvas_;
  ViewerAnnotateToolbar* toolbar_;
};

}  // namespace kelvane
