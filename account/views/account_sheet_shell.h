// The card every account sheet is drawn in, and the success mark of the sheets.
//   AccountSheetShell: the sheet's content in a column, 32 of padding, a fixed width, a white
//     (dark: "#131A24") fill rounded by 16 with a hairline outline and the card shadows, and, when
//     asked for, a close button in the top-trailing corner. A click anywhere on the card that is
//     not a control, padding included, is taken by the card and never reaches the dimmer behind.
//   CheckPop: the 64-wide brand-gradient circle with a white tick, under the brand glow. Each time
//     it appears it pops in once: from 0.4 of its size and transparent to whole (at once when
//     motion is reduced).
#pragma once

#include <QAbstractButton>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

#include "theme.h"

class QVBoxLayout;

namespace kelvane {

class AccountSheetShell : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kPadding = 32;

  // Takes `content` into its column; `onClose` runs when the close button is pressed.
  AccountSheetShell(int width, std::function<void()> onClose, bool showClose, QWidget* content, ui::ThemeWatcher* theme,
                    QWidget* parent = nullptr);

  QWidget* content() const { return content_; }
  // The close button; none when the shell has none.
  QAbstractButton* closeButton() const { return close_; }
  // The card inside the widget (the rest is room for its shadow).
  QRectF cardRect() const;
  int cardWidth() const { return width_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int width_;
  ui::ThemeWatcher* theme_;
  QWidget* content_ = nullptr;
  QAbstractButton* close_ = nullptr;
  QVBoxLayout* column_ = nullptr;
};

class CheckPop : public QWidget {
  Q_OBJECT
 public:
  explicit CheckPop(ui::ThemeWatcher* theme, QWidget* parent = nullptr);
  // The circle inside the widget (the rest is room for its shadow).
  QRectF circleRect() const;
  // How many times the mark has appeared, and how many pop-ins have run to their end.
  int appearances() const { return appearances_; }
  int finishedPops() const { return finishedPops_; }
  // 0 at the start of a pop-in, 1 when whole.
  double progress() const { return progress_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  ui::ThemeWatcher* theme_;
  int appearances_ = 0;
  int finishedPops_ = 0;
  double progress_ = 1.0;
  QVariantAnimation pop_;
};

}  // namespace kelvane
