/*
 * Builds a frameless viewer window and runs it from creation to deletion. The state calls back
 * through hooks that resize, retitle or pin the window, while one event filter, installed on both
 * the window and the application, takes in close events and keys. open() makes the sequence,
 * creates a controller, lists it in the registry and presents it. Closing the window runs a
 * callback that takes the controller off the list and defers its deletion; quitting deletes the
 * remaining ones at once.
 */
#include "image_viewer_window_controller.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

#include "floating_panel.h"
#include "viewer_compression.h"

namespace kelvane {

namespace {

// Non-owning list of the controllers open() made; one built directly does not enter it. Both the
// close callback and the destructor remove the entry, and the second removal simply finds nothing.
QList<ImageViewerWindowController*>& registry() {
  static QList<ImageViewerWindowController*> controllers;
  return controllers;
}

}  // namespace

ImageViewerWindowController::ImageViewerWindowController(const QList<QUrl>& entries, int index, KVViewerContext context,
                                                         std::function<void(const QList<QUrl>&)> onCompressFolder,
                                                         std::function<void(ImageViewerWindowController*)> onClose,
                                                         ViewerServices services, ViewerHostedViews hosted)
    : onClose_(std::move(onClose)) {
  state_ = new ViewerState(KVViewerSequence{entries, index, context}, std::move(services), this);
  const bool inRange = index >= 0 && index < entries.size();
  // window_ is still null here, so visibleSize() measures the primary screen. An index outside the
  // entries passes no file to the layout and gives the fallback title below.
  layout_ = ViewerWindowLayout::forFile(inRange ? std::optional(entries.at(index)) : std::nullopt, visibleSize());

  // Parentless, so the unique_ptr alone owns it. Closing merely hides it; it is destroyed with the
  // controller, before the state, which as a child object goes later in the base destructor.
  window_ = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
  window_->setWindowTitle(inRange ? entries.at(index).fileName() : QStringLiteral("Kelvane"));
  window_->setMinimumSize(layout_.minSize);
  window_->setMaximumSize(layout_.maxSize);
  window_->resize(layout_.contentSize);
  // Rounded translucent corners need a compositor; without one the window stays an opaque square
  // rather than showing black corners.
  const bool rounded = floating_panel::compositorActive();
  // Has to be set before the native window exists, thus before present() shows it.
  if (rounded) window_->setAttribute(Qt::WA_TranslucentBackground);
  auto* box = new QVBoxLayout(window_.get());
  box->setContentsMargins(0, 0, 0, 0);
  root_ = new ImageViewerView(
      state_, [](bool) {}, std::move(hosted), window_.get());
  root_->setRoundedCorners(rounded);
  box->addWidget(root_);
  window_->installEventFilter(this);

  QPointer<ImageViewerWindowController> self(this);
  state_->onSetPinned = [self](bool pinned) {
    if (self) self->setPinned(pinned);
  };
  state_->onTitleChange = [self](const QString& title) {
    if (self) self->window_->setWindowTitle(title);
  };
  // A load can size the window twice: first from the URL, then in onDocumentLoaded from the
  // document's own dimensions.
  state_->onCurrentURLWillLoad = [self](const QUrl& url) {
    if (self) self->applyLayout(ViewerWindowLayout::forFile(url, self->visibleSize()));
  };
  state_->onDocumentLoaded = [self](const ViewerDocument& doc) {
    if (!self) return;
    // Upright dimensions win where they are set: 4000 by 3000 pixels with an upright size of 3000
    // by 4000 gives a portrait shape. Each side falls back on its own when it is zero or less.
    const int w = doc.uprightWidth > 0 ? doc.uprightWidth : doc.pixelWidth;
    const int h = doc.uprightHeight > 0 ? doc.uprightHeight : doc.pixelHeight;
    self->applyLayout(ViewerWindowLayout::compute(QSizeF(w, h), self->visibleSize()));
  };
  state_->onCompressFolder = std::move(onCompressFolder);
  state_->onImageScreenRect = [self]() -> std::optional<std::pair<QRect, QScreen*>> {
    if (!self) return std::nullopt;
    QScreen* screen = self->screen();
    if (!screen) return std::nullopt;
    const QWidget* content = self->root_;
    return std::pair{QRect(content->mapToGlobal(QPoint(0, 0)), content->size()), screen};
  };
  // Key presses anywhere in the program reach the filter; it acts only for this window.
  qApp->installEventFilter(this);
}

ImageViewerWindowController::~ImageViewerWindowController() {
  registry().removeAll(this);
  // qApp is null once the application object is gone.
  if (qApp) qApp->removeEventFilter(this);
  if (window_) window_->removeEventFilter(this);
}

QScreen* ImageViewerWindowController::screen() const {
  QScreen* screen = window_ ? window_->screen() : nullptr;
  return screen ? screen : QGuiApplication::primaryScreen();
}

QSizeF ImageViewerWindowController::visibleSize() const {
  QScreen* s = screen();
  return s ? QSizeF(s->availableGeometry().size()) : QSizeF(1440, 900);
}

void ImageViewerWindowController::present() {
  window_->show();
  // The window manager may place a new window anywhere: centre it on its screen's available area.
  if (QScreen* s = screen()) {
    QRect frame(QPoint(), layout_.contentSize);
    frame.moveCenter(s->availableGeometry().center());
    window_->setGeometry(clampFrameInto(frame, s->availableGeometry()));
  }
  window_->raise();
  window_->activateWindow();
}

void ImageViewerWindowController::applyLayout(const ViewerWindowLayout& layout) {
  layout_ = layout;
  // The limits go first: setGeometry() is held to the current minimum and maximum, so those of the
  // last picture could cut the new size short.
  window_->setMinimumSize(layout.minSize);
  window_->setMaximumSize(layout.maxSize);
  QRect frame(QPoint(), layout.contentSize);
  frame.moveCenter(window_->geometry().center());
  if (QScreen* s = screen()) frame = clampFrameInto(frame, s->availableGeometry());
  const QRect current = window_->geometry();
  if (std::abs(frame.width() - current.width()) > 0 || std::abs(frame.height() - current.height()) > 0 ||
      std::abs(frame.x() - current.x()) > 0 || std::abs(frame.y() - current.y()) > 0)
    window_->setGeometry(frame);
}

void ImageViewerWindowController::setPinned(bool pinned) {
  // Changing the flag on the existing QWindow keeps the window on screen, whereas
  // QWidget::setWindowFlag() hides a visible one. Without a handle nothing has been shown yet, so
  // the widget's flag is enough.
  QWindow* handle = window_->windowHandle();
  if (handle)
    handle->setFlag(Qt::WindowStaysOnTopHint, pinned);
  else
    window_->setWindowFlag(Qt::WindowStaysOnTopHint, pinned);
}

bool ImageViewerWindowController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_.get() && event->type() == QEvent::Close) {
    if (onClose_) {
      // The Close event passes here twice, through the application filter and through the window's
      // own, so the callback is moved out before it runs and fires once.
      auto onClose = std::move(onClose_);
      onClose_ = nullptr;
      onClose(this);
    }
    return false;
  }
  // The viewer's own Ctrl+0 comes before the program's window command on the same keys: the
  // accepted override turns the key into a plain press, which handleKey answers below.
  if (event->type() == QEvent::ShortcutOverride && window_ && window_->isActiveWindow()) {
    // The application filter also sees keys sent to the QWindow itself; the cast leaves those out,
    // and the window() test leaves out widgets of other windows.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && widget->window() == window_.get() && root_->claimsShortcut(*static_cast<QKeyEvent*>(event))) {
      event->accept();
      return true;
    }
  }
  if (event->type() == QEvent::KeyPress && window_ && window_->isActiveWindow()) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && widget->window() == window_.get() && root_->handleKey(*static_cast<QKeyEvent*>(event))) return true;
  }
  return QObject::eventFilter(watched, event);
}

QList<ImageViewerWindowController*> ImageViewerWindowController::openWindows() { return registry(); }

ImageViewerWindowController* ImageViewerWindowController::open(
    const QList<QUrl>& urls, std::function<void(const QList<QUrl>&)> onCompressFolder) {
  const std::optional<KVViewerSequence> sequence = KVViewerSequence::make(KVViewerSequence::viewableURLs(urls));
  if (!sequence) return nullptr;
  // Comparison copies left by an earlier run (one program runs per user, and no window of this
  // one has made any yet).
  static const bool cleared = [] {
    clearViewerTempFolder();
    return true;
  }();
  (void)cleared;
  auto* controller =
      new ImageViewerWindowController(sequence->entries, sequence->index, sequence->context,
                                      std::move(onCompressFolder), [](ImageViewerWindowController* closed) {
                                        registry().removeAll(closed);
                                        // Deferred, because this runs inside the controller's own
                                        // eventFilter().
                                        closed->deleteLater();
                                      });
  registry().append(controller);
  // Windows still open when the program quits go before the application object does.
  static const bool cleanup = [] {
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
      // Deletes from a copy, since each destructor edits the registry and would change the list
      // while it is being walked.
      const QList<ImageViewerWindowController*> open = registry();
      registry().clear();
      qDeleteAll(open);
    });
    return true;
  }();
  (void)cleanup;
  controller->present();
  return controller;
}

}  // namespace kelvane
