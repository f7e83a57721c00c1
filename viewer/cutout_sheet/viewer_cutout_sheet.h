// The background removal sheet of a viewer window: a fixed 1000 x 640 sheet that runs the cut-out
// page's flow on the file the viewer shows (started once per presentation), with the page's drop
// entry, processing card, editor and dock, toast and save card, and a close button in its
// top-right corner. It takes drops of local files as the page does. Closing it while the subject
// is being cut out goes at once; the late result goes with the sheet's model.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>

#include "cutout_model.h"
#include "page_host.h"
#include "theme.h"

class QAbstractButton;

namespace kelvane {

class ViewerCutoutSheet : public QDialog {
 public:
  static constexpr int kWidth = 1000;
  static constexpr int kHeight = 640;

  // `sourcePath` is the viewed document's file (none without a document); `onClose` clears the
  // viewer's tool.
  ViewerCutoutSheet(std::optional<QString> sourcePath, std::function<void()> onClose, QWidget* parent,
                    cutout::CutoutModel::Services services = cutout::CutoutModel::Services::live(),
                    ui::ThemeWatcher* theme = &ui::ThemeWatcher::shared());
  ~ViewerCutoutSheet() override;

  cutout::CutoutModel& model() const { return page_->model(); }
  cutout::CutoutPageHost& page() const { return *page_; }
  QAbstractButton* closeButton() const { return close_; }
  // Whether this presentation has started its request from the viewed file.
  bool seeded() const { return seeded_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void seed();

  std::optional<QString> sourcePath_;
  std::function<void()> onClose_;
  ui::ThemeWatcher* theme_;
  bool seeded_ = false;
  QWidget* stage_;
  QAbstractButton* close_;
  std::unique_ptr<cutout::CutoutPageHost> page_;
};

}  // namespace kelvane
