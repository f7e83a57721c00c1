// A page window for the desktop tests of the scrolling capture: the page of a ScrollPage between
// its fixed header and footer, in a scroll area without frame or scroll bars.
#pragma once

#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWidget>

#include "scroll_page_fixture.h"

namespace kelvane {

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

// The page in a scroll area without frame or scroll bars, each wheel click 60 pixels.
class PageWindow : public QWidget {
 public:
  explicit PageWindow(const test::ScrollPage& page)
      : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new Picture(page.header));
    area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidget(new Picture(page.page));
    area->setFixedSize(page.width, page.contentRows());
    area->verticalScrollBar()->setSingleStep(20);
    layout->addWidget(area);
    layout->addWidget(new Picture(page.footer));
    setFixedSize(page.width, page.viewHeight);
  }
  QScrollArea* area = nullptr;
};

}  // namespace kelvane
