// What the UI kit's tests share: one QApplication for the whole test program, made when the tests
// start (not when they are only listed), and pixel helpers.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QString>
#include <QWidget>

#include <ostream>

// Readable failures for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace kelvane::ui::testing {

class ApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "kelvane-ui-test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) app_ = new QApplication(argc, argv);
  }
  // Torn down before exit, so that what the application holds (fonts among it) is released.
  void TearDown() override { delete app_; }

 private:
  QApplication* app_ = nullptr;
};

inline const bool kApplicationEnvironment = (::testing::AddGlobalTestEnvironment(new ApplicationEnvironment), true);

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
