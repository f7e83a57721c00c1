// The preparation window: a small titled tool window beside the translate overlay that says which
// languages must be downloaded, hosts the prepare driver (the service's download sheet hangs from
// it as a window-modal dialog), grows away from the overlay while the sheet needs more room and
// returns to its first frame when the sheet goes. Once the download has started it says so, with
// a progress bar. The controller owns one for its whole life, opens it for the bar's Download and
// closes it when the preparation ends; Escape in it closes the overlay, and the close button
// stops the preparation and tells the owner. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QScreen>
#include <QSet>
#include <QWidget>
#include <QWindow>

#include <functional>
#include <optional>

#include "prepare_driver.h"
#include "theme.h"
#include "translate_controller.h"
#include "translate_prep.h"

namespace kelvane {

class TranslatePrepWindowState : public QObject {
  Q_OBJECT
 public:
  const std::optional<TranslatePrepareRequest>& request() const { return request_; }
  void setRequest(std::optional<TranslatePrepareRequest> request);
  const QString& languages() const { return languages_; }
  void setLanguages(const QString& languages);
  bool downloading() const { return downloading_; }
  void setDownloading(bool downloading);

 signals:
  void requestChanged();
  void changed();

 private:
  std::optional<TranslatePrepareRequest> request_;
  QString languages_;
  bool downloading_ = false;
};

// The window's frame for a sheet of `sheet` size (y-up screen coordinates): the base frame when it
// has room for the sheet with 16 points beside it and under the title bar (`chrome` high), else
// grown away from the overlay on `side` and held inside `visible`.
QRectF prepWindowFrameForSheet(const QRectF& base, QSizeF sheet, double chrome, TranslatePrepPlacement::Side side,
                               const QRectF& visible);

// The window's content: the glyph, the title and the body (the downloading ones with a progress
// bar once the download has started), over the driver.
class TranslatePrepWindowView : public QWidget {
  Q_OBJECT
 public:
  TranslatePrepWindowView(TranslatePrepWindowState* state, ui::ColorScheme scheme, QWidget* parent = nullptr);
  QString title() const;
  QString body() const;
  QWidget* progress() const { return progress_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  TranslatePrepWindowState* state_;
  ui::ColorScheme scheme_;
  class QLabel* title_;
  class QLabel* body_;
  QWidget* progress_;
};

class TranslatePrepPanel : public QWidget {
  Q_OBJECT
 public:
  explicit TranslatePrepPanel(QWidget* parent);
  std::function<void()> onEscape;
  std::function<void()> onClosed;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
};

class TranslatePrepWindowController : public QObject {
  Q_OBJECT
 public:
  explicit TranslatePrepWindowController(TranslatePrepareServices services = TranslatePrepareServices::live(),
                                         std::optional<ui::ColorScheme> scheme = std::nullopt,
                                         QObject* parent = nullptr);
  ~TranslatePrepWindowController() override;

  std::function<void(const TranslatePrepareEvent&)> onEvent;
  std::function<void()> onUserClosed;
  std::function<void()> onEscape;

  // Shows the window beside `anchor` (global, y downward) for the request, or, when it is open,
  // points it at the new request where it stands.
  void open(const TranslatePrepareRequest& request, const QString& languages, QScreen* screen, QWidget* parent,
            const QRect& anchor);
  // Closes the window from the program: the request is cleared and a sheet still attached ends;
  // onUserClosed is not run.
  void close();
  // The window's frame joined with its sheets' frames; none while closed.
  std::optional<QRect> frameIncludingSheets() const;
  // Whether a window is the preparation window, one of its sheets, or hangs from either.
  bool ownsWindow(const QWindow* window) const;
  // The driver's events (those of another request than the window's are dropped).
  void handle(const TranslatePrepareRequest& request, const TranslatePrepareEvent& event);
  // The window's state turns to downloading.
  void showDownloading() { state_.setDownloading(true); }
  void makeKey();

  TranslatePrepPanel* panel() const { return panel_; }
  TranslatePrepWindowState& state() { return state_; }
  TranslatePrepareDriver* driver() const { return driver_; }
  QRect baseFrame() const { return baseFrame_; }
  TranslatePrepPlacement::Side side() const { return side_; }

 private:
  void userClosed();
  void fitToSheet(QSizeF sheet);
  void setFrame(const QRect& frame);

  TranslatePrepareServices services_;
  std::optional<ui::ColorScheme> scheme_;
  QPointer<TranslatePrepPanel> panel_;
  QPointer<QWidget> parentPanel_;
  QPointer<TranslatePrepareDriver> driver_;
  TranslatePrepWindowState state_;
  QRect baseFrame_;
  bool baseFromWindow_ = false;
  TranslatePrepPlacement::Side side_ = TranslatePrepPlacement::Side::right;
  QRect visible_;
  bool closingProgrammatically_ = false;
  QSet<const QWindow*> knownSheets_;
};

}  // namespace kelvane
