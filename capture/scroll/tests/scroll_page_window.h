// A window of the X11 tests showing a tall page between its fixed bars, in a scroll area without
// frame or scroll bars; a wheel click moves it wheelScrollLines x `singleStep` pixels.
#pragma once

#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWidget>

#include "scroll_page_fixture.h"

namespace kelvane::test {

// Draws one image 1:1.
class Picture : public QWidget {
 public:
  explicit Picture(QImage image, QWidget* parent = nullptr) : QWidget(parent), image_(std::move(image)) {
    setFixedSize(image_.size());
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, image_); }

 private:
  QImage image_;
};

class PageWindow : public QWidget {
 public:
  explicit PageWindow(const ScrollPage& page, int singleStep = 20)
      : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (!page.header.isNull()) layout->addWidget(new Picture(page.header));
    area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidget(new Picture(page.page));
    area->setFixedSize(page.width, page.contentRows());
    area->verticalScrollBar()->setSingleStep(singleStep);
    layout->addWidget(area);
    if (!page.footer.isNull()) layout->addWidget(new Picture(page.footer));
    setFixedSize(page.width, page.viewHeight);
  }
  QScrollArea* area = nullptr;
};

}  // namespace kelvane::test
