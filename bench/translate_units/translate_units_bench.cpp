// kelvane-translate-units-bench: the unit cutting of one recognised screen of 150 lines (reading
// blocks, the system engine's units, the reflowed blocks and the write-back of every unit's
// translation, split over its lines), and the glossary's load from its resource, in rounds.
// Reports the median and worst round against the budgets (20 ms and 10 ms). Reported, not asserted.
//   build/release/bench/translate_units/kelvane-translate-units-bench [ROUNDS]
#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "translation_units.h"
#include "ui_glossary.h"

namespace {

using namespace kelvane;
using namespace kelvane::render;

KVOCRLine line(const QString& text, double x, double y, double width, double height) {
  KVOCRLine l;
  l.id = QUuid::createUuid();
  l.text = text;
  l.pixelRect = QRectF(x, y, width, height);
  return l;
}

// 150 lines as a settings screen reads: a column of 60 labels (some Chinese), and beside it 18
// paragraphs of five stacked lines (English and Chinese), grouped by recognition in pieces of
// three lines.
std::vector<KVOCRParagraph> screen() {
  std::vector<KVOCRLine> lines;
  for (int i = 0; i < 60; ++i)
    lines.push_back(
        line(i % 3 ? QStringLiteral("Setting %1").arg(i) : QStringLiteral("设置项目"), 20, 40.0 * i, 120, 18));
  for (int p = 0; p < 18; ++p)
    for (int k = 0; k < 5; ++k)
      lines.push_back(
          line(p % 2 ? QStringLiteral("这是一段较长的说明文字，第%1段第%2行").arg(p).arg(k)
                     : QStringLiteral("This paragraph %1 explains a setting at length, line %2").arg(p).arg(k),
               300, 140.0 * p + 24.0 * k, 500, 20));
  std::vector<KVOCRParagraph> paragraphs;
  for (std::size_t i = 0; i < lines.size(); i += 3) {
    KVOCRParagraph paragraph;
    paragraph.id = QUuid::createUuid();
    paragraph.lines.assign(lines.begin() + static_cast<std::ptrdiff_t>(i),
                           lines.begin() + static_cast<std::ptrdiff_t>(std::min(i + 3, lines.size())));
    paragraphs.push_back(paragraph);
  }
  return paragraphs;
}

void report(const char* what, std::vector<double> ms, double budget) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-32s median %7.3f ms  worst %7.3f ms  budget %5.1f ms  %s\n", what, ms[ms.size() / 2], ms.back(),
              budget, ms[ms.size() / 2] <= budget ? "within" : "OVER");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const std::vector<KVOCRParagraph> paragraphs = screen();

  std::vector<double> units;
  std::size_t unitCount = 0;
  std::size_t written = 0;
  for (int round = 0; round < rounds; ++round) {
    QElapsedTimer timer;
    timer.start();
    const auto reflow = buildReflowUnits(paragraphs);
    const auto reflowed = multiLineParagraphUnits(paragraphs);
    LineTranslations translations;
    for (const auto& unit : reflow) {
      QString source;
      for (const KVOCRLine& l : unit) source += l.text + QLatin1Char(' ');
      assignUnitTranslation(source, unit, translations);
    }
    units.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    unitCount = reflow.size() + reflowed.size();
    written = translations.size();
  }
  std::printf("150 lines: %zu units and reflowed blocks, %zu lines written\n", unitCount, written);
  report("units, blocks and write-back", units, 20);

  std::vector<double> loads;
  for (int round = 0; round < rounds; ++round) {
    QElapsedTimer timer;
    timer.start();
    const auto glossary = KVUIGlossary::loadResource(QStringLiteral("ui-glossary.en-zh-Hans.json"));
    loads.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    if (!glossary) {
      std::fprintf(stderr, "the glossary resource did not load\n");
      return 1;
    }
  }
  report("glossary load", loads, 10);
  return 0;
}
