// One viewer window: it creates the window's ViewerState, builds a frameless window sized to the
// first picture and centred on its screen, hosts the root view in it, answers the state's requests
// (resize to the next picture, title, stay on top, where the picture is on screen) and hears the
// window's keys while it is the active window. open() is the program's entry point.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

#include "image_viewer_view.h"
#include "viewer_state.h"
#include "window_layout.h"

class QScreen;

namespace kelvane {

class ImageViewerWindowController : public QObject {
  Q_OBJECT
 public:
  // The window is built, not shown.
  ImageViewerWindowController(const QList<QUrl>& entries, int index, KVViewerContext context,
                              std::function<void(const QList<QUrl>&)> onCompressFolder,
                              std::function<void(ImageViewerWindowController*)> onClose,
                              ViewerServices services = ViewerServices::live(),
                              ViewerHostedViews hosted = ViewerHostedViews::standard());
  ~ImageViewerWindowController() override;

  // Opens a viewer window on the viewable ones of `urls` (one file opens its folder at that file):
  // shown, laid out on its screen, raised and focused. The window lives until it is closed (or the
  // program quits). None when nothing in `urls` can be viewed.
  static ImageViewerWindowController* open(const QList<QUrl>& urls,
                                           std::function<void(const QList<QUrl>&)> onCompressFolder = {});
  // The windows open() made that are still open.
  static QList<ImageViewerWindowController*> openWindows();

  // Shows the window, lays it out on its screen's available area, raises and activates it.
  void present();

  QWidget* window() const { return window_.get(); }
  ViewerState* state() const { return state_; }
  ImageViewerView* rootView() const { return root_; }
  // The layout last applied.
  const ViewerWindowLayout& layout() const { return layout_; }

  // Moves the window to `layout` around its current centre, within its screen's available area; a
  // change of half a pixel or less leaves it alone.
  void applyLayout(const ViewerWindowLayout& layout);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QScreen* screen() const;
  QSizeF visibleSize() const;
  void setPinned(bool pinned);

  std::unique_ptr<QWidget> window_;
  ViewerState* state_;
  ImageViewerView* root_;
  ViewerWindowLayout layout_;
  std::function<void(ImageViewerWindowController*)> onClose_;
};

}  // namespace kelvane
