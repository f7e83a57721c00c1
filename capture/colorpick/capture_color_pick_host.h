// Colour picking inside a capture: while the overlay's model has colour picking on, the loupe of
// the screen colour picker is shown over the overlay, fed by the frozen picture of the capture. A
// pick copies the colour and returns to annotating 0.6 s later; Esc returns at once. The host
// follows the model's flag and never turns it on itself; the annotation toolbar stays usable
// under the loupe. One host per overlay, owned by it.
#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <memory>

#include "color_loupe_content.h"
#include "overlay_model.h"

namespace kelvane {

class Scheduler;

class ScreenshotColorPickHost : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kCloseDelay{600};
  // Clicks this close to the toolbar reach it.
  static constexpr double kToolbarMargin = 4;
  static constexpr int kHintBottomGap = 24;

  // `container` is the overlay widget the picker is shown in.
  ScreenshotColorPickHost(KVOverlayModel* model, QWidget* container, Scheduler* scheduler, QObject* parent = nullptr);
  ~ScreenshotColorPickHost() override;

  // A key while colour picking is on (a Qt::Key); true when the host took it.
  bool handleKey(int key);

  ColorLoupeContentView* content() const { return content_; }
  // A sampler is being built.
  bool building() const { return watcher_ != nullptr; }
  int generation() const { return generation_; }

 private:
  void follow(bool picking);
  void start();
  void stop();
  void present(std::shared_ptr<const KVColorSampler> sampler);
  QRectF toolbarArea() const;

  QPointer<KVOverlayModel> model_;
  QPointer<QWidget> container_;
  Scheduler* scheduler_;
  QPointer<ColorLoupeContentView> content_;
  QFutureWatcher<std::shared_ptr<const KVColorSampler>>* watcher_ = nullptr;
  bool following_ = false;
  int generation_ = 0;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kelvane
