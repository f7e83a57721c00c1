// kelvane-scroll-views-bench: the scrolling capture's views. The median time of one repaint of the
// live preview card holding 500 slices (as the status dot breathes, and after a new slice arrives
// and the stats change), of the review card's first paint with a 1400 x 14,000
// review copy (its scaled copy made then) and of one paint after each scroll step, and of one
// placement of the preview panel. Runs offscreen.
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "long_shot_review_panel.h"
#include "scroll_preview_card.h"
#include "scroll_views_geometry.h"

using namespace kelvane;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double time(const std::function<void()>& work) {
  QElapsedTimer clock;
  clock.start();
  work();
  return clock.nsecsElapsed() / 1e6;
}

// A paint of `widget` into an image, as the window system asks for one.
void paint(QWidget& widget, QImage& into) { widget.render(&into, QPoint(), QRegion(), QWidget::DrawChildren); }

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  // The card with 500 slices (their thumbnails as the controller makes them, 248 px wide).
  auto scroll = std::make_shared<ScrollCaptureModel>();
  scroll->setPanelMaxHeight(876);
  for (int i = 0; i < 500; ++i) {
    QImage thumb(248, 120, QImage::Format_ARGB32_Premultiplied);
    thumb.fill(QColor::fromHsv(i % 360, 120, 220));
    thumb.setDevicePixelRatio(2);
    scroll->appendSegment({QUuid::createUuid(), thumb, 60});
  }
  scroll->setStats(500 * 120, 500);
  scroll->setPhase(ScrollCaptureModel::Phase::capturing);
  ScrollPreviewPanelView card(scroll, {}, ui::ColorScheme::light, true);
  card.resize(184, 876 + 108);
  QImage cardImage(card.size() * 2, QImage::Format_ARGB32_Premultiplied);
  cardImage.setDevicePixelRatio(2);
  std::vector<double> cardMs;
  for (int i = 0; i < 60; ++i) {
    cardImage.fill(Qt::transparent);
    cardMs.push_back(time([&] { paint(card, cardImage); }));
  }
  std::vector<double> sliceMs;
  for (int i = 0; i < 60; ++i) {
    QImage thumb(248, 120, QImage::Format_ARGB32_Premultiplied);
    thumb.fill(QColor::fromHsv((i * 7) % 360, 140, 200));
    thumb.setDevicePixelRatio(2);
    cardImage.fill(Qt::transparent);
    sliceMs.push_back(time([&] {
      scroll->appendSegment({QUuid::createUuid(), thumb, 60});
      scroll->setStats((501 + i) * 120, 501 + i);
      paint(card, cardImage);
    }));
  }

  // The review card: a 1400 x 14,000 review copy in a 400-pt card.
  auto review = std::make_shared<ScrollCaptureModel>();
  QImage copy(1400, 14000, QImage::Format_RGB32);
  for (int y = 0; y < copy.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(copy.scanLine(y));
    for (int x = 0; x < copy.width(); ++x) row[x] = qRgb((x * 7 + y) & 0xFF, (y / 3) & 0xFF, (x ^ y) & 0xFF);
  }
  std::vector<double> firstMs;
  std::vector<double> stepMs;
  for (int run = 0; run < 7; ++run) {
    auto model = std::make_shared<ScrollCaptureModel>();
    LongShotReviewPanel panel(model, 400, 684, ui::ColorScheme::light);
    QImage image(panel.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    firstMs.push_back(time([&] {
      model->setReview(copy, QSizeF(2800, 28000));
      image = QImage(panel.size() * 2, QImage::Format_ARGB32_Premultiplied);
      image.setDevicePixelRatio(2);
      image.fill(Qt::transparent);
      paint(panel, image);
    }));
    if (run > 0) continue;
    QScrollBar* bar = panel.scrollArea()->verticalScrollBar();
    for (int step = 0; step < 100; ++step) {
      stepMs.push_back(time([&] {
        bar->setValue(bar->value() + 40);
        paint(panel, image);
      }));
    }
  }

  // Placement.
  std::vector<double> placeMs;
  double sink = 0;
  for (int i = 0; i < 200; ++i) {
    placeMs.push_back(time([&] {
                        for (int k = 0; k < 1000; ++k) {
                          const auto layout = scroll_views::placeScrollPanel(
                              QRectF(100 + k % 700, 80, 400 + k % 300, 300 + k % 500), QSizeF(1440, 900), 32);
                          sink += layout.maxHeight;
                        }
                      }) /
                      1000);
  }

  std::printf("preview card repaint, 500 slices: %.3f ms (median of %zu)\n", median(cardMs), cardMs.size());
  std::printf("preview card repaint after a new slice: %.3f ms (median of %zu)\n", median(sliceMs), sliceMs.size());
  std::printf("review card first paint, 1400 x 14000 copy: %.3f ms (median of %zu)\n", median(firstMs), firstMs.size());
  std::printf("review card paint after a 40-pt scroll step: %.3f ms (median of %zu)\n", median(stepMs), stepMs.size());
  std::printf("panel placement: %.5f ms (median of %zu, %g)\n", median(placeMs), placeMs.size(), sink > 0 ? 1.0 : 0.0);
  return 0;
}
