// kelvane-translate-layout: the pixel work of one translated capture. Draws a 2560 x 1440 screen of
// 150 lines (panels, filled buttons, a dark sidebar, Latin and Chinese text) once, then times per
// round, with a new text engine each round (its typeset lines are kept per render): copying the
// capture into a pixel reader, measuring every line, the free room of every line and the column
// verdicts. Prints the median and worst round.
//   taskset -c 4 scripts/x11-session build/release/bench/translate_layout/kelvane-translate-layout [ROUNDS]
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "column_verdicts.h"
#include "free_room.h"
#include "layout_screen.h"
#include "line_measure.h"
#include "text_engine.h"

using namespace kelvane;
using namespace kelvane::render;
using namespace kelvane::render::bench;

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const Screen screen = drawScreen();
  std::size_t lineCount = 0;
  for (const auto& paragraph : screen.paragraphs) lineCount += paragraph.lines.size();
  std::vector<double> copy, measure, room, verdicts, total;
  for (int round = 0; round < rounds; ++round) {
    QtTextEngine engine;
    QElapsedTimer timer;
    timer.start();
    const auto reader = PixelReader::fromImage(screen.image);
    const double t0 = timer.nsecsElapsed() / 1e6;
    LineMeasures measures;
    std::vector<LineRect> rects;
    for (const auto& paragraph : screen.paragraphs)
      for (const KVOCRLine& line : paragraph.lines) {
        rects.push_back({line.id, line.pixelRect});
        if (auto m = measureLine(line, *reader, engine, {}, 0.12)) measures.emplace(line.id, std::move(*m));
      }
    const double t1 = timer.nsecsElapsed() / 1e6;
    FreeRoomCache cache;
    for (const auto& [id, m] : measures) freeRoom(m, cache, rects, *reader);
    const double t2 = timer.nsecsElapsed() / 1e6;
    const Alignments alignments = columnAlignments(screen.paragraphs, measures, {}, cache, rects, *reader);
    const double t3 = timer.nsecsElapsed() / 1e6;
    copy.push_back(t0);
    measure.push_back(t1 - t0);
    room.push_back(t2 - t1);
    verdicts.push_back(t3 - t2);
    total.push_back(t3);
    if (round == 0)
      std::printf("%zu lines, %zu measured, %zu with an alignment, %zu typeset lines\n", lineCount, measures.size(),
                  alignments.size(), engine.layoutCount());
  }
  const auto report = [](const char* name, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("%-12s median %8.2f ms  worst %8.2f ms\n", name, v[v.size() / 2], v.back());
  };
  report("copy", copy);
  report("measure", measure);
  report("free room", room);
  report("verdicts", verdicts);
  report("total", total);
  return 0;
}
