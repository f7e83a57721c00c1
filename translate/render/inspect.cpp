// kelvane-translate-inspect: what the translation layout reads from a capture, for review. Reads a
// recognition as kelvane-ocr-probe prints it (lines with angle, corners and tokens; paragraphs by
// line id), measures every line, finds its free room and the alignment of its column, and draws
// over the capture: erase rectangles (red, dashed), ink boxes (green), baselines (blue), the free
// runs on both sides with the letter of their stop (Edge, Glyph, Obstacle, Boundary, Limit) and
// each line's alignment (N, C, R) at its ink's top-left corner. The measures go to a JSON file.
//
//   kelvane-translate-inspect --image CAPTURE.png --ocr LINES.json --out OUT.png [--json OUT.json]
//                             [--target zh-Hans]
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>

#include <cstdio>

#include "column_verdicts.h"
#include "free_room.h"
#include "leak_check.h"
#include "line_measure.h"
#include "recognition_json.h"
#include "text_engine.h"

using namespace kelvane;
using namespace kelvane::render;

namespace {

// The names are indexed by the enum's value, so their order must follow FreeStop. drawRun draws
// the first letter, which therefore has to differ between stops.
const char* stopName(FreeStop stop) {
  static const char* names[] = {"edge", "glyph", "obstacle", "boundary", "limit"};
  return names[static_cast<int>(stop)];
}

// The missing case is handled before the index is taken. As in stopName, the array has to keep the
// order of the enum, and the first letter goes on the badge.
const char* alignmentName(std::optional<Alignment> a) {
  if (!a) return "none";
  static const char* names[] = {"natural", "center", "right"};
  return names[static_cast<int>(*a)];
}

// Channels are clamped because QColor accepts only 0 to 1 here; the name has the form #rrggbb,
// without alpha.
QString hex(const RGB& c) {
  return QColor::fromRgbF(float(std::clamp(c.r, 0.0, 1.0)), float(std::clamp(c.g, 0.0, 1.0)),
                          float(std::clamp(c.b, 0.0, 1.0)))
      .name();
}

// The order in the JSON is x, y, width, height.
QJsonArray rectJson(const QRectF& r) { return {r.x(), r.y(), r.width(), r.height()}; }

QJsonObject runJson(const FreeRun& run) { return {{"distance", run.distance}, {"stop", stopName(run.stop)}}; }

// Draws one run at half the height of the ink: a line as long as the distance, a tick at its end
// and the stop letter 2 pixels beyond. An ink edge at 200 and a distance of 35 to the right put
// the tick at 235 and the letter's box at 237.
void drawRun(QPainter& p, const LineMeasure& m, const FreeRun& run, int direction) {
  // One colour for each stop, in the order of FreeStop.
  static const QColor colours[] = {QColor(230, 120, 0), QColor(200, 0, 160), QColor(120, 60, 220), QColor(0, 150, 150),
                                   QColor(120, 120, 120)};
  const QColor colour = colours[static_cast<int>(run.stop)];
  const double y = m.ink.center().y();
  const double from = direction > 0 ? m.ink.right() : m.ink.left();
  const double to = from + direction * run.distance;
  p.setPen(QPen(colour, 1.5));
  p.drawLine(QPointF(from, y), QPointF(to, y));
  p.drawLine(QPointF(to, y - 4), QPointF(to, y + 4));
  const QChar letter = QChar::fromLatin1(stopName(run.stop)[0]).toUpper();
  p.drawText(QRectF(direction > 0 ? to + 2 : to - 12, y - 8, 10, 16), Qt::AlignCenter, QString(letter));
}

}  // namespace

int main(int argc, char** argv) {
  // Has to exist before the fonts are used and text is painted below.
  QGuiApplication app(argc, argv);
  kelvane::checkLeaksWhenTheApplicationEnds();
  QCommandLineParser parser;
  parser.addHelpOption();
  parser.addOption({QStringLiteral("image"), QStringLiteral("The capture."), QStringLiteral("png")});
  parser.addOption({QStringLiteral("ocr"), QStringLiteral("The recognition, as kelvane-ocr-probe prints it."),
                    QStringLiteral("json")});
  parser.addOption({QStringLiteral("out"), QStringLiteral("The drawing."), QStringLiteral("png")});
  parser.addOption(
      {QStringLiteral("json"), QStringLiteral("The measures (default: OUT with .json)."), QStringLiteral("json")});
  parser.addOption({QStringLiteral("target"), QStringLiteral("Target language (CJK font)."), QStringLiteral("code"),
                    QStringLiteral("zh-Hans")});
  // Ends the program by itself for --help and for unknown options; an option that is merely absent
  // is caught by the next test. Wrong usage exits with 2, a failed read or write with 1.
  parser.process(app);
  if (!parser.isSet(QStringLiteral("image")) || !parser.isSet(QStringLiteral("ocr")) ||
      !parser.isSet(QStringLiteral("out"))) {
    std::fprintf(stderr, "usage: kelvane-translate-inspect --image CAPTURE.png --ocr LINES.json --out OUT.png\n");
    return 2;
  }
  // QImage does not report a failed load here, so the run stops at the test of the reader.
  const QImage capture(parser.value(QStringLiteral("image")));
  const auto reader = PixelReader::fromImage(capture);
  if (!reader) {
    std::fprintf(stderr, "cannot read the capture %s\n", qPrintable(parser.value(QStringLiteral("image"))));
    return 1;
  }
  QFile file(parser.value(QStringLiteral("ocr")));
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "cannot read %s: %s\n", qPrintable(file.fileName()), qPrintable(file.errorString()));
    return 1;
  }
  const auto paragraphs = paragraphsFromProbeJson(file.readAll());
  if (!paragraphs) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(file.fileName()), qPrintable(paragraphs.error()));
    return 1;
  }

  QtTextEngine engine(QtTextEngine::cjkFamilyFor(parser.value(QStringLiteral("target"))));
  // Flattens the paragraphs in order. Every line gets a rect, including lines whose measuring
  // fails later, so these still stop the free runs of their neighbours.
  std::vector<KVOCRLine> lines;
  std::vector<LineRect> rects;
  for (const auto& paragraph : *paragraphs)
    for (const KVOCRLine& line : paragraph.lines) {
      lines.push_back(line);
      rects.push_back({line.id, line.pixelRect});
    }
  // Derived from all lines together, so it must be known before the first one is measured. It is
  // also written to the JSON.
  const double threshold = tiltThreshold(lines);
  // Holds just the lines that could be measured; the drawing loop takes a missing id as a failure.
  LineMeasures measures;
  for (const KVOCRLine& line : lines)
    if (auto m = measureLine(line, *reader, engine, {}, threshold)) measures.emplace(line.id, std::move(*m));
  // Shared by columnAlignments and the freeRoom calls below, so a line's room is scanned once and
  // the drawing shows the same values that are stored there.
  FreeRoomCache cache;
  const Alignments alignments = columnAlignments(*paragraphs, measures, {}, cache, rects, *reader);

  // Paints on a converted copy, because QPainter cannot draw on every image format, such as
  // indexed ones.
  QImage drawing = capture.convertToFormat(QImage::Format_RGB32);
  QPainter p(&drawing);
  p.setRenderHint(QPainter::Antialiasing);
  QFont font(QStringLiteral("Noto Sans"));
  // A size in pixels, to fit the fixed boxes of the stop letters and badges whatever the screen's
  // resolution.
  font.setPixelSize(11);
  font.setBold(true);
  p.setFont(font);
  QJsonArray out;
  for (const KVOCRLine& line : lines) {
    QJsonObject entry{{"id", line.id.toString(QUuid::WithoutBraces)}, {"text", line.text}};
    const auto found = measures.find(line.id);
    // An unmeasured line stays in the JSON with its id and text, so the output has an entry for
    // every recognised line, but nothing is drawn for it.
    if (found == measures.end()) {
      entry.insert(QStringLiteral("measured"), false);
      out.append(entry);
      continue;
    }
    const LineMeasure& m = found->second;
    // The scan follows upright pixel rows and columns, so a tilted line is not scanned. The
    // default value stands for no result: the two tests of m.tilted below keep it out of both the
    // JSON and the drawing.
    const FreeRoom room = m.tilted ? FreeRoom{} : freeRoom(m, cache, rects, *reader);
    // A line may have no alignment; it then shows as "none" in the JSON and as a dash on the
    // badge.
    const auto alignment = alignments.contains(line.id) ? std::optional(alignments.at(line.id)) : std::nullopt;
    entry.insert(QStringLiteral("measured"), true);
    entry.insert(QStringLiteral("eraseRect"), rectJson(m.eraseRect));
    entry.insert(QStringLiteral("tilted"), m.tilted);
    entry.insert(QStringLiteral("background"), hex(m.bgColor));
    entry.insert(QStringLiteral("textColor"), hex(m.fg));
    entry.insert(QStringLiteral("backgroundModel"), m.bgModel.has_value());
    entry.insert(QStringLiteral("weight"), static_cast<int>(m.weight));
    entry.insert(QStringLiteral("ink"), rectJson(m.ink));
    entry.insert(QStringLiteral("inkMeasured"), m.inkMeasured);
    entry.insert(QStringLiteral("sourceSize"), m.sourceSize);
    entry.insert(QStringLiteral("baselineY"), m.baselineY);
    if (!m.tilted)
      entry.insert(QStringLiteral("freeRoom"),
                   QJsonObject{{"left", runJson(room.left)}, {"right", runJson(room.right)}});
    entry.insert(QStringLiteral("alignment"), alignmentName(alignment));
    out.append(entry);

    // Without a brush the rectangles are outlines and the capture stays visible inside them.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(230, 40, 40), 1, Qt::DashLine));
    p.drawRect(m.eraseRect);
    p.setPen(QPen(QColor(20, 170, 60), 1));
    p.drawRect(m.ink);
    p.setPen(QPen(QColor(30, 90, 230), 1.5));
    p.drawLine(QPointF(m.ink.left(), m.baselineY), QPointF(m.ink.right(), m.baselineY));
    if (!m.tilted) {
      drawRun(p, m, room.left, -1);
      drawRun(p, m, room.right, +1);
    }
    // Ends one pixel above the ink box, and is painted last so that this line's own outlines do
    // not cover its letter.
    const QRectF badge(m.ink.left(), m.ink.top() - 13, 12, 12);
    p.fillRect(badge, QColor(30, 30, 30, 200));
    p.setPen(Qt::white);
    p.drawText(badge, Qt::AlignCenter,
               alignment ? QString(QChar::fromLatin1(alignmentName(alignment)[0]).toUpper()) : QStringLiteral("-"));
  }
  // Finishes painting before the image is saved, as p itself lives until main returns.
  p.end();
  const QString outPath = parser.value(QStringLiteral("out"));
  if (!drawing.save(outPath)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(outPath));
    return 1;
  }
  // completeBaseName removes the last suffix only: shots/a.v2.png gives shots/a.v2.json, beside
  // the drawing.
  const QString jsonPath = parser.isSet(QStringLiteral("json"))
                               ? parser.value(QStringLiteral("json"))
                               : QFileInfo(outPath).path() + QLatin1Char('/') + QFileInfo(outPath).completeBaseName() +
                                     QStringLiteral(".json");
  QFile json(jsonPath);
  // write returns -1 on an error. The drawing has been saved by now and stays on disk if this step
  // fails.
  if (!json.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      json.write(QJsonDocument(QJsonObject{{"lines", out}, {"tiltThreshold", threshold}}).toJson()) < 0) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(jsonPath));
    return 1;
  }
  std::printf("%zu lines, %zu measured\n", lines.size(), measures.size());
  return 0;
}
