// A holder of one widget that fades it: below full opacity it draws a picture of the widget at
// that opacity (the widget itself hidden, so that it takes no input), at full opacity the live
// widget. Used where a graphics effect would be drawn at the wrong place by the X display's
// partial updates.
#pragma once

#include <QPixmap>
#include <QPointer>
#include <QWidget>

namespace kelvane {

class AIFadeHost : public QWidget {
  Q_OBJECT
 public:
  explicit AIFadeHost(QWidget* parent = nullptr);
  // The widget shown (owned from now on); the one before is deleted later.
  void setContent(QWidget* content);
  QWidget* content() const { return content_; }
  double opacity() const { return opacity_; }
  void setOpacity(double opacity);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPointer<QWidget> content_;
  QPixmap picture_;
  double opacity_ = 1.0;
};

}  // namespace kelvane
