#include "ocr_recognizer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPromise>
#include <QUuid>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "log.h"
#include "ocr_grouping.h"
#include "ocr_module.h"
#include "serial_queue.h"
#include "text_units.h"

namespace kelvane {

const KVOCRPlan& KVOCRPlan::automatic() {
  static const KVOCRPlan plan{true, {}};
  return plan;
}

namespace KVOCR {

namespace {

// Recognition languages and the data set each needs.
struct LanguageData {
  const char* language;
  const char* dataSet;
};
constexpr LanguageData kLanguages[] = {{"en-US", "eng"}, {"zh-Hans", "chi_sim"}, {"zh-Hant", "chi_tra"}};

// Without languages, automatic detection reads Chinese and English together: Chinese first
// makes the mixed interface texts of a screen read best.
constexpr const char* kAutomaticDataSets = "chi_sim+eng";
constexpr const char* kDefaultDataSets = "eng";

// Light text on a dark ground reads better turned over; below this mean luminance it is.
constexpr int kDarkGround = 110;
// Captures are scaled up twice for the recogniser while the copy stays within this many pixels.
constexpr double kMaxPreparedPixels = 40e6;
// Text lines at least this many pixels high read as well at their own size as scaled up twice,
// in a quarter of the time; a capture is scaled up when this share of its text is lower.
constexpr double kSmallTextHeight = 24;
constexpr double kSmallTextShare = 0.3;
// The resolution the recogniser is told: the picture it reads holds text at about twice a 96 dpi
// screen's size, either small text scaled up twice or large text as a display at pixel ratio 2
// draws it. Told 96 dpi, the layout analysis broke large unscaled lines apart.
constexpr int kPreparedResolution = 192;
// Letters and words closer than this merge into one line blob when the text height is measured.
constexpr int kLineClosingWidth = 15;
// A pixel this far from the ground's grey level is ink or rule when rules are looked for at the
// edges, and a rule is at least this long (and a third of the picture's side).
constexpr int kOffGround = 40;
constexpr int kMinRuleLength = 24;
// The page analysis can miss lines (a grid of wide CJK cells read as columns of vertical text,
// lines beside a large blank): when more than this share of the pieces of ink that look like
// text (and at least kMissedPiecesMin of them) lie outside every line read, the picture is read
// again as one block of lines, and the lines found there in the missed places are added.
constexpr double kMissedShare = 0.2;
constexpr int kMissedPiecesMin = 4;
// A line of the second reading is added at this confidence or more: the missed ink may be icons
// or pictures, which a block reading turns into weak noise.
constexpr float kAddedLineConfidence = 0.5f;

enum class Edge { top, bottom, left, right };

// The folder of the installed recognition data (Debian's tesseract-ocr-* packages).
QString dataFolder() {
  const QByteArray env = qgetenv("TESSDATA_PREFIX");
  if (!env.isEmpty()) return QString::fromLocal8Bit(env);
  for (const char* candidate : {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata"})
    if (QFileInfo::exists(QString::fromLatin1(candidate) + QStringLiteral("/eng.traineddata")))
      return QString::fromLatin1(candidate);
  return QStringLiteral("/usr/share/tesseract-ocr/5/tessdata");
}

bool installed(const char* dataSet) {
  return QFileInfo::exists(dataFolder() + QLatin1Char('/') + QLatin1String(dataSet) + QStringLiteral(".traineddata"));
}

const char* dataSetOf(const QString& language) {
  for (const auto& entry : kLanguages)
    if (language == QLatin1String(entry.language)) return entry.dataSet;
  return nullptr;
}

// The data sets of a "+"-joined list that are installed, the others dropped.
QString installedOnly(const QString& dataSets) {
  QStringList kept;
  for (const QString& set : dataSets.split(u'+', Qt::SkipEmptyParts))
    if (installed(set.toLatin1().constData()) && !kept.contains(set)) kept << set;
  return kept.join(u'+');
}

// The recogniser's module; an exception when it cannot be loaded (the loader has said why).
const KVOCRModule& backend() {
  const KVOCRModule* module = ocrModule();
  if (module == nullptr) throw std::runtime_error("文字识别组件无法加载");
  return *module;
}

struct Worker {
  // Initialised recognisers by data sets; touched on the queue only. Declared before the queue
  // so that the queue's thread has stopped when they go.
  std::map<QString, std::unique_ptr<KVOCREngine>> engines;
  SerialQueue queue{"ai.kelvane.ocr"};
  std::atomic<int> loads{0};

  bool loaded(const QString& dataSets) const { return engines.contains(dataSets); }

  KVOCREngine* engine(const QString& dataSets) {
    auto found = engines.find(dataSets);
    if (found != engines.end()) return found->second.get();
    ++loads;
    auto made = backend().makeEngine(dataFolder(), dataSets);
    if (!made) throw std::runtime_error(made.error().toStdString());
    return engines.emplace(dataSets, std::move(*made)).first->second.get();
  }
};

// Frees the recognisers while the program's statics still stand. A warm-up can still be loading
// when the program quits, and the recogniser's own statics, made while loading, would be destroyed
// before ours and under the running load.
void releaseAtQuit();

Worker& worker() {
  static Worker shared;
  static const bool releasedAtQuit = [] {
    if (QCoreApplication::instance()) qAddPostRoutine(releaseAtQuit);
    return true;
  }();
  Q_UNUSED(releasedAtQuit);
  return shared;
}

void releaseAtQuit() {
  worker().queue.sync([] { worker().engines.clear(); });
}

struct Symbol {
  KVOCRRange range;
  QRectF box;
};

QRectF scaled(const QRectF& r, double factor) {
  return QRectF(r.x() / factor, r.y() / factor, r.width() / factor, r.height() / factor);
}

bool touchesBorder(const QRectF& n) {
  return n.left() <= 0.005 || n.right() >= 0.995 || n.top() <= 0.005 || n.bottom() >= 0.995;
}

// The line's corners from its baseline direction and the box around its symbols in that
// direction, in prepared-image pixels.
KVOCRQuad orientedCorners(QPointF origin, QPointF direction, const std::vector<QRectF>& boxes) {
  const QPointF u = direction;
  const QPointF n(-u.y(), u.x());
  double sMin = 1e300, sMax = -1e300, tMin = 1e300, tMax = -1e300;
  for (const QRectF& box : boxes)
    for (const QPointF& p : {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight()}) {
      const QPointF d = p - origin;
      const double s = d.x() * u.x() + d.y() * u.y();
      const double t = d.x() * n.x() + d.y() * n.y();
      sMin = std::min(sMin, s);
      sMax = std::max(sMax, s);
      tMin = std::min(tMin, t);
      tMax = std::max(tMax, t);
    }
  auto at = [&](double s, double t) { return origin + u * s + n * t; };
  return {at(sMin, tMin), at(sMax, tMin), at(sMin, tMax), at(sMax, tMax)};
}

// One recognised line made of what the recogniser saw of it; nothing when it is blank or weak.
std::optional<KVOCRLine> readLine(const KVOCRRawLine& raw, double factor, double W, double H) {
  const float lineConfidence = raw.confidence;
  const QRectF lineBox = raw.box;
  const int bx1 = raw.baseline.x1(), by1 = raw.baseline.y1(), bx2 = raw.baseline.x2(), by2 = raw.baseline.y2();
  const bool hasBaseline = raw.hasBaseline;

  QString text;
  std::vector<Symbol> symbols;
  // The text is rebuilt from words, one blank between them and none beside a CJK-class
  // character; a word's own text may hold blanks the symbols do not show (the Chinese model
  // reads several Latin words as one), so symbols are placed by finding them in their word.
  qsizetype cursor = 0;
  for (const KVOCRRawSymbol& seen : raw.symbols) {
    if (seen.wordStart) {
      const QString word = text::trimmedWhitespaceAndNewlines(seen.word);
      if (!word.isEmpty()) {
        if (!text.isEmpty()) {
          const auto before = text::graphemeBoundaries(text);
          const auto after = text::graphemeBoundaries(word);
          if (!isCJK(QStringView(text).mid(before[before.size() - 2])) && !isCJK(QStringView(word).first(after[1])))
            text += u' ';
        }
        cursor = text.size();
        text += word;
      }
    }
    const QString& symbol = seen.text;
    const qsizetype at = symbol.isEmpty() ? -1 : text.indexOf(symbol, cursor);
    if (at >= 0) {
      cursor = at + symbol.size();
      symbols.push_back({{at, cursor}, scaled(seen.box, factor)});
    }
  }

  if (text::trimmedWhitespaceAndNewlines(text).isEmpty()) return std::nullopt;

  KVOCRLine line;
  line.text = text;
  line.confidence = lineConfidence / 100.0f;
  line.pixelRect = scaled(lineBox, factor);
  line.normalizedRect =
      QRectF(line.pixelRect.x() / W, line.pixelRect.y() / H, line.pixelRect.width() / W, line.pixelRect.height() / H);
  if (line.confidence < 0.3f || (touchesBorder(line.normalizedRect) && line.confidence < 0.5f)) return std::nullopt;

  // Character boxes of the recogniser are loose (a tall stroke may reach well past its line):
  // they are kept within the line's box.
  for (Symbol& s : symbols) s.box = s.box.intersected(line.pixelRect);
  std::erase_if(symbols, [](const Symbol& s) { return s.box.isEmpty(); });
  std::vector<QRectF> boxes;
  for (const Symbol& s : symbols) boxes.push_back(s.box);
  if (boxes.empty()) boxes.push_back(line.pixelRect);
  QPointF origin = line.pixelRect.bottomLeft();
  QPointF direction(1, 0);
  if (hasBaseline && (bx2 != bx1 || by2 != by1)) {
    const double dx = bx2 - bx1, dy = by2 - by1;
    const double length = std::hypot(dx, dy);
    origin = QPointF(bx1 / factor, by1 / factor);
    direction = QPointF(dx / length, dy / length);
  }
  line.corners = orientedCorners(origin, direction, boxes);
  line.angle = std::atan2(line.corners.topRight.y() - line.corners.topLeft.y(),
                          line.corners.topRight.x() - line.corners.topLeft.x());

  const auto bounds = text::graphemeBoundaries(text);
  const double n = std::max<double>(1, static_cast<double>(bounds.size()) - 1);
  for (const KVOCRRange& r : tokenRanges(text)) {
    std::vector<QRectF> covered;
    for (const Symbol& s : symbols)
      if (s.range.begin < r.end && s.range.end > r.begin) covered.push_back(s.box);
    KVOCRToken token;
    token.text = text.mid(r.begin, r.end - r.begin);
    token.range = r;
    if (auto box = unionRect(covered)) {
      token.pixelRect = *box;
    } else {
      const double s = static_cast<double>(std::lower_bound(bounds.begin(), bounds.end(), r.begin) - bounds.begin());
      const double e = static_cast<double>(std::lower_bound(bounds.begin(), bounds.end(), r.end) - bounds.begin());
      const QRectF& p = line.pixelRect;
      token.pixelRect = QRectF(p.left() + p.width() * s / n, p.top(), p.width() * (e - s) / n, p.height());
    }
    line.tokens.push_back(std::move(token));
  }
  line.id = QUuid::createUuid();
  return line;
}

// Otsu's threshold over the grey levels: the pixels darker than it are ink; none for no pixels.
std::optional<int> otsuThreshold(const std::array<std::uint64_t, 256>& histogram) {
  std::uint64_t total = 0;
  double sumAll = 0;
  for (int v = 0; v < 256; ++v) {
    total += histogram[std::size_t(v)];
    sumAll += double(v) * double(histogram[std::size_t(v)]);
  }
  if (total == 0) return std::nullopt;
  double sumBelow = 0, best = -1;
  std::uint64_t below = 0;
  int threshold = 128;
  for (int v = 0; v < 255; ++v) {
    below += histogram[std::size_t(v)];
    sumBelow += double(v) * double(histogram[std::size_t(v)]);
    if (below == 0 || below == total) continue;
    const double wb = double(below), wf = double(total - below);
    const double mb = sumBelow / wb, mf = (sumAll - sumBelow) / wf;
    const double between = wb * wf * (mb - mf) * (mb - mf);
    if (between > best) {
      best = between;
      threshold = v + 1;
    }
  }
  return threshold;
}

void countLevels(const QImage& gray, std::array<std::uint64_t, 256>& histogram) {
  histogram.fill(0);
  for (int y = 0; y < gray.height(); ++y) {
    const uchar* row = gray.constScanLine(y);
    for (int x = 0; x < gray.width(); ++x) ++histogram[row[x]];
  }
}

// Clears the rules that lie along the picture's edges: a window's border and handle, the desktop
// beyond them, a frame or a separator line that a selection took in. Walking in from each edge,
// a row (or column, at the sides) is a rule when runs of at least a third of its length, off the
// ground by more than kOffGround, cover half of it and next to nothing else is on it (neither short
// runs nor ground between its runs, as the strokes of text on a dark panel would make); the walk
// stops at the first row with the short runs of text. Every row from the edge up to the innermost
// rule is painted in the ground colour: left in, a rule became a line of "一", or made the page
// analysis drop the text lines beside it.
void clearEdgeRules(QImage& gray, int ground) {
  const int w = gray.width(), h = gray.height();
  for (const Edge edge : {Edge::top, Edge::bottom, Edge::left, Edge::right}) {
    const bool rows = edge == Edge::top || edge == Edge::bottom;
    const int count = rows ? h : w;
    const int length = rows ? w : h;
    const auto pixel = [&](int k, int i) -> uchar* {
      const int line = edge == Edge::bottom || edge == Edge::right ? count - 1 - k : k;
      return rows ? gray.scanLine(line) + i : gray.scanLine(i) + line;
    };
    const int longRun = std::max(kMinRuleLength, length / 3);
    const int textInk = std::max(3, length / 50);
    const int ruleSpeckle = std::max(2, length / 100);
    int innermost = -1;
    for (int k = 0; k < count / 2; ++k) {
      int shortInk = 0, longCover = 0, run = 0, first = -1, last = -1;
      for (int i = 0; i <= length; ++i) {
        if (i < length && std::abs(int(*pixel(k, i)) - ground) > kOffGround) {
          if (first < 0) first = i;
          last = i;
          ++run;
          continue;
        }
        (run >= longRun ? longCover : shortInk) += run;
        run = 0;
      }
      const int gaps = first < 0 ? 0 : last - first + 1 - longCover - shortInk;
      if (2 * longCover >= length && shortInk + gaps <= ruleSpeckle)
        innermost = k;
      else if (shortInk > textInk)
        break;
    }
    for (int k = 0; k <= innermost; ++k)
      for (int i = 0; i < length; ++i) *pixel(k, i) = uchar(ground);
  }
}

// The height of the capture's text in pixels, from the lines its ink makes: the ink (darker than
// an Otsu threshold; light text has been turned over already) is closed along the rows so that the
// letters and strokes of a line merge into one blob, and the blob heights are weighed by their
// widths. Returned is the height below which kSmallTextShare of the text's length lies, so that a
// capture counts as small-text when a fair part of its text is small; 0 when no line is found.
double smallTextHeight(const QImage& gray, const std::array<std::uint64_t, 256>& histogram) {
  const std::optional<int> threshold = otsuThreshold(histogram);
  if (!threshold) return 0;
  std::vector<std::pair<int, int>> lines;  // height, width
  double length = 0;
  const int maxHeight = std::max(8, gray.height() / 4);
  for (const auto& [h, w] : backend().inkBlobs(gray, *threshold, kLineClosingWidth)) {
    // Lines are wide and neither specks nor panels.
    if (h < 5 || h > maxHeight || w < 2 * h) continue;
    lines.emplace_back(h, w);
    length += w;
  }
  if (lines.empty()) return 0;
  std::sort(lines.begin(), lines.end());
  double seen = 0;
  for (const auto& [h, w] : lines) {
    seen += w;
    if (seen >= kSmallTextShare * length) return h;
  }
  return lines.back().first;
}

// The grey picture the recogniser reads at the image's own size, turned over when the ground is
// dark and cleared of rules along its edges, with the histogram of its grey levels.
QImage grayPicture(const QImage& image, std::array<std::uint64_t, 256>& histogram) {
  QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
  if (gray.isNull()) throw std::runtime_error("图像无法转换为灰度");
  countLevels(gray, histogram);
  std::uint64_t sum = 0;
  for (int v = 0; v < 256; ++v) sum += std::uint64_t(v) * histogram[std::size_t(v)];
  const double mean = static_cast<double>(sum) / (static_cast<double>(gray.width()) * gray.height());
  if (mean < kDarkGround) {
    gray.invertPixels();
    std::reverse(histogram.begin(), histogram.end());
  }
  // The ground is the commonest level.
  clearEdgeRules(gray, int(std::max_element(histogram.begin(), histogram.end()) - histogram.begin()));
  countLevels(gray, histogram);
  return gray;
}

// The image the recogniser reads: the grey picture, scaled up twice when its text is small and
// the copy stays within the pixel budget. `factor` is the scale applied.
QImage prepared(const QImage& gray, const std::array<std::uint64_t, 256>& histogram, double& factor) {
  factor = 1;
  if (4.0 * gray.width() * gray.height() > kMaxPreparedPixels) return gray;
  if (smallTextHeight(gray, histogram) >= kSmallTextHeight) return gray;
  // Linear interpolation at exactly twice the size: Qt's smooth scale softened the gaps
  // between Latin words set in a CJK font until the recogniser ran the words together, and
  // doubled pixels read worse on small text.
  QImage big = backend().scaleUp2x(gray);
  if (big.isNull()) throw std::runtime_error("内存不足");
  factor = 2;
  return big;
}

// Whether the recogniser read a line down the page: a column of characters it took for vertical
// text, as the aligned gaps of a grid of wide terminal cells make it do. Screen text runs across,
// and what such a reading gives is noise.
bool readsDownwards(const KVOCRLine& line) {
  // Three characters across are never half as wide as high.
  const QRectF& box = line.pixelRect;
  if (text::characterCount(line.text) >= 3 && box.height() > 1.5 * box.width()) return true;
  if (line.tokens.size() < 2) return false;
  double left = 1e300, right = -1e300, top = 1e300, bottom = -1e300;
  for (const KVOCRToken& token : line.tokens) {
    const QPointF c = token.pixelRect.center();
    left = std::min(left, c.x());
    right = std::max(right, c.x());
    top = std::min(top, c.y());
    bottom = std::max(bottom, c.y());
  }
  return bottom - top > right - left;
}

// The lines of one reading that are kept, in the image's pixels.
std::vector<KVOCRLine> acceptedLines(const std::vector<KVOCRRawLine>& read, double factor, double W, double H) {
  std::vector<KVOCRLine> lines;
  for (const KVOCRRawLine& raw : read)
    if (auto line = readLine(raw, factor, W, H); line && !readsDownwards(*line)) lines.push_back(std::move(*line));
  return lines;
}

// Whether the lines read leave out a fair part of the ink that looks like text: pieces of ink
// neither specks nor panels, clear of the picture's edges, that meet no line's box (grown by a
// quarter of its height).
bool missesText(const QImage& gray, const std::array<std::uint64_t, 256>& histogram,
                const std::vector<KVOCRLine>& lines) {
  const std::optional<int> threshold = otsuThreshold(histogram);
  if (!threshold) return false;
  const int w = gray.width(), h = gray.height();
  std::vector<QRectF> boxes;
  for (const KVOCRLine& line : lines) {
    const double grow = line.pixelRect.height() / 4;
    boxes.push_back(line.pixelRect.adjusted(-grow, -grow, grow, grow));
  }
  int pieces = 0, missed = 0;
  for (const QRect& piece : backend().inkPieces(gray, *threshold)) {
    if (piece.height() < 4 || piece.height() > std::max(8, h / 4) || piece.width() > std::max(8, w / 4)) continue;
    if (piece.left() <= 0 || piece.top() <= 0 || piece.right() >= w - 1 || piece.bottom() >= h - 1) continue;
    ++pieces;
    const QRectF r(piece);
    if (std::none_of(boxes.begin(), boxes.end(), [&](const QRectF& box) { return box.intersects(r); })) ++missed;
  }
  return missed >= kMissedPiecesMin && missed > kMissedShare * pieces;
}

// Whether two lines share more than a fifth of the smaller one's area.
bool overlaps(const QRectF& a, const QRectF& b) {
  const QRectF common = a.intersected(b);
  const double smaller = std::min(a.width() * a.height(), b.width() * b.height());
  return !common.isEmpty() && common.width() * common.height() > 0.2 * smaller;
}

void logFailure(const QString& reason) {
  appLog(KVLogLevel::error, QStringLiteral("OCR 识别失败 — ") + reason, QStringLiteral("screenshot"));
}

}  // namespace

QStringList supportedLanguages() {
  QStringList out;
  for (const auto& entry : kLanguages)
    if (installed(entry.dataSet)) out << QLatin1String(entry.language);
  return out;
}

LanguageChoice applyLanguages(const KVOCRPlan& plan, const QStringList& supported) {
  LanguageChoice choice;
  for (const QString& wanted : plan.languages) {
    if (supported.contains(wanted)) {
      choice.recognitionLanguages << wanted;
      continue;
    }
    for (const QString& code : supported)
      if (code.startsWith(wanted + u'-')) {
        choice.recognitionLanguages << code;
        break;
      }
  }
  choice.autoDetect = plan.autoDetectLanguage;
  QStringList sets;
  for (const QString& language : choice.recognitionLanguages)
    if (const char* set = dataSetOf(language); set && !sets.contains(QLatin1String(set))) sets << QLatin1String(set);
  if (!sets.isEmpty())
    choice.dataSets = sets.join(u'+');
  else
    choice.dataSets = QLatin1String(choice.autoDetect ? kAutomaticDataSets : kDefaultDataSets);
  return choice;
}

std::vector<KVOCRRange> tokenRanges(QStringView text) {
  std::vector<KVOCRRange> ranges;
  const auto bounds = text::graphemeBoundaries(text);
  std::optional<qsizetype> open;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    const QStringView character = text.mid(bounds[i], bounds[i + 1] - bounds[i]);
    const bool space = text::isWhiteSpace(character);
    const bool cjk = !space && isCJK(character);
    if ((space || cjk) && open) {
      ranges.push_back({*open, bounds[i]});
      open.reset();
    }
    if (cjk)
      ranges.push_back({bounds[i], bounds[i + 1]});
    else if (!space && !open)
      open = bounds[i];
  }
  if (open) ranges.push_back({*open, text.size()});
  return ranges;
}

bool readsBefore(const KVOCRLine& a, const KVOCRLine& b) {
  const QRectF& ra = a.pixelRect;
  const QRectF& rb = b.pixelRect;
  if (std::abs(ra.top() - rb.top()) > std::max(ra.height(), rb.height()) / 2) return ra.top() < rb.top();
  return ra.left() < rb.left();
}

void readingOrder(std::vector<KVOCRLine>& lines) {
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::size_t j = i;
    while (j > 0 && readsBefore(lines[j], lines[j - 1])) {
      std::swap(lines[j], lines[j - 1]);
      --j;
    }
  }
}

namespace {

// The installed data sets that a plan loads; empty when none is installed.
QString dataSetsOf(const KVOCRPlan& plan) { return installedOnly(applyLanguages(plan, supportedLanguages()).dataSets); }

}  // namespace

void warmUp(const KVOCRPlan& plan) {
  worker().queue.async([plan] {
    const QString dataSets = dataSetsOf(plan);
    if (dataSets.isEmpty()) return;
    try {
      worker().engine(dataSets);
    } catch (const std::exception&) {
      // The recognition that needs this engine tries again and logs why it failed.
    }
  });
}

double textLineHeight(const QImage& image) {
  if (image.isNull()) return 0;
  try {
    std::array<std::uint64_t, 256> histogram{};
    const QImage gray = grayPicture(image, histogram);
    return smallTextHeight(gray, histogram);
  } catch (const std::exception&) {
    return 0;
  }
}

bool scalesUp(const QImage& image) {
  if (4.0 * image.width() * image.height() > kMaxPreparedPixels) return false;
  return textLineHeight(image) < kSmallTextHeight;
}

int recognizerLoads() { return worker().loads.load(); }

bool isLoaded(const KVOCRPlan& plan) {
  return worker().queue.sync([plan] {
    const QString dataSets = dataSetsOf(plan);
    return !dataSets.isEmpty() && worker().loaded(dataSets);
  });
}

KVOCRResult performRecognition(const QImage& image, const KVOCRPlan& plan) {
  KVOCRResult result;
  result.imagePixelSize = QSizeF(image.width(), image.height());
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) {
    logFailure(QStringLiteral("图像为空"));
    return result;
  }
  try {
    const double W = image.width(), H = image.height();
    const QString dataSets = dataSetsOf(plan);
    if (dataSets.isEmpty())
      throw std::runtime_error("没有已安装的识别数据 " +
                               applyLanguages(plan, supportedLanguages()).dataSets.toStdString());
    KVOCREngine* engine = worker().engine(dataSets);

    std::array<std::uint64_t, 256> histogram{};
    const QImage gray = grayPicture(image, histogram);
    double factor = 1;
    // Our prepared copy (twenty million pixels for a large capture scaled up) is handed over, so
    // the recogniser can let it go once it holds its own, before its work begins.
    auto read = engine->read(prepared(gray, histogram, factor), kPreparedResolution);
    if (!read) throw std::runtime_error(read.error().toStdString());
    std::vector<KVOCRLine> lines = acceptedLines(*read, factor, W, H);
    read->clear();

    if (missesText(gray, histogram, lines)) {
      auto block = engine->read(prepared(gray, histogram, factor), kPreparedResolution, KVOCRLayout::singleBlock);
      if (!block) throw std::runtime_error(block.error().toStdString());
      for (KVOCRLine& line : acceptedLines(*block, factor, W, H)) {
        if (line.confidence < kAddedLineConfidence) continue;
        // A line read in full where the first reading kept less of it (its start cut off, say)
        // takes the place of what it overlaps; one reading across columns does not.
        qsizetype overlapped = 0;
        for (const KVOCRLine& kept : lines)
          if (overlaps(kept.pixelRect, line.pixelRect)) overlapped += text::characterCount(kept.text);
        if (overlapped >= text::characterCount(line.text)) continue;
        std::erase_if(lines, [&](const KVOCRLine& kept) { return overlaps(kept.pixelRect, line.pixelRect); });
        lines.push_back(std::move(line));
      }
    }
    readingOrder(lines);
    result.paragraphs = groupParagraphs(lines);
    result.lines = std::move(lines);
  } catch (const std::exception& e) {
    logFailure(QString::fromUtf8(e.what()));
    result.paragraphs.clear();
    result.lines.clear();
  }
  return result;
}

QFuture<KVOCRResult> recognize(const QImage& image, const KVOCRPlan& plan) {
  auto promise = std::make_shared<QPromise<KVOCRResult>>();
  QFuture<KVOCRResult> future = promise->future();
  promise->start();
  worker().queue.async([promise, image, plan] {
    promise->addResult(performRecognition(image, plan));
    promise->finish();
  });
  return future;
}

}  // namespace KVOCR

}  // namespace kelvane
