// Text recognition's use of Tesseract and Leptonica (ocr_tesseract.cpp) is the module "ocr", loaded
// when the first recognition or warm-up runs (program_modules.h). It reads pictures and hands back
// what the recogniser saw; ocr_recognizer.cpp makes lines, tokens and paragraphs of it.
#pragma once

#include <QImage>
#include <QLine>
#include <QRect>
#include <QRectF>
#include <QString>

#include <expected>
#include <memory>
#include <utility>
#include <vector>

namespace kelvane {

// One symbol as the recogniser's iterator gives it, in the read picture's pixels; at the first
// symbol of a word, `word` is the word's whole text.
struct KVOCRRawSymbol {
  bool wordStart = false;
  QString word;
  QString text;
  QRectF box;
};

struct KVOCRRawLine {
  float confidence = 0;  // 0-100
  QRectF box;
  bool hasBaseline = false;
  QLine baseline;
  std::vector<KVOCRRawSymbol> symbols;
};

// How the recogniser finds the lines of a picture: by its own analysis of the page (columns,
// blocks, vertical text), or taking the picture as one block of horizontal lines.
enum class KVOCRLayout { automatic, singleBlock };

// A recogniser loaded with its data sets; used on one thread at a time.
class KVOCREngine {
 public:
  virtual ~KVOCREngine() = default;
  // Reads a Grayscale8 picture told to be at `resolution` dpi; the lines in the recogniser's order.
  virtual std::expected<std::vector<KVOCRRawLine>, QString> read(QImage gray, int resolution,
                                                                 KVOCRLayout layout = KVOCRLayout::automatic) = 0;
};

struct KVOCRModule {
  // The recogniser of the "+"-joined data sets in `folder`.
  std::expected<std::unique_ptr<KVOCREngine>, QString> (*makeEngine)(const QString& folder, const QString& dataSets);
  // The (height, width) of every blob the ink of a Grayscale8 picture makes: the pixels darker than
  // `threshold`, closed along the rows over `closingWidth` pixels; nothing when it cannot be made.
  std::vector<std::pair<int, int>> (*inkBlobs)(const QImage& gray, int threshold, int closingWidth);
  // The bounding boxes of the 8-connected pieces of ink of a Grayscale8 picture: the pixels darker
  // than `threshold`; nothing when they cannot be found.
  std::vector<QRect> (*inkPieces)(const QImage& gray, int threshold);
  // A Grayscale8 picture at exactly twice its size, linearly interpolated; null when out of memory.
  QImage (*scaleUp2x)(const QImage& gray);
};

// The module's entry; null when it cannot be loaded (the loader has said why).
const KVOCRModule* ocrModule();

}  // namespace kelvane

extern "C" const kelvane::KVOCRModule* kelvane_ocr_module();
