// The screen colour picker: every display is captured once as a still picture, each gets a panel
// showing that picture with a loupe following the pointer, and a click (or Return) copies the
// colour under the loupe as "#RRGGBB", flashes the outcome and closes every panel 0.6 s later
// (after a 0.14 s fade unless the desktop asks for less motion); Esc closes them at once. One
// session at a time, never beside a screenshot. Main thread only.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <vector>

#include "capture_service.h"
#include "color_loupe_content.h"

namespace kelvane {

class Scheduler;

// A frameless panel over one display, above everything, showing the display as it was captured.
class ColorLoupePanel : public QWidget {
 public:
  ColorLoupePanel(const QImage& picture, double scale, QRect frame);
  QPointer<ColorLoupeContentView> content;
  const QImage& picture() const { return picture_; }
  // Takes the keyboard with a grab (the panel bypasses the window manager), retried briefly.
  void takeKeys();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QImage picture_;
  double scale_;
};

// Everything the picker calls outside itself; tests replace parts.
struct ColorPickServices {
  std::function<bool()> preflight;
  std::function<void()> openPrivacySettings;
  std::function<std::vector<KVCapturedScreen>()> captureAll;
  // A short message on the main screen.
  std::function<void(const QString& text, double seconds)> toast;
  // A screenshot is under way (busy, overlays or its save dialog).
  std::function<bool()> screenshotBusy;
  std::function<QPoint()> cursorPosition;
  std::function<bool()> reduceMotion;
  Scheduler* scheduler = nullptr;

  static ColorPickServices live();
};

class ColorPickController {
 public:
  static constexpr double kToastSeconds = 6;
  static constexpr std::chrono::milliseconds kCloseDelay{600};
  static constexpr std::chrono::milliseconds kFade{140};

  explicit ColorPickController(ColorPickServices services);
  ~ColorPickController();
  // The program's picker, over the live services; made on first use.
  static ColorPickController& shared();
  ColorPickServices& services() { return services_; }

  struct Overlay {
    QPointer<ColorLoupePanel> panel;
    QPointer<ColorLoupeContentView> content;
  };

  // Starts a session unless one runs or a screenshot is under way.
  void start();
  void beginPick();
  void showLoupes(const std::vector<KVCapturedScreen>& screens);
  void handlePick(const KVColorSample& sample, ColorLoupeContentView* from);
  void teardown(bool animated);

  bool busy() const { return busy_; }
  bool picking() const { return picking_; }
  const std::vector<Overlay>& overlays() const { return overlays_; }

 private:
  ColorPickServices services_;
  std::vector<Overlay> overlays_;
  bool busy_ = false;
  bool picking_ = false;
  // Counts sessions, so that a late close belongs to the session that scheduled it.
  int session_ = 0;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Hooks the picker into the rest of the program: the screenshot controller refuses to start
// while it runs, and every capture overlay can pick colours. Call once at launch.
void installColorPicking();

}  // namespace kelvane
