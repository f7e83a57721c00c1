// A capture overlay's model for the bar tests: a small white capture, confirmed into annotating,
// with no QR detection, on the test program's own home (so its preferences are the test's).
#pragma once

#include <QImage>
#include <QWidget>

#include <memory>

#include "desktop_testing.h"
#include "overlay_model.h"

namespace kelvane::toolbar::test {

inline std::unique_ptr<KVOverlayModel> annotatingModel() {
  kelvane::test::programHome();
  Preferences prefs = Preferences::standard();
  prefs.remove(kWatermarkPreferenceKey);
  prefs.remove(kBeautifyPreferenceKey);
  prefs.remove(kCustomColorPreferenceKey);
  KVCapturedScreen screen;
  screen.image = QImage(200, 120, QImage::Format_ARGB32_Premultiplied);
  screen.image.fill(Qt::white);
  screen.pointSize = QSizeF(200, 120);
  screen.scale = 1;
  KVOverlayServices services = KVOverlayServices::live();
  services.detectQRCodes = [](const QImage&, QSizeF) { return std::vector<KVQRCode>{}; };
  auto model = std::make_unique<KVOverlayModel>(screen, 0, 1, KVCaptureMode::region,
                                                KVOverlayModel::Purpose::screenshot, services);
  model->confirmSelection(QRectF(10, 10, 120, 80));
  return model;
}

// The widget drawn into an image over `backdrop`, children included.
inline QImage rendered(QWidget* widget, QColor backdrop) {
  QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(backdrop);
  widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// Whether two colours differ by at most `tolerance` in every channel.
inline bool near(QColor a, QColor b, int tolerance = 3) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace kelvane::toolbar::test
