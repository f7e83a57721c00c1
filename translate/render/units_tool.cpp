// kelvane-translate-units: the translation units of one recognised capture, for review. Reads the
// recognition as kelvane-ocr-probe prints it, prints the reading blocks, the system engine's units
// (with the glossary's answer for each short unit, in whichever direction it has one) and the
// blocks the renderer reflows as JSON, and draws the blocks numbered in reading order over the
// capture.
//
//   kelvane-translate-units --ocr LINES.json [--image CAPTURE.png --draw OUT.png]
#include <QCommandLineParser>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>

#include <cstdio>
#include <expected>
#include <map>
#include <set>

#include "leak_check.h"
#include "translation_units.h"
#include "ui_glossary.h"

using namespace kelvane;
using namespace kelvane::render;

namespace {

std::expected<QRectF, QString> rectOf(const QJsonValue& value, const QString& where) {
  // toArray() gives an empty array for another type, and the size test comes before the indexing.
  // A zero width or height passes, as do negative x and y; a negative size does not.
  const QJsonArray a = value.toArray();
  if (!value.isArray() || a.size() != 4 || !a[0].isDouble() || !a[1].isDouble() || !a[2].isDouble() ||
      !a[3].isDouble() || a[2].toDouble() < 0 || a[3].toDouble() < 0)
    return std::unexpected(where + QStringLiteral(": rect is not [x, y, width, height]"));
  return QRectF(a[0].toDouble(), a[1].toDouble(), a[2].toDouble(), a[3].toDouble());
}

// The recognised paragraphs of a probe's JSON; lines that no paragraph lists become paragraphs of
// their own, in the order of the line list.
std::expected<std::vector<KVOCRParagraph>, QString> readRecognition(const QByteArray& json) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError)
    return std::unexpected(QStringLiteral("not JSON: ") + error.errorString());
  // A top level that is an array gives an empty object here and so fails on the missing "lines".
  const QJsonObject root = document.object();
  if (!root.value(QStringLiteral("lines")).isArray()) return std::unexpected(QStringLiteral("no \"lines\" array"));

  // The map finds a line by its id but iterates in id order, so the list order is kept beside it
  // for the lines left over at the end.
  std::map<QUuid, KVOCRLine> lines;
  std::vector<QUuid> order;
  const QJsonArray lineList = root.value(QStringLiteral("lines")).toArray();
  for (qsizetype i = 0; i < lineList.size(); ++i) {
    const QString where = QStringLiteral("lines[%1]").arg(i);
    // An element that is no object reads as an empty one and is reported for its id.
    const QJsonObject object = lineList[i].toObject();
    KVOCRLine line;
    line.id = QUuid::fromString(object.value(QStringLiteral("id")).toString());
    if (line.id.isNull()) return std::unexpected(where + QStringLiteral(": id is not a UUID"));
    if (!object.value(QStringLiteral("text")).isString()) return std::unexpected(where + QStringLiteral(": no text"));
    line.text = object.value(QStringLiteral("text")).toString();
    const auto rect = rectOf(object.value(QStringLiteral("rect")), where);
    if (!rect) return std::unexpected(rect.error());
    line.pixelRect = *rect;
    if (!lines.emplace(line.id, line).second) return std::unexpected(where + QStringLiteral(": id listed twice"));
    order.push_back(line.id);
  }

  std::vector<KVOCRParagraph> paragraphs;
  // Shared by all paragraphs, so a line can belong to one paragraph at most, and once within it.
  std::set<QUuid> placed;
  // Without a "paragraphs" array the loop does not run and each line becomes its own paragraph
  // below.
  const QJsonArray paragraphList = root.value(QStringLiteral("paragraphs")).toArray();
  for (qsizetype i = 0; i < paragraphList.size(); ++i) {
    KVOCRParagraph paragraph;
    paragraph.id = QUuid::createUuid();
    for (const QJsonValue& id : paragraphList[i].toObject().value(QStringLiteral("lines")).toArray()) {
      // An unreadable id becomes the null UUID, which cannot match because null ids were refused
      // above.
      const auto found = lines.find(QUuid::fromString(id.toString()));
      if (found == lines.end() || !placed.insert(found->first).second)
        return std::unexpected(QStringLiteral("paragraphs[%1]: unknown or repeated line %2").arg(i).arg(id.toString()));
      paragraph.lines.push_back(found->second);
    }
    paragraphs.push_back(paragraph);
  }
  // These follow the listed paragraphs. With lines A, B, C and one paragraph holding B, the result
  // is B, A, C.
  for (const QUuid& id : order)
    if (!placed.contains(id)) paragraphs.push_back({QUuid::createUuid(), {}, {lines.at(id)}, lines.at(id).pixelRect});
  return paragraphs;
}

QString idText(const QUuid& id) { return id.toString(QUuid::WithoutBraces); }

// An empty object stands for no hit, which is what main() tests for. English to Chinese is asked
// first, so a text with an entry in both directions reports only "en>zh-Hans".
QJsonObject glossaryHit(const KVUIGlossary* glossary, const QString& text) {
  if (glossary == nullptr) return {};
  const QString en = QStringLiteral("en");
  const QString zh = QStringLiteral("zh-Hans");
  for (const auto& [source, target] : {std::pair(en, zh), std::pair(zh, en)})
    if (const auto hit = glossary->lookup(text, source, target))
      return {{"direction", source + QLatin1Char('>') + target}, {"text", *hit}};
  return {};
}

QRectF unionOf(const ReadingBlock& block) {
  // Starts as a null rectangle, which united() ignores; otherwise the union would reach to the
  // origin. A block without lines gives the null rectangle back.
  QRectF rect;
  for (const KVOCRLine& line : block) rect = rect.united(line.pixelRect);
  return rect;
}

// The blocks over the capture: each line outlined, each block framed and numbered in reading order.
QImage drawBlocks(const QImage& capture, const std::vector<ReadingBlock>& blocks) {
  // QPainter cannot draw on an indexed image, which a PNG may load as, so the capture is brought
  // to a format it can paint on.
  QImage image = capture.convertToFormat(QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QFont font(QStringLiteral("Noto Sans"));
  font.setPixelSize(14);
  font.setBold(true);
  p.setFont(font);
  static const QColor colours[] = {QColor(230, 60, 60), QColor(40, 120, 230), QColor(20, 160, 90), QColor(200, 120, 0),
                                   QColor(150, 60, 200)};
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // The five colours repeat, so block 6 has the colour of block 1; the number tells them apart.
    const QColor colour = colours[i % std::size(colours)];
    p.setPen(QPen(colour, 1, Qt::DotLine));
    for (const KVOCRLine& line : blocks[i]) p.drawRect(line.pixelRect);
    // Three pixels outside the lines, so that the frame does not cover their dotted outlines.
    const QRectF frame = unionOf(blocks[i]).adjusted(-3, -3, 3, 3);
    p.setPen(QPen(colour, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(frame);
    const QString number = QString::number(i + 1);
    // Sits on the frame's top edge and widens with the digits: 19 pixels for "7", 28 for "12".
    const QRectF badge(frame.left() - 2, frame.top() - 18, 10 + 9 * number.size(), 18);
    p.fillRect(badge, colour);
    p.setPen(Qt::white);
    p.drawText(badge, Qt::AlignCenter, number);
  }
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  // Drawing text with QFont and QPainter needs a QGuiApplication to exist.
  QGuiApplication app(argc, argv);
  kelvane::checkLeaksWhenTheApplicationEnds();
  QCommandLineParser parser;
  parser.addHelpOption();
  parser.addOption(
      {QStringLiteral("ocr"), QStringLiteral("Recognition JSON (kelvane-ocr-probe)."), QStringLiteral("file")});
  parser.addOption({QStringLiteral("image"), QStringLiteral("The recognised capture."), QStringLiteral("file")});
  parser.addOption(
      {QStringLiteral("draw"), QStringLiteral("Where to save the numbered blocks."), QStringLiteral("file")});
  // Ends the process itself for --help or an unknown option, so the code below sees only options
  // it knows.
  parser.process(app);
  // --image and --draw go together: one without the other is a usage error. Exit code 2 means
  // wrong usage, 1 a file that could not be read, understood or written.
  if (!parser.isSet(QStringLiteral("ocr")) ||
      parser.isSet(QStringLiteral("draw")) != parser.isSet(QStringLiteral("image"))) {
    std::fputs("usage: kelvane-translate-units --ocr LINES.json [--image CAPTURE.png --draw OUT.png]\n", stderr);
    return 2;
  }

  QFile file(parser.value(QStringLiteral("ocr")));
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "cannot read %s: %s\n", qPrintable(file.fileName()), qPrintable(file.errorString()));
    return 1;
  }
  const auto paragraphs = readRecognition(file.readAll());
  if (!paragraphs) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(file.fileName()), qPrintable(paragraphs.error()));
    return 1;
  }

  // The same list feeds the JSON and the drawing, and both number from i + 1, so a number on the
  // picture is the "number" in the output.
  const std::vector<ReadingBlock> blocks = readingOrderLines(*paragraphs);
  QJsonArray blockList;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    QJsonArray lines;
    for (const KVOCRLine& line : blocks[i]) lines.append(QJsonObject{{"id", idText(line.id)}, {"text", line.text}});
    blockList.append(QJsonObject{{"number", static_cast<qint64>(i + 1)}, {"lines", lines}});
  }
  // May be null; glossaryHit() then finds nothing and the units are printed without answers.
  const KVUIGlossary* glossary = KVUIGlossary::shared();
  QJsonArray unitList;
  for (const auto& unit : buildReflowUnits(*paragraphs)) {
    QJsonArray ids;
    QStringList texts;
    for (const KVOCRLine& line : unit) {
      ids.append(idText(line.id));
      texts << line.text;
    }
    QJsonObject entry{{"lines", ids}, {"text", texts.join(u'\n')}};
    // Only a unit of a single line is looked up. The "glossary" key is left out when there is no
    // hit, so its absence covers both a unit that was not asked and one without an entry.
    if (unit.size() == 1)
      if (const QJsonObject hit = glossaryHit(glossary, unit.front().text); !hit.isEmpty())
        entry.insert("glossary", hit);
    unitList.append(entry);
  }
  QJsonArray reflowed;
  for (const auto& ids : multiLineParagraphUnits(*paragraphs)) {
    QJsonArray list;
    for (const QUuid& id : ids) list.append(idText(id));
    reflowed.append(list);
  }
  const QJsonObject out{{"blocks", blockList}, {"units", unitList}, {"reflowed", reflowed}};
  // Printed before the drawing starts, so a bad image or output path ends with code 1 but still
  // leaves the complete JSON on stdout.
  std::fputs(QJsonDocument(out).toJson(QJsonDocument::Indented).constData(), stdout);

  if (parser.isSet(QStringLiteral("draw"))) {
    const QImage capture(parser.value(QStringLiteral("image")));
    if (capture.isNull()) {
      std::fprintf(stderr, "cannot read the image %s\n", qPrintable(parser.value(QStringLiteral("image"))));
      return 1;
    }
    // save() takes the image format from the suffix of the output name.
    if (!drawBlocks(capture, blocks).save(parser.value(QStringLiteral("draw")))) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(parser.value(QStringLiteral("draw"))));
      return 1;
    }
  }
  return 0;
}
