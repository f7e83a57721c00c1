// kelvane-translate-render-bench: whole renders of one translated capture. Draws the layout
// benchmark's 2560 x 1440 screen of 150 lines once and gives every line a translation (the
// English ones about 1.3 times as long, the Chinese ones in English), then times renders through
// the render queue as the application asks for them, each with its own text engine. Prints the
// median and worst render and how far the process's resident memory rose at most during one
// render after the first (which loads the fonts), against the capture's own size.
//   taskset -c 4,5 scripts/x11-session build/release/bench/translate_layout/kelvane-translate-render-bench [ROUNDS]
#include <QElapsedTimer>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "layout_screen.h"
#include "translate_renderer.h"

using namespace kelvane;
using namespace kelvane::render;
using namespace kelvane::render::bench;

namespace {

// VmRSS or VmHWM of /proc/self/status in MiB; -1 when it cannot be read.
double statusMiB(const char* key) {
  std::FILE* file = std::fopen("/proc/self/status", "r");
  if (!file) return -1;
  char line[256];
  double kib = -1;
  const std::size_t length = std::strlen(key);
  while (std::fgets(line, sizeof line, file))
    if (std::strncmp(line, key, length) == 0 && line[length] == ':') kib = std::atof(line + length + 1);
  std::fclose(file);
  return kib < 0 ? -1 : kib / 1024;
}

// Starts a new peak: the kernel sets the high-water mark back to the current resident size.
bool resetPeak() {
  std::FILE* file = std::fopen("/proc/self/clear_refs", "w");
  if (!file) return false;
  const bool written = std::fputs("5", file) >= 0;
  return std::fclose(file) == 0 && written;
}

QString translationOf(const QString& text) {
  static const std::pair<const char*, const char*> map[] = {
      {"Display settings", "Bildschirmeinstellungen"},
      {"显示设置与快捷键", "Display settings and shortcuts"},
      {"Keyboard shortcuts", "Tastenkombinationen"},
      {"自动检查更新", "Check for updates automatically"},
      {"Open the capture folder", "Den Aufnahmeordner öffnen"},
      {"Save", "Speichern"},
      {"截图后复制到剪贴板", "Copy to the clipboard after capture"},
      {"Language and region", "Sprache und Region"},
  };
  for (const auto& [from, to] : map)
    if (text == QString::fromUtf8(from)) return QString::fromUtf8(to);
  return text + QStringLiteral(" (translated)");
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const Screen screen = drawScreen();
  LineTranslations translations;
  std::size_t lineCount = 0;
  for (const auto& paragraph : screen.paragraphs)
    for (const KVOCRLine& line : paragraph.lines) {
      translations[line.id] = translationOf(line.text);
      ++lineCount;
    }
  const double imageMiB = double(screen.image.sizeInBytes()) / (1024.0 * 1024.0);
  // The first render also loads the fonts and their caches, which the process keeps: timed and
  // shown apart. Each later render's memory is its peak resident size over the size before it.
  const double start = statusMiB("VmRSS");
  std::vector<double> times;
  double worstRise = 0;
  for (int round = -1; round < rounds; ++round) {
    const double resident = statusMiB("VmRSS");
    if (round >= 0 && !resetPeak()) {
      std::fprintf(stderr, "cannot reset the peak resident size (/proc/self/clear_refs)\n");
      return 1;
    }
    QElapsedTimer timer;
    timer.start();
    QFuture<RenderResult> future =
        kelvane::render::render(screen.image, screen.paragraphs, translations, QStringLiteral("de"), {});
    future.waitForFinished();
    const double ms = timer.nsecsElapsed() / 1e6;
    {
      const RenderResult result = future.result();
      if (result.status != RenderResult::Status::ok) {
        std::fprintf(stderr, "render failed: %s\n", qPrintable(result.error));
        return 1;
      }
      if (round < 0)
        std::printf("%zu lines, %zu plans; first render %.1f ms, fonts and caches +%.1f MiB\n", lineCount,
                    result.plans.size(), ms, statusMiB("VmRSS") - start);
    }
    future = {};
    if (round < 0) continue;
    times.push_back(ms);
    worstRise = std::max(worstRise, statusMiB("VmHWM") - resident);
  }
  std::sort(times.begin(), times.end());
  std::printf("render       median %8.1f ms  worst %8.1f ms (%d rounds)\n", times[times.size() / 2], times.back(),
              rounds);
  std::printf("peak memory  +%.1f MiB in the worst render = %.2f x the capture (%.1f MiB)\n", worstRise,
              worstRise / imageMiB, imageMiB);
  return 0;
}
