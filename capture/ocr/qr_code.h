// The QR codes of a captured image, and the ones a selection holds.
#pragma once

#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <vector>

namespace kelvane {

struct KVQRCode {
  // The decoded text, never empty.
  QString payload;
  // The code's axis-aligned box, top-left origin, in the space of the size given to detect().
  QRectF bounds;
  bool operator==(const KVQRCode&) const = default;

  // Every QR code of `image`, dark on light or light on dark, turned any way, with its box scaled
  // from the image's pixels to `size`. Never fails: a reader failure is logged and gives none.
  // Safe on any thread.
  static std::vector<KVQRCode> detect(const QImage& image, QSizeF size);

  // The codes at least half inside `selection` (codes without area never), in reading order:
  // rows from the top, each row left to right, at most 3.
  static std::vector<KVQRCode> inSelection(const std::vector<KVQRCode>& codes, const QRectF& selection);
};

}  // namespace kelvane
