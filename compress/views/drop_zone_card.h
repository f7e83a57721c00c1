// The drop-zone card of the workspace page, which is also the button that adds files: large (the
// logo and the hints) while the workspace is empty, a slim "add more" strip once it has tasks.
// While a drag of files hovers the page it turns blue.
#pragma once

#include <QAbstractButton>

#include "theme.h"

namespace kelvane {

namespace ui {
class LogoMark;
}

class DropZoneCard : public QAbstractButton {
  Q_OBJECT
 public:
  static constexpr int kLargeHeight = 300;
  static constexpr int kCompactHeight = 46;

  explicit DropZoneCard(ui::ThemeWatcher* theme = nullptr, QWidget* parent = nullptr);

  void setLarge(bool large);
  bool large() const { return large_; }
  void setDropTargeted(bool targeted);
  bool dropTargeted() const { return targeted_; }

  // The colours drawn now, for tests.
  QColor borderColor() const;
  QColor fillColor() const;
  QColor compactLabelColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QRectF cardRect() const;

  ui::ThemeWatcher* theme_;
  bool large_ = true;
  bool targeted_ = false;
  ui::LogoMark* logo_ = nullptr;
};

}  // namespace kelvane
