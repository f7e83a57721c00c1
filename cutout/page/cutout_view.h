// The background removal page of the main window: the header, and under it the drop entry, the
// processing card or the edited result with its dock, by the stage of the page's own model; the
// toast and the save card float above. The whole page takes drops of local files.
#pragma once

#include <QWidget>

#include <memory>

#include "page_host.h"

class QLabel;

namespace kelvane::cutout {

class CutoutView : public QWidget {
 public:
  explicit CutoutView(ui::ThemeWatcher* theme, CutoutModel::Services services = CutoutModel::Services::live(),
                      QWidget* parent = nullptr);
  ~CutoutView() override;

  CutoutModel& model() const { return host_->model(); }
  // What the content area shows now; the others are null.
  CutoutDropView* dropView() const { return host_->dropView(); }
  CutoutProcessingView* processingView() const { return host_->processingView(); }
  CutoutEditorLayout* editorLayout() const { return host_->editorLayout(); }
  CutoutActionDock* dock() const { return host_->dock(); }
  CutoutEmptyToast* toastView() const { return host_->toastView(); }
  CutoutSaveDialog* saveDialog() const { return host_->saveDialog(); }
  QWidget* toastLayer() const { return host_->toastLayer(); }
  QLabel* titleLabel() const { return title_; }
  QLabel* descriptionLabel() const { return description_; }

 private:
  ui::ThemeWatcher* theme_;
  QLabel* title_;
  QLabel* description_;
  QWidget* content_;
  std::unique_ptr<CutoutPageHost> host_;
};

}  // namespace kelvane::cutout
