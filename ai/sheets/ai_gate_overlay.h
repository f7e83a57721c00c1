// The cover laid over the whole cloud image page while the service refuses the user before any
// request: not signed in, no phone number bound, a region it does not serve, or a suspension. A
// translucent tint over the page with a centred card: the mark, the gate's title and body (the
// region and suspension texts are the error catalogue's), and the one thing the user can do about
// it: sign in, bind a phone number (both through the view model's hooks, which the page installs),
// or open the support page on the maker's site; the region gate offers nothing. The overlay takes
// every click, wheel turn and key press that lands on it, so nothing reaches the page beneath. It
// follows its parent's size; the page shows it while a gate stands and can change its kind in place.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include "ai_image_view_model.h"

namespace kelvane {

class AIDialogButton;
class AILinkButton;

class AIGateOverlay : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kCardWidth = 440;
  AIGateOverlay(AIGateKind kind, AIImageViewModel& model, QWidget* parent = nullptr);

  AIGateKind kind() const { return kind_; }
  void setKind(AIGateKind kind);

  QString titleText() const;
  QString bodyText() const;
  QWidget* card() const { return card_; }
  AIDialogButton* actionButton() const { return button_; }
  AILinkButton* supportLink() const { return support_; }
  QLabel* fineView() const { return fine_; }

  // The texts of a gate: title, body and fine print (empty when it has none).
  struct Texts {
    QString title;
    QString body;
    QString fine;
  };
  static Texts textsFor(AIGateKind kind);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild();

  QPointer<AIImageViewModel> model_;
  AIGateKind kind_;
  QWidget* card_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* body_ = nullptr;
  AIDialogButton* button_ = nullptr;
  AILinkButton* support_ = nullptr;
  QLabel* fine_ = nullptr;
};

}  // namespace kelvane
