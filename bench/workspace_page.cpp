// Workspace page benchmark: 500 photos dropped on the page in a 1180 x 780 window (run it under
// scripts/x11-session for a real display). With compression held back it times the drop until the
// list has drawn its first cards, the thumbnails of the cards in view and of all 500 files on a
// two-worker pool, the frame time while the list scrolls, and the thumbnail cache's memory.
//
//   scripts/x11-session build/release/bench/kelvane-workspace-page [files]   (default 500)
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "file_card_view.h"
#include "thumbnail_cache.h"
#include "workspace_task_list.h"
#include "workspace_view.h"

namespace {

using namespace kelvane;
using Steady = std::chrono::steady_clock;

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A photo-like picture: smooth gradients with a little texture, different per file.
QImage photo(int i) {
  QImage image(1200, 900, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x)
      line[x] = qRgb((x / 5 + i * 7) % 256, (y / 4 + i * 3) % 256, ((x ^ y) & 31) + 100 + i % 100);
  }
  return image;
}

void pump(int times = 3) {
  for (int i = 0; i < times; ++i) QCoreApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir home;
  for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
    qputenv(v, (home.path() + "/" + v).toUtf8());
  QApplication app(argc, argv);
  const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;

  std::printf("making %d photos of 1200 x 900...\n", files);
  std::vector<QUrl> urls;
  const QString folder = home.path() + "/photos";
  QDir().mkpath(folder);
  for (int i = 0; i < files; ++i) {
    const QString path = folder + QStringLiteral("/IMG_%1.jpg").arg(i, 4, 10, QChar('0'));
    if (!photo(i).save(path, "JPEG", 88)) return 1;
    urls.push_back(QUrl::fromLocalFile(path));
  }

  // Compression waits until the end: the figures are the page's own.
  std::atomic<bool> hold{true};
  KVWorkspaceEnvironment env;
  const auto compress = env.engine.compress;
  env.engine.compress = [&hold, compress](const QByteArray& data, const KVCompressOptions& options) {
    while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return compress(data, options);
  };
  WorkspaceViewModel model(KVDirectorySettingsStore::live(), nullptr, nullptr, env);
  KVThumbnailCache cards(2);
  WorkspacePageServices services;
  services.thumbnails = &cards;
  WorkspaceView page(model, nullptr, services);
  page.resize(1180, 780);
  page.show();
  pump(20);

  const auto dropped = Steady::now();
  page.handleDrop(QList<QUrl>(urls.begin(), urls.end()));
  pump();
  page.repaint();
  const double listShown = ms(Steady::now() - dropped);
  const int cardsMade = static_cast<int>(page.taskList()->cards().size());

  auto allThumbs = [&] {
    for (FileCardView* c : page.taskList()->cards())
      if (!c->hasThumbnail()) return false;
    return true;
  };
  while (!allThumbs() && ms(Steady::now() - dropped) < 60000) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
  const double visibleThumbs = ms(Steady::now() - dropped);

  // Scrolling: 60 pixels a frame from the top to the bottom, each frame painted at once.
  QScrollBar* bar = page.scrollArea()->verticalScrollBar();
  std::vector<double> frames;
  for (int v = 0; v <= bar->maximum(); v += 60) {
    const auto start = Steady::now();
    bar->setValue(v);
    page.repaint();
    frames.push_back(ms(Steady::now() - start));
  }
  std::sort(frames.begin(), frames.end());

  // All files through a fresh two-worker cache.
  KVThumbnailCache pool(2);
  QObject context;
  int delivered = 0;
  const auto thumbsStart = Steady::now();
  for (const QUrl& u : urls) pool.thumbnail(u, &context, [&delivered](const QImage&) { ++delivered; });
  while (delivered < files) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  const double allThumbsMs = ms(Steady::now() - thumbsStart);

  std::printf("files                          %d\n", files);
  std::printf("drop to the list drawn         %.1f ms (%d cards made)\n", listShown, cardsMade);
  std::printf("thumbnails of the cards in view %.1f ms after the drop\n", visibleThumbs);
  std::printf("scroll frame (%zu frames)       median %.2f ms, p95 %.2f ms, worst %.2f ms\n", frames.size(),
              frames[frames.size() / 2], frames[frames.size() * 95 / 100], frames.back());
  std::printf("all thumbnails, 2 workers      %.0f ms (%.1f ms a file)\n", allThumbsMs, allThumbsMs / files);
  std::printf("thumbnail cache                %zu entries, %.2f MiB of pixels\n", pool.cache().count(),
              pool.cache().bytes() / 1048576.0);
  // The 500 held compressions are not part of the figures: leave without running them.
  std::fflush(stdout);
  std::quick_exit(0);
}
