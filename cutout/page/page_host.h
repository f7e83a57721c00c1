// What every host of a background removal page shares (the main window's page and the viewer's
// sheet): it owns the page model and, inside the host widget, shows the drop entry, the
// processing card or the edited result with its dock by the model's stage, floats the toast (which
// lets clicks through) and the save card (above everything) over the host, and takes drags and
// drops of local files on the whole host. The host decides the margins and what lies between the
// stage and the toast.
#pragma once

#include <QMargins>
#include <QObject>
#include <QPointer>

#include <memory>

#include "cutout_model.h"
#include "theme.h"

class QWidget;

namespace kelvane::cutout {

class CutoutActionDock;
class CutoutDropView;
class CutoutEditorLayout;
class CutoutEmptyToast;
class CutoutProcessingView;
class CutoutSaveDialog;

class CutoutPageHost : public QObject {
 public:
  struct Metrics {
    // Around the editor row of a result.
    QMargins resultMargins;
    // Between the canvas and the side panel.
    int editorSpacing = 20;
    // From the toast's capsule to the host's bottom edge.
    int toastBottom = 40;
  };

  // `content` (a child of `host` with a vertical box layout) receives the stage's view. The host
  // must call nothing of this object after it has started to go away; destroy this object first.
  CutoutPageHost(ui::ThemeWatcher* theme, CutoutModel::Services services, QWidget* host, QWidget* content,
                 Metrics metrics);
  ~CutoutPageHost() override;

  CutoutModel& model() const { return *model_; }
  CutoutDropView* dropView() const { return drop_; }
  CutoutProcessingView* processingView() const { return processing_; }
  CutoutEditorLayout* editorLayout() const { return editorLayout_; }
  CutoutActionDock* dock() const { return dock_; }
  CutoutEmptyToast* toastView() const { return toast_; }
  CutoutSaveDialog* saveDialog() const { return saveDialog_; }
  QWidget* toastLayer() const { return toastLayer_; }

  // Keeps `widget` above the stage and below the toast (the sheet's close button).
  void keepAboveStage(QWidget* widget);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showStage();
  void showToast();
  void showSaveLayer();
  void placeLayers();
  void raiseLayers();

  ui::ThemeWatcher* theme_;
  std::unique_ptr<CutoutModel> model_;
  QWidget* host_;
  QWidget* content_;
  Metrics metrics_;
  QPointer<QWidget> aboveStage_;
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
