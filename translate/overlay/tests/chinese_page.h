// The page of Chinese text the desktop tests of screenshot translation capture.
#pragma once

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QWidget>

namespace kelvane::test {

// Two lines of Chinese interface text, in words the test packs know.
class ChinesePage : public QWidget {
 public:
  ChinesePage() {
    setWindowTitle(QStringLiteral("local translate page"));
    setFixedSize(620, 200);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(246, 247, 249));
    p.setPen(QColor(25, 25, 30));
    QFont cjk(QStringLiteral("Noto Sans CJK SC"));
    cjk.setPixelSize(40);
    p.setFont(cjk);
    p.drawText(QPoint(40, 80), QStringLiteral("你好世界"));
    p.drawText(QPoint(40, 150), QStringLiteral("今天我们一起学习图片翻译"));
  }
};

}  // namespace kelvane::test
