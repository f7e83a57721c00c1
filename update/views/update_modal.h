// The update modal: a 480-wide card over the drifting background whose content follows the
// updater's phase (the offer, the progress, a failure), and its host layer over the main window:
// a backdrop (light for a soft update, dark for a forced one) and the card, both coming and going
// on the shared spring while the updater's showUpdateModal is set. A forced update cannot be
// closed: no close button, and backdrop clicks do nothing.
#pragma once

#include <QPixmap>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

#include "theme.h"
#include "update_presentation.h"
#include "updater_service.h"

class QAbstractButton;

namespace kelvane {

class KVUpdateModal : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 480;
  static constexpr double kCornerRadius = 28;

  KVUpdateModal(KVUpdaterService& updater, ui::ThemeWatcher* theme = nullptr, QWidget* parent = nullptr);

  // The body on show (none in idle, checking and upToDate).
  QWidget* body() const { return body_; }
  QAbstractButton* closeButton() const;
  // The card inside the widget (the rest is room for its shadow).
  QRect cardRect() const;
  QSize sizeHint() const override;

 signals:
  // The card's size changed with its content.
  void resized();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct ContentKey {
    enum class Type { empty, soft, forced, progress, failure } type = Type::empty;
    KVUpdateManifest manifest;
    KVUpdateFailureKind failure;
    bool forced = false;
    bool operator==(const ContentKey&) const = default;
  };
  ContentKey contentKey() const;
  void follow();
  void place();
  int cardHeight() const;

  QPointer<KVUpdaterService> updater_;
  ui::ThemeWatcher* theme_;
  std::optional<ContentKey> shownKey_;
  QWidget* atmosphere_ = nullptr;
  QWidget* border_ = nullptr;
  QWidget* body_ = nullptr;
  QAbstractButton* close_ = nullptr;
};

// The layer the main window lays over its content; it covers its parent and follows its size.
class UpdateModalOverlay : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kSoftBackdropOpacity = 0.28;
  static constexpr double kForcedBackdropOpacity = 0.62;

  UpdateModalOverlay(KVUpdaterService& updater, ui::ThemeWatcher* theme, QWidget* parent);

  KVUpdateModal* modal() const { return modal_; }
  bool isPresented() const { return presented_; }
  bool isAnimating() const { return animation_.state() == QAbstractAnimation::Running; }
  double progress() const { return progress_; }
  // Whether the updater blocked closing when the overlay was built; backdrop clicks then do nothing.
  bool capturedForcedBlocking() const { return capturedForced_; }
  // Builds the overlay again from the updater's state (it is built each time it is presented).
  void rebuild();
  // The backdrop's colour now: dark and denser while a forced update blocks.
  QColor backdropColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void follow();
  void setPresented(bool presented);
  void placeModal();
  void finishAnimation();

  QPointer<KVUpdaterService> updater_;
  ui::ThemeWatcher* theme_;
  KVUpdateModal* modal_ = nullptr;
  bool presented_ = false;
  bool capturedForced_ = false;
  bool backdropPressed_ = false;
  double progress_ = 0.0;
  QPixmap snapshot_;
  QVariantAnimation animation_;
};

}  // namespace kelvane
