// What the UI kit's tests share: one QApplication for the whole test program, made when the tests
// start (not when they are only listed), and pixel helpers; the desktop helpers come with it.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QString>
#include <QWidget>

#include "desktop_testing.h"

namespace kelvane::ui::testing {

const bool kApplicationEnvironment = test::addApplicationEnvironment<QApplication>("kelvane-ui-test");

// What the widget draws, on a transparent background, at 1 device pixel per logical pixel.
inline QImage render(QWidget* widget) {
  widget->ensurePolished();
  if (!widget->testAttribute(Qt::WA_Resized)) widget->resize(widget->sizeHint());
  QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace kelvane::ui::testing
