// The capture overlay over one display: a frameless window above panels and docks with exactly the
// display's geometry, showing the frozen image 1:1 in device pixels, the scrim with its spotlight,
// the selection border, handles and size label, the outline of a window under the pointer, and
// while framing the mode bar, the hint and the display label. Pointer events go to the selection
// interaction, keys to the overlay's shortcuts. It holds its model weakly.
#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "clock.h"
#include "overlay_keys.h"
#include "overlay_model.h"
#include "screenshot_controller.h"
#include "selection_interaction.h"

namespace kelvane {

class KVOverlayWindow : public QWidget {
  Q_OBJECT

 public:
  // `frame` is the display's rectangle on the desktop.
  KVOverlayWindow(KVOverlayModel* model, QRect frame, QWidget* parent = nullptr);

  // Puts the hidden window over another capture: its model, the display's rectangle and picture,
  // as a new window would have them. What the last capture left (its model, picture, the children
  // and key hooks the factories added, a press under way) goes first.
  void attach(KVOverlayModel* model, QRect frame);
  // Lets the capture go: the model, the picture (and the memory it holds), the children and the
  // key hooks. The children are deleted once the event loop runs again, as this may run inside
  // one of their own handlers.
  void detach();
  // False once its capture went on to scroll: the scrolling capture shapes the window and lets
  // input through it, so such a window is not used again.
  bool reusable() const { return reusable_; }

  // Replaces the frozen image (a window re-captured whole).
  void setBackground(const QImage& image);
  // Takes the keyboard with a grab, retried briefly; logged when it cannot be had.
  void takeKeys();
  OverlayKeyHost& keyHost() { return keyHost_; }
  // True once the first frame is painted.
  bool painted() const { return painted_; }

  // A segment of the mode bar: which value it sets and where it sits.
  struct Segment {
    std::optional<KVCaptureMode> mode;
    std::optional<KVOverlayModel::Purpose> purpose;
    QString symbol;
    QString title;
    QColor accent;
    bool selected = false;
    // Shown dimmed; a click only tells why.
    bool disabled = false;
    QRectF rect;
  };
  std::vector<Segment> modeBarSegments() const;
  QRectF displayLabelRect() const;
  // The hint at the bottom while framing.
  QString hintText() const;

  // Gives each new overlay its colour picker, which the overlay then owns; set by the colour
  // picker at launch, none until then.
  static inline std::function<void(KVOverlayModel&, KVOverlayWindow&)> colorPickHostFactory;
  // Gives each new overlay its annotation canvas, a child widget over the whole overlay; set by
  // the canvas at launch, none until then.
  static inline std::function<void(KVOverlayModel&, KVOverlayWindow&)> annotationCanvasFactory;
  // Gives each new overlay its annotation toolbar, above the canvas; set by the toolbar at launch.
  static inline std::function<void(KVOverlayModel&, KVOverlayWindow&)> annotationToolbarFactory;

  static inline const QColor kScrim = QColor::fromRgbF(8 / 255.0, 12 / 255.0, 20 / 255.0, 0.68);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void paintScrim(QPainter& painter, const std::optional<QRectF>& hole) const;
  void paintBeautifyPreview(QPainter& painter, const QRectF& selection) const;
  void paintChrome(QPainter& painter) const;
  void paintWindowHighlight(QPainter& painter, const KVCapturedWindow& window) const;
  void paintFraming(QPainter& painter) const;
  void paintNotice(QPainter& painter) const;
  void updateCursor();

  QPointer<KVOverlayModel> model_;
  // The frozen image, and the view of its pixels at the display's ratio that is drawn.
  QImage backgroundPixels_;
  QImage background_;
  SelectionInteraction interaction_;
  OverlayKeyHost keyHost_;
  bool pressOnBar_ = false;
  bool painted_ = false;
  bool reusable_ = true;
  QColor brand_;
};

// Hidden overlay windows kept between captures, so that the next capture over the same display
// paints into a window and a backing store that exist already: a fresh window over a 4K display
// costs a page fault for each page of its 33 MB store and the server's mapping of it. A window is
// kept for kIdle after its capture ends, then deleted, so that neither the memory nor the last
// frozen picture in it stays for good. Main thread only; it must outlive the surfaces using it.
class KVOverlayWindowPool {
 public:
  static constexpr std::chrono::milliseconds kIdle{30000};

  explicit KVOverlayWindowPool(Scheduler& scheduler) : scheduler_(scheduler) {}
  ~KVOverlayWindowPool();
  KVOverlayWindowPool(const KVOverlayWindowPool&) = delete;
  KVOverlayWindowPool& operator=(const KVOverlayWindowPool&) = delete;

  // A window over `frame` for `model`: a kept one on the capture's display with the same size
  // (moved to `frame`), else a new one.
  KVOverlayWindow* take(KVOverlayModel& model, QRect frame);
  // A window whose capture ended: hidden, let go of its capture and kept when it can be used
  // again, else deleted.
  void giveBack(KVOverlayWindow* window);
  // Deletes every kept window now.
  void releaseAll();
  std::size_t keptCount() const { return kept_.size(); }

  // The program's pool, over the system's scheduler; its windows go when the program quits.
  static KVOverlayWindowPool& shared();

 private:
  struct Kept {
    QPointer<KVOverlayWindow> window;
    Scheduler::TaskId release = 0;
  };
  void release(const KVOverlayWindow* window);

  Scheduler& scheduler_;
  std::vector<Kept> kept_;
};

// The overlay window driven by the screenshot controller.
class KVOverlayWindowSurface : public KVOverlaySurface {
 public:
  // With a pool the window comes from it and goes back to it.
  KVOverlayWindowSurface(KVOverlayModel& model, QRect frame, KVOverlayWindowPool* pool = nullptr);
  ~KVOverlayWindowSurface() override;
  QRect frame() const override;
  void present() override;
  void takeKeys() override;
  void setBackground(const QImage& image) override;
  void dismiss() override;
  KVOverlayWindow* window() const { return window_; }

 private:
  QPointer<KVOverlayWindow> window_;
  KVOverlayWindowPool* pool_ = nullptr;
};

}  // namespace kelvane
