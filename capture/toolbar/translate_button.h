// The toolbar's translate button: 译 in a small outlined box. While the local translation engine is
// new to the user it carries a red badge and a dark callout above it, until a click or a 3 s rest
// of the pointer stores that the user has seen it; otherwise it shows an ordinary hover tip.
#pragma once

#include <QAbstractButton>
#include <QPointer>

#include <chrono>
#include <functional>

#include "clock.h"
#include "preferences.h"
#include "theme.h"

namespace kelvane::toolbar {

class OverlayTip;

// The language the callout names: the saved target language when it is a known one, else the
// first preferred system language that is known, else English; as a name in the interface
// language.
QString freshBubbleLanguageName();

class TranslateGlyphButton : public QAbstractButton {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kDwell{3000};

  TranslateGlyphButton(QString tip, ui::ColorScheme scheme, bool isNew, std::function<void()> action,
                       QWidget* parent = nullptr, Scheduler& scheduler = Scheduler::system(),
                       Preferences preferences = Preferences::standard());
  ~TranslateGlyphButton() override;

  // The badge and callout show.
  bool announcing() const { return isNew_ && !dismissed_; }
  bool hovering() const { return hovering_; }
  OverlayTip* tip() const { return tip_; }
  QWidget* bubble() const { return bubble_; }
  QWidget* badge() const { return badge_; }

  QSize sizeHint() const override { return {30, 30}; }
  // Places the callout over the button again (after the toolbar moved).
  void placeBubble();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void hoverChanged(bool inside);
  void dismiss();

  ui::ColorScheme scheme_;
  bool isNew_;
  std::function<void()> action_;
  Scheduler& scheduler_;
  Preferences preferences_;
  bool hovering_ = false;
  bool dismissed_ = false;
  int hoverToken_ = 0;
  Scheduler::TaskId pending_ = 0;
  OverlayTip* tip_ = nullptr;
  QString tipText_;
  QPointer<QWidget> bubble_;
  QPointer<QWidget> badge_;
};

}  // namespace kelvane::toolbar
