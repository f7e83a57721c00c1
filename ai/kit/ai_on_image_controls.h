// The small controls drawn over pictures and running turns of the cloud image screens:
//   AIOnImageButton: a round 28-point button on the dark scrim with a white symbol and a tooltip.
//   AIOnImageMenu: the same button with "ellipsis" that opens a menu of the caller's items.
//   AIStopPill: the capsule that stops a running turn ("stop.fill" and the stop text).
// Each carries the kit's hover feedback (pointing hand, hover state) and runs its action on a click.
#pragma once

#include <QAbstractButton>
#include <QMenu>
#include <QPointer>

#include <functional>

namespace kelvane {

namespace ui {
class HoverTracker;
}

class AIOnImageButton : public QAbstractButton {
  Q_OBJECT
 public:
  // A 30 by 30 square with corners of 8, all of it the hit area.
  static constexpr int kSize = 30;
  static constexpr double kRadius = 8;
  struct Inputs {
    QString icon{};
    QString help{};
    std::function<void()> action{};
  };
  explicit AIOnImageButton(Inputs inputs, QWidget* parent = nullptr);

  const Inputs& inputs() const { return inputs_; }
  bool hovering() const;
  QSize sizeHint() const override { return QSize(kSize, kSize); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  Inputs inputs_;
  ui::HoverTracker* tracker_ = nullptr;
};

class AIOnImageMenu : public AIOnImageButton {
  Q_OBJECT
 public:
  // `items` fills the menu each time it opens.
  explicit AIOnImageMenu(std::function<void(QMenu&)> items, QWidget* parent = nullptr);
  // The menu open now (none once it closed).
  QMenu* openMenu() const { return menu_; }

 private:
  void open();
  std::function<void(QMenu&)> items_;
  QPointer<QMenu> menu_;
};

class AIStopPill : public QAbstractButton {
  Q_OBJECT
 public:
  explicit AIStopPill(std::function<void()> action, QWidget* parent = nullptr);
  bool hovering() const;
  // The width the pill's content needs: symbol, 5 points, the text, 10 points on each side.
  static int contentWidth();
  QSize sizeHint() const override { return QSize(contentWidth(), 26); }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ui::HoverTracker* tracker_ = nullptr;
};

// A menu in the page's dark style, for menus opened over pictures.
void styleAIMenu(QMenu& menu);

}  // namespace kelvane
