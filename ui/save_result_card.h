// The card that reports a written file: which folder it went to, its name, what became of its size,
// a button that shows it in the file manager and a close button. It floats in the middle of the
// primary screen's available area without ever taking the focus, and leaves by itself 4.5 s after
// it was shown. Cards never replace each other: each new one lies on top, with its own timer.
// Without a compositor the card is cut out of its window by a shape and leaves without a fade.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "save_outcome.h"
#include "theme.h"

namespace kelvane {

class Scheduler;

// The card's view: a transparent 18-point margin for its shadow around a 460-point card.
class ScreenshotSaveResultView : public QWidget {
 public:
  static constexpr int kMargin = 18;
  static constexpr int kCardWidth = 460;

  ScreenshotSaveResultView(const QString& directoryName, const QString& fileName, const ScreenshotSaveOutcome& outcome,
                           QWidget* parent = nullptr);

  std::function<void()> onReveal;
  std::function<void()> onClose;

  // "Saved to <folder>".
  QString folderLine() const;
  QRectF cardRect() const;
  QRectF revealButtonRect() const;
  QRectF closeButtonRect() const;
  // The file name as it fits its room (cut in the middle), after the outcome text took its own.
  QString shownFileName() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  struct Layout;
  Layout layout() const;
  QString directoryName_;
  QString fileName_;
  ScreenshotSaveOutcome outcome_;
  enum class Button { none, reveal, close };
  Button pressed_ = Button::none;
  Button buttonAt(QPointF point) const;
};

class ScreenshotSaveResultController {
 public:
  static constexpr std::chrono::milliseconds kLifetime{4500};
  static constexpr int kFadeMs = 220;

  // Shows a file in the file manager (or opens its folder when none answers).
  using Reveal = std::function<void(const QString& path)>;

  // The program's controller: the system scheduler, the desktop's compositor, the session bus's
  // file manager. Made on first use, kept for the whole run.
  static ScreenshotSaveResultController& shared();

  explicit ScreenshotSaveResultController(Scheduler* scheduler = nullptr,
                                          std::optional<bool> compositing = std::nullopt, Reveal reveal = {});
  ~ScreenshotSaveResultController();

  // A new card on top of any others. GUI thread.
  void show(const QString& directoryName, const QString& fileName, const QString& path,
            const ScreenshotSaveOutcome& outcome);
  // Takes a card away; nothing when it is already leaving or gone.
  void dismiss(ScreenshotSaveResultView* panel);
  void revealInFileManager(const QString& path);

  // The cards on screen, oldest first; a leaving card is no longer among them.
  std::vector<ScreenshotSaveResultView*> panels() const;

 private:
  void finish(const QPointer<ScreenshotSaveResultView>& panel);
  Scheduler& scheduler() const;
  bool compositing() const;

  Scheduler* scheduler_;
  std::optional<bool> compositing_;
  Reveal reveal_;
  std::vector<QPointer<ScreenshotSaveResultView>> panels_;
  // Every card made and not yet deleted, leaving ones included, so none outlives the controller.
  std::vector<QPointer<ScreenshotSaveResultView>> owned_;
  // Timers and buttons hold it weakly: once the controller is gone they do nothing.
  std::shared_ptr<bool> alive_;
};

}  // namespace kelvane
