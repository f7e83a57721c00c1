// The recogniser and the picture operations of text recognition, over Tesseract and Leptonica.
#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <exception>

#include "ocr_module.h"

namespace kelvane {

namespace {

// Ties a PIX to a unique_ptr. pixDestroy takes the address of the pointer and nulls it, which here
// touches just the parameter's own copy.
struct PixDeleter {
  void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

// Copies an 8-bit grey image into a new PIX the caller owns. A null image, another pixel format
// and a failed allocation all give null, so callers have one failure to test.
PixPtr toPix(const QImage& gray) {
  if (gray.format() != QImage::Format_Grayscale8 || gray.isNull()) return nullptr;
  PixPtr pix(pixCreate(gray.width(), gray.height(), 8));
  if (!pix) return nullptr;
  l_uint32* data = pixGetData(pix.get());
  const int wpl = pixGetWpl(pix.get());
  for (int y = 0; y < gray.height(); ++y) {
    const uchar* row = gray.constScanLine(y);
    // wpl counts 32-bit words, not bytes, which suits the l_uint32 pointer. Widening y first keeps
    // the product from overflowing int on a large image.
    l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
    // Leptonica orders the pixels inside each 32-bit word from the most significant byte down, so
    // on a little-endian machine a plain row copy would reverse each group of four. The macro
    // picks the right byte.
    for (int x = 0; x < gray.width(); ++x) SET_DATA_BYTE(line, x, row[x]);
  }
  return pix;
}

// The reverse of toPix: reads one byte per pixel, so the PIX must be 8 bits deep. It is only
// borrowed; the returned image has its own pixels, and is null if they could not be allocated.
QImage fromPix(PIX* pix) {
  QImage gray(pixGetWidth(pix), pixGetHeight(pix), QImage::Format_Grayscale8);
  if (gray.isNull()) return {};
  const l_uint32* data = pixGetData(pix);
  const int wpl = pixGetWpl(pix);
  for (int y = 0; y < gray.height(); ++y) {
    uchar* row = gray.scanLine(y);
    const l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
    for (int x = 0; x < gray.width(); ++x) row[x] = static_cast<uchar>(GET_DATA_BYTE(line, x));
  }
  return gray;
}

QRectF boxAt(tesseract::ResultIterator& it, tesseract::PageIteratorLevel level) {
  int l = 0, t = 0, r = 0, b = 0;
  if (!it.BoundingBox(level, &l, &t, &r, &b)) return {};
  // Tesseract's coordinates lie on the cracks between pixels, so the differences are the full
  // size: l = 10 and r = 25 give a width of 15.
  return QRectF(l, t, r - l, b - t);
}

QString textAt(tesseract::ResultIterator& it, tesseract::PageIteratorLevel level) {
  // GetUTF8Text hands over an array made with new[], so the array form of unique_ptr is needed to
  // release it.
  std::unique_ptr<char[]> text(it.GetUTF8Text(level));
  return text ? QString::fromUtf8(text.get()) : QString();
}

// Reads one image at a time through a Tesseract instance that was initialised before it was passed
// in. Each read sets page mode, image and resolution on that shared instance, so reads on the same
// object must not overlap.
class TesseractEngine final : public KVOCREngine {
 public:
  explicit TesseractEngine(std::unique_ptr<tesseract::TessBaseAPI> api) : api_(std::move(api)) {}

  std::expected<std::vector<KVOCRRawLine>, QString> read(QImage gray, int resolution, KVOCRLayout layout) override {
    try {
      // The recogniser's parallel loops ask for fixed thread counts; on a busy machine those
      // threads spin against each other and a line takes seconds instead of milliseconds. Dynamic
      // adjustment on this thread lets the runtime give them no more cores than are idle.
      omp_set_dynamic(1);
      PixPtr pix = toPix(gray);
      // Drops this function's hold on the source pixels before recognition, so the memory can go
      // early if no other QImage shares it.
      gray = QImage();
      if (!pix) return std::unexpected(QStringLiteral("内存不足"));
      api_->SetPageSegMode(layout == KVOCRLayout::singleBlock ? tesseract::PSM_SINGLE_BLOCK : tesseract::PSM_AUTO);
      api_->SetImage(pix.get());
      // The recogniser keeps its own copy of what it reads; ours goes before its work begins.
      pix.reset();
      // The resolution belongs to the current image, so it is set after SetImage.
      api_->SetSourceResolution(resolution);
      if (api_->Recognize(nullptr) != 0) return std::unexpected(QStringLiteral("识别器未能处理图像"));
      std::vector<KVOCRRawLine> lines;
      std::unique_ptr<tesseract::ResultIterator> it(api_->GetIterator());
      // A page without symbols skips the loop and returns an empty list, which counts as success,
      // not as an error.
      bool more = it != nullptr && !it->Empty(tesseract::RIL_SYMBOL);
      while (more) {
        KVOCRRawLine line;
        // The line-level values are taken before the inner loop, because that loop leaves the
        // iterator on the next line.
        line.confidence = it->Confidence(tesseract::RIL_TEXTLINE);
        line.box = boxAt(*it, tesseract::RIL_TEXTLINE);
        int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        line.hasBaseline = it->Baseline(tesseract::RIL_TEXTLINE, &x1, &y1, &x2, &y2);
        line.baseline = QLine(x1, y1, x2, y2);
        // The test comes last because the iterator already stands at a line's beginning here;
        // testing first would end the line before its first symbol was taken.
        do {
          KVOCRRawSymbol symbol;
          symbol.wordStart = it->IsAtBeginningOf(tesseract::RIL_WORD);
          // Just the first symbol of a word carries the word's text; the following ones leave it
          // empty.
          if (symbol.wordStart) symbol.word = textAt(*it, tesseract::RIL_WORD);
          symbol.text = textAt(*it, tesseract::RIL_SYMBOL);
          symbol.box = boxAt(*it, tesseract::RIL_SYMBOL);
          line.symbols.push_back(std::move(symbol));
          // At the end of the page this turns false and ends both loops.
          more = it->Next(tesseract::RIL_SYMBOL);
        } while (more && !it->IsAtBeginningOf(tesseract::RIL_TEXTLINE));
        lines.push_back(std::move(line));
      }
      // Text and boxes have been copied into lines by now, so the recognition data can go. The
      // iterator must not be used after this.
      api_->Clear();
      return lines;
    } catch (const std::exception& e) {
      api_->Clear();
      return std::unexpected(QString::fromUtf8(e.what()));
    }
  }

 private:
  std::unique_ptr<tesseract::TessBaseAPI> api_;
};

// Loads the data sets from the folder and wraps the ready instance in an engine. The engine mode
// is LSTM only, so the data must contain LSTM models; a failed load is returned as a message
// naming the data sets.
std::expected<std::unique_ptr<KVOCREngine>, QString> makeTesseractEngine(const QString& folder,
                                                                         const QString& dataSets) {
  auto api = std::make_unique<tesseract::TessBaseAPI>();
  const QByteArray path = folder.toLocal8Bit();
  if (api->Init(path.constData(), dataSets.toLatin1().constData(), tesseract::OEM_LSTM_ONLY) != 0)
    return std::unexpected(QStringLiteral("无法加载识别数据 ") + dataSets);
  api->SetPageSegMode(tesseract::PSM_AUTO);
  // Keeps the recogniser's own complaints (resolution guesses and the like) off stderr.
  api->SetVariable("debug_file", "/dev/null");
  return std::make_unique<TesseractEngine>(std::move(api));
}

// Measures the joined ink areas as (height, width) pairs: a blob 120 wide and 18 high gives (18,
// 120). Pixels darker than the threshold count as ink. Any failing step gives an empty list, the
// same as a page without ink.
std::vector<std::pair<int, int>> leptonicaInkBlobs(const QImage& gray, int threshold, int closingWidth) {
  std::vector<std::pair<int, int>> blobs;
  const PixPtr pix = toPix(gray);
  if (!pix) return blobs;
  PixPtr ink(pixThresholdToBinary(pix.get(), threshold));
  if (!ink) return blobs;
  // Closing fills gaps narrower than the brick, so neighbouring marks along a row merge into one
  // blob. The safe variant adds a border while it works, so ink at the image edge is treated
  // properly.
  PixPtr closed(pixCloseSafeBrick(nullptr, ink.get(), closingWidth, 3));
  if (!closed) return blobs;
  // Connectivity 8 also joins pixels that touch only at a corner. The BOXA has no smart pointer
  // and is released by hand after the loop.
  BOXA* boxes = pixConnCompBB(closed.get(), 8);
  if (!boxes) return blobs;
  for (int i = 0; i < boxaGetCount(boxes); ++i) {
    l_int32 x = 0, y = 0, w = 0, h = 0;
    if (boxaGetBoxGeometry(boxes, i, &x, &y, &w, &h) != 0) continue;
    blobs.emplace_back(h, w);
  }
  boxaDestroy(&boxes);
  return blobs;
}

// Like leptonicaInkBlobs but without the closing step, so separate marks stay separate, and
// positions are kept along with sizes.
std::vector<QRect> leptonicaInkPieces(const QImage& gray, int threshold) {
  std::vector<QRect> pieces;
  const PixPtr pix = toPix(gray);
  if (!pix) return pieces;
  PixPtr ink(pixThresholdToBinary(pix.get(), threshold));
  if (!ink) return pieces;
  BOXA* boxes = pixConnCompBB(ink.get(), 8);
  if (!boxes) return pieces;
  for (int i = 0; i < boxaGetCount(boxes); ++i) {
    l_int32 x = 0, y = 0, w = 0, h = 0;
    if (boxaGetBoxGeometry(boxes, i, &x, &y, &w, &h) == 0) pieces.emplace_back(x, y, w, h);
  }
  boxaDestroy(&boxes);
  return pieces;
}

// Doubles both sides by linear interpolation, so 100 x 40 becomes 200 x 80. A null image means a
// step failed.
QImage leptonicaScaleUp2x(const QImage& gray) {
  const PixPtr pix = toPix(gray);
  if (!pix) return {};
  const PixPtr big(pixScaleGray2xLI(pix.get()));
  if (!big) return {};
  return fromPix(big.get());
}

}  // namespace

}  // namespace kelvane

// C linkage keeps the symbol name unmangled, so it can be looked up by name. The table is static,
// so the returned pointer stays valid after the call and must not be freed. Its entries are
// matched to the fields of KVOCRModule by position.
extern "C" const kelvane::KVOCRModule* kelvane_ocr_module() {
  static const kelvane::KVOCRModule entry{&kelvane::makeTesseractEngine, &kelvane::leptonicaInkBlobs,
                                          &kelvane::leptonicaInkPieces, &kelvane::leptonicaScaleUp2x};
  return &entry;
}
