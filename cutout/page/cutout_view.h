// The background removal page of the main window: the header, and under it the drop entry, the
// processing card or the edited result with its dock, by the stage of the page's own model; the
// toast and the save card float above. The whole page takes drops of local files.
#pragma once

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <memory>

#include "cutout_model.h"
#include "theme.h"

class QLabel;
class QGraphicsOpacityEffect;

namespace kelvane::cutout {

class CutoutActionDock;
class CutoutDropView;
class CutoutEditorLayout;
class CutoutEmptyToast;
class CutoutProcessingView;
class CutoutSaveDialog;

class CutoutView : public QWidget {
 public:
  explicit CutoutView(ui::ThemeWatcher* theme, CutoutModel::Services services = CutoutModel::Services::live(),
                      QWidget* parent = nullptr);
  ~CutoutView() override;

  CutoutModel& model() const { return *model_; }
  // What the content area shows now; the others are null.
  CutoutDropView* dropView() const { return drop_; }
  CutoutProcessingView* processingView() const { return processing_; }
  CutoutEditorLayout* editorLayout() const { return editorLayout_; }
  CutoutActionDock* dock() const { return dock_; }
  CutoutEmptyToast* toastView() const { return toast_; }
  CutoutSaveDialog* saveDialog() const { return saveDialog_; }
  QWidget* toastLayer() const { return toastLayer_; }

 protected:
  void dragEnterEvent(QDragEnterEvent*) override;
  void dragLeaveEvent(QDragLeaveEvent*) override;
  void dropEvent(QDropEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void showStage();
  void showToast();
  void showSaveLayer();
  void placeLayers();

  ui::ThemeWatcher* theme_;
  std::unique_ptr<CutoutModel> model_;
  QLabel* title_;
  QLabel* description_;
  QWidget* content_;
  CutoutDropView* drop_ = nullptr;
  CutoutProcessingView* processing_ = nullptr;
  QWidget* result_ = nullptr;
  CutoutEditorLayout* editorLayout_ = nullptr;
  CutoutActionDock* dock_ = nullptr;
  QWidget* toastLayer_;
  CutoutEmptyToast* toast_ = nullptr;
  CutoutSaveDialog* saveDialog_ = nullptr;
};

}  // namespace kelvane::cutout
