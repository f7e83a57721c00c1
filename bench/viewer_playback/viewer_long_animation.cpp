// Long animations as the viewer opens them, one case per child process so that each peak memory
// figure is its own:
//   kelvane-viewer-long-animation          makes the fixtures when missing, runs every case, prints a table
//   kelvane-viewer-long-animation <file>   one case: "load_ms first_ms walk_ms frames held_MiB peak_MiB"
// load: ViewerDocument::load (the still first frame, the information, the animation's container);
// first: the animation's first frame decoded after that; walk: every shown frame asked for in turn.
// The fixtures are 10,000 frames each: a GIF and a WebP on a 4096 x 4096 canvas, a GIF of 64 x 64.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

#include "long_animation_files.h"
#include "viewer_animation.h"
#include "viewer_document.h"

namespace {

using kelvane::KVViewerAnimation;

double maxRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

int runCase(const QString& path) {
  QElapsedTimer clock;
  clock.start();
  const std::optional<kelvane::ViewerDocument> document = kelvane::ViewerDocument::load(QUrl::fromLocalFile(path));
  const double loadMs = clock.nsecsElapsed() / 1e6;
  if (!document || !document->animation) return 3;
  const KVViewerAnimation& animation = *document->animation;
  clock.restart();
  if (animation.waitForFrame(0).isNull()) return 4;
  const double firstMs = clock.nsecsElapsed() / 1e6;
  clock.restart();
  std::uint64_t held = 0;
  for (int i = 0; i < animation.frameCount(); ++i) {
    if (animation.waitForFrame(i).isNull()) return 5;
    held = std::max(held, animation.heldBytes());
  }
  const double walkMs = clock.nsecsElapsed() / 1e6;
  std::printf("%.1f %.1f %.1f %d %.1f %.1f\n", loadMs, firstMs, walkMs, animation.frameCount(), held / 1048576.0,
              maxRssMiB());
  return 0;
}

bool makeFixtures(const QString& dir) {
  QDir().mkpath(dir);
  constexpr int kFrames = 10000;
  if (!QFileInfo::exists(dir + "/wide.gif") &&
      !kelvane::test::writeLongGif(dir + "/wide.gif", {4096, 4096}, kFrames, 16))
    return false;
  if (!QFileInfo::exists(dir + "/small.gif") && !kelvane::test::writeLongGif(dir + "/small.gif", {64, 64}, kFrames, 1))
    return false;
  if (!QFileInfo::exists(dir + "/wide.webp")) {
    QByteArray squares[3];
    for (int c = 0; c < 3; ++c) {
      QImage square(16, 16, QImage::Format_RGB32);
      square.fill(kelvane::test::kLongAnimationColours[c]);
      const QString png = dir + QString("/square%1.png").arg(c);
      const QString webp = dir + QString("/square%1.webp").arg(c);
      QProcess cwebp;
      if (!square.save(png)) return false;
      cwebp.start("cwebp", {"-quiet", "-lossless", png, "-o", webp});
      if (!cwebp.waitForFinished(-1) || cwebp.exitCode() != 0) return false;
      QFile file(webp);
      if (!file.open(QIODevice::ReadOnly)) return false;
      squares[c] = file.readAll();
    }
    if (!kelvane::test::writeLongWebP(dir + "/wide.webp", {4096, 4096}, kFrames, 16, squares)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc > 1) return runCase(QString::fromLocal8Bit(argv[1]));
  const QString dir = QStringLiteral(KELVANE_BENCH_FIXTURES);
  if (!makeFixtures(dir)) {
    std::fprintf(stderr, "kelvane-viewer-long-animation: cannot make the fixtures (cwebp)\n");
    return 1;
  }
  std::printf("%-11s %9s %9s %9s %6s %9s %9s\n", "file", "load ms", "first ms", "walk ms", "frames", "held MiB",
              "peak MiB");
  for (const QString name : {"wide.gif", "small.gif", "wide.webp"}) {
    QProcess p;
    p.start(QCoreApplication::applicationFilePath(), {dir + "/" + name});
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
      std::printf("%-11s failed (%d)\n", qPrintable(name), p.exitCode());
      continue;
    }
    const QStringList f = QString::fromUtf8(p.readAllStandardOutput()).simplified().split(' ');
    if (f.size() < 6) continue;
    std::printf("%-11s %9s %9s %9s %6s %9s %9s\n", qPrintable(name), qPrintable(f[0]), qPrintable(f[1]),
                qPrintable(f[2]), qPrintable(f[3]), qPrintable(f[4]), qPrintable(f[5]));
  }
  std::printf("budget %.0f MiB of decoded frames per animation\n", KVViewerAnimation::kFrameBudget / 1048576.0);
  return 0;
}
