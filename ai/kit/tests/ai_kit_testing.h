// What the kit's tests share: one QApplication per test file, the shared theme pinned to a scheme,
// a shown window holding the view under test, renders and the saved snapshots.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "desktop_testing.h"
#include "theme.h"

namespace kelvane::aikit::testing {

const bool kKitApplication =
    test::addApplicationEnvironment<QApplication>("kelvane-ai-kit-test", [] { test::programHome(); });

inline void useScheme(ui::ColorScheme scheme) { ui::ThemeWatcher::shared().pinScheme(scheme); }

// A window with a grey background holding `view`, shown and active.
struct Stage {
  explicit Stage(QWidget* shownView, int width = 0) : view(shownView) {
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
    window.setPalette(palette);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(shownView, 0, Qt::AlignLeft | Qt::AlignTop);
    if (width > 0) window.setFixedWidth(width);
    window.show();
    window.activateWindow();
    active = QTest::qWaitForWindowActive(&window);
  }
  QWidget window;
  QWidget* view;
  bool active = false;
};

// What the widget draws on a transparent background, one device pixel per logical pixel.
inline QImage render(QWidget* widget) {
  widget->ensurePolished();
  if (!widget->testAttribute(Qt::WA_Resized)) widget->resize(widget->sizeHint());
  QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image.convertToFormat(QImage::Format_ARGB32);
}

// Saves `image` as build/screenshots/ai/<name>.png.
inline void snapshot(const QImage& image, const QString& name) {
  image.save(test::screenshotPath(QStringLiteral("ai"), name));
}

// The largest alpha of the pixels of `image` inside `area`.
inline int maxAlpha(const QImage& image, const QRect& area) {
  int best = 0;
  for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y)
    for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x)
      best = std::max(best, qAlpha(image.pixel(x, y)));
  return best;
}

// A PNG of one colour.
inline QByteArray pngBytes(QColor color, QSize size = {8, 6}) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Moves the pointer from the window's corner onto `widget`.
inline void hoverOnto(QWidget* widget) {
  QTest::mouseMove(widget->window(), QPoint(1, 1));
  QTest::mouseMove(widget, widget->rect().center());
}

}  // namespace kelvane::aikit::testing
