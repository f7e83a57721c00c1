// The box around one input of the sign-in form: a translucent fill rounded by 12, a border inside
// its edge (red 1.5 wide in error, the brand gradient 1.5 wide when focused, else a 1-wide
// hairline), a soft glow 1.5 outside it while focused or in error, and a faint drop shadow in the
// light scheme. The row inside is padded 20 at each side in a box 56 high; the widget keeps room
// for the glow around the box.
#pragma once

#include <QHBoxLayout>
#include <QWidget>

#include "theme.h"

namespace kelvane {

class FrostedField : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kBoxHeight = 56;
  // Room around the box for the glow (1.5 out, 3 wide).
  static constexpr int kRoom = 3;

  explicit FrostedField(ui::ThemeWatcher* theme, QWidget* parent = nullptr);
  // The row the caller fills (spacing 12, centred vertically).
  QHBoxLayout* row() const { return row_; }
  void setFocused(bool focused);
  void setError(bool error);
  bool focused() const { return focused_; }
  bool error() const { return error_; }
  // The box inside the widget.
  QRectF boxRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ui::ThemeWatcher* theme_;
  QHBoxLayout* row_;
  bool focused_ = false;
  bool error_ = false;
};

}  // namespace kelvane
