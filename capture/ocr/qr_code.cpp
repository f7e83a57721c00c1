// Finds QR codes in a picture and chooses the ones a selection covers. Detection reads a grey copy
// twice, as it is and with its luminance inverted, and merges both passes; selection then filters
// the codes by covered area, groups them into rows and caps the list. The macro must stand before
// ReadBarcode.h is included, because it makes the reader return text as UTF-8 std::string, which
// read() depends on.
#define ZX_USE_UTF8 1
#include "qr_code.h"

#include <ReadBarcode.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "log.h"

namespace kelvane {

namespace {

double midY(const QRectF& r) { return r.y() + r.height() / 2; }

// Runs one pass over an 8-bit grey image and scales the boxes by sx and sy. Results that are
// invalid or have empty text are dropped, which keeps payloads non-empty.
std::vector<KVQRCode> read(const QImage& gray, double sx, double sy) {
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryRotate(true);
  hints.setTryHarder(true);
  // The view borrows the pixels, so gray must outlive it. The row stride is passed because QImage
  // pads rows to four bytes: a width of 101 takes 104 bytes.
  const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                              static_cast<int>(gray.bytesPerLine()));
  std::vector<KVQRCode> codes;
  for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
    if (!result.isValid()) continue;
    // The reader hands over UTF-8 converted from the code's character set; anything that still
    // is not UTF-8 becomes U+FFFD here.
    const QString payload = QString::fromUtf8(result.text());
    if (payload.isEmpty()) continue;
    const auto& corners = result.position();
    // A turned code has slanted corners, so the box spans the smallest to the largest coordinate
    // on each axis.
    double left = corners[0].x, right = left, top = corners[0].y, bottom = top;
    for (const auto& p : corners) {
      left = std::min<double>(left, p.x);
      right = std::max<double>(right, p.x);
      top = std::min<double>(top, p.y);
      bottom = std::max<double>(bottom, p.y);
    }
    codes.push_back({payload, QRectF(left * sx, top * sy, (right - left) * sx, (bottom - top) * sy)});
  }
  return codes;
}

void warn(const QString& reason) {
  appLog(KVLogLevel::warn, QStringLiteral("二维码识别失败：") + reason, QStringLiteral("screenshot"));
}

}  // namespace

std::vector<KVQRCode> KVQRCode::detect(const QImage& image, QSizeF size) {
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) {
    warn(QStringLiteral("图像为空"));
    return {};
  }
  try {
    // QImage copies on write, so inverting gray later leaves the caller's image unchanged even if
    // the conversion shared its pixels.
    QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    if (gray.isNull()) throw std::runtime_error("图像无法转换为灰度");
    // For an image 2000 pixels wide and a size of 1000 the factor is 0.5, so a left edge at 400 is
    // reported as 200.
    const double sx = size.width() / gray.width();
    const double sy = size.height() / gray.height();
    std::vector<KVQRCode> codes = read(gray, sx, sy);
    // The reader finds only dark modules on a light ground; light-on-dark codes need the
    // luminance turned over.
    gray.invertPixels();
    for (KVQRCode& code : read(gray, sx, sy)) {
      // Both the text and the place must match for a code to count as seen. Two separate codes
      // with the same text are both kept.
      const bool seen = std::any_of(codes.begin(), codes.end(), [&](const KVQRCode& known) {
        return known.payload == code.payload && known.bounds.intersects(code.bounds);
      });
      if (!seen) codes.push_back(std::move(code));
    }
    return codes;
  } catch (const std::exception& e) {
    warn(QString::fromUtf8(e.what()));
  } catch (...) {
    warn(QStringLiteral("未知错误"));
  }
  return {};
}

std::vector<KVQRCode> KVQRCode::inSelection(const std::vector<KVQRCode>& codes, const QRectF& selection) {
  std::vector<KVQRCode> kept;
  for (const KVQRCode& code : codes) {
    const double area = code.bounds.width() * code.bounds.height();
    // Written as a negation so that a NaN area is skipped too.
    if (!(area > 0)) continue;
    const double left = std::max(code.bounds.left(), selection.left());
    const double right = std::min(code.bounds.right(), selection.right());
    const double top = std::max(code.bounds.top(), selection.top());
    const double bottom = std::min(code.bounds.bottom(), selection.bottom());
    if (right <= left || bottom <= top) continue;
    // Exactly half is enough: a 40 x 40 code has area 1600 and is kept with a 20 x 40 overlap of
    // 800.
    if ((right - left) * (bottom - top) >= area / 2) kept.push_back(code);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const KVQRCode& a, const KVQRCode& b) { return midY(a.bounds) < midY(b.bounds); });

  std::vector<std::vector<KVQRCode>> rows;
  for (KVQRCode& code : kept) {
    if (!rows.empty()) {
      const KVQRCode& first = rows.back().front();
      // Compares with the first code of the row, so a slowly descending chain cannot stretch one
      // row. With heights of 100 and a first centre at 200, a centre at 240 joins (50 > 40), while
      // one at 250 starts a new row. The difference is never negative because kept is sorted by
      // centre.
      if (std::max(code.bounds.height(), first.bounds.height()) / 2 > midY(code.bounds) - midY(first.bounds)) {
        rows.back().push_back(std::move(code));
        continue;
      }
    }
    rows.push_back({std::move(code)});
  }
  std::vector<KVQRCode> ordered;
  for (auto& row : rows) {
    std::stable_sort(row.begin(), row.end(),
                     [](const KVQRCode& a, const KVQRCode& b) { return a.bounds.left() < b.bounds.left(); });
    for (KVQRCode& code : row) ordered.push_back(std::move(code));
  }
  // Cut after ordering, so the first three in reading order remain.
  if (ordered.size() > 3) ordered.resize(3);
  return ordered;
}

}  // namespace kelvane
