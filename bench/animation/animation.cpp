// Decodes animations into sequences as the compare view and the viewer do, one case per child
// process so that each peak memory figure is its own:
//   kelvane-animation            makes the fixtures when missing, runs every case, prints a table
//   kelvane-animation <file>     one case: "first_ms total_ms frames edge peak_MiB growth_MiB"
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/resource.h>

#include <cstdio>
#include <optional>

#include "animation_decoders.h"
#include "animation_sequence.h"

namespace {

using kelvane::KVAnimationSequence;
using kelvane::KVAnimationSource;

double maxRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in KiB. It is a high-water mark that never falls, so a second case in
  // the same process would inherit the first one's peak.
  return usage.ru_maxrss / 1024.0;
}

// Passes frames through and notes when the first wanted one is there.
class Timed final : public KVAnimationSource {
 public:
  // Keeps references only, so the source and the clock must outlive it.
  Timed(KVAnimationSource& inner, QElapsedTimer& clock) : inner_(inner), clock_(clock) {}
  int frameCount() const override { return inner_.frameCount(); }
  QSize canvasSize() const override { return inner_.canvasSize(); }
  std::optional<Frame> next(bool wantImage) override {
    auto frame = inner_.next(wantImage);
    // Only the first call that wants an image sets this. The clock has run since before the file
    // was opened, so the time includes opening and reading it.
    if (wantImage && !firstMs) firstMs = clock_.nsecsElapsed() / 1e6;
    return frame;
  }
  std::optional<double> firstMs;

 private:
  KVAnimationSource& inner_;
  QElapsedTimer& clock_;
};

// Measures one file and prints its six figures as a single line on stdout. The exit code tells
// which step failed: 2 for opening the file, 3 for making the source, 4 for decoding the sequence.
int runCase(const QString& path) {
  const double before = maxRssMiB();
  QElapsedTimer clock;
  clock.start();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return 2;
  // Declared outside the branch and before the source, because the WebP source is given a span
  // that does not own these bytes.
  QByteArray bytes;
  std::unique_ptr<KVAnimationSource> source;
  if (path.endsWith(".gif")) {
    source = kelvane::openGifAnimation(file);
  } else {
    bytes = file.readAll();
    source = kelvane::openWebPAnimation(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())));
  }
  if (!source) return 3;
  // Goes to stderr because main() splits the whole of a child's stdout into fields.
  std::fprintf(stderr, "%s: opened after %.1f ms\n", qPrintable(QFileInfo(path).fileName()),
               clock.nsecsElapsed() / 1e6);
  Timed timed(*source, clock);
  const auto sequence = KVAnimationSequence::decode(timed);
  const double totalMs = clock.nsecsElapsed() / 1e6;
  if (!sequence) return 4;
  const QImage& first = sequence->frames().front().image;
  // The frame size is printed without blanks, as in 1000x1000, so that it stays one field. Growth
  // is the peak now less the peak before the file was opened.
  std::printf("%.1f %.1f %zu %dx%d %.1f %.1f\n", timed.firstMs.value_or(0), totalMs, sequence->frames().size(),
              first.width(), first.height(), maxRssMiB(), maxRssMiB() - before);
  return 0;
}

// True only when the program started, ended normally and returned 0. It waits without a time
// limit, and the tool's own error messages go straight to the terminal.
bool run(const QString& program, const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(program, args);
  return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The fixtures: 480 frames of 1000 x 1000 noise-like pictures at 4 cs, and 60 frames of 2000 x 2000
// lossy WebP at 40 ms.
bool makeFixtures(const QString& dir) {
  QDir().mkpath(dir);
  const QString gif = dir + "/long-1000.gif";
  const QString webp = dir + "/large-2000.webp";
  // Pictures and animations already in the folder are kept, so later runs skip the slow making.
  // The fixed seeds 1 to 3 give three different pictures.
  if (!QFileInfo::exists(dir + "/p0.png"))
    for (int i = 0; i < 3; ++i)
      if (!run("convert", {"-size", "1000x1000", "-seed", QString::number(i + 1), "plasma:fractal",
                           dir + QString("/p%1.png").arg(i)}))
        return false;
  if (!QFileInfo::exists(gif)) {
    // A GIF frame holds at most 256 colours, so each picture is reduced before the frames are
    // joined.
    for (int i = 0; i < 3; ++i)
      if (!run("convert", {dir + QString("/p%1.png").arg(i), "-colors", "256", dir + QString("/p%1.gif").arg(i)}))
        return false;
    QStringList frames{"--loopcount=forever", "-d4"};
    // Repeats the three pictures in turn, p0, p1, p2, p0 and so on, each used 160 times in 480
    // frames.
    for (int i = 0; i < 480; ++i) frames << dir + QString("/p%1.gif").arg(i % 3);
    if (!run("gifsicle", frames << "-o" << gif)) return false;
  }
  if (!QFileInfo::exists(webp)) {
    for (int i = 0; i < 3; ++i)
      if (!run("convert", {dir + QString("/p%1.png").arg(i), "-resize", "2000x2000", dir + QString("/q%1.png").arg(i)}))
        return false;
    QStringList frames{"-loop", "0", "-lossy", "-q", "70", "-d", "40"};
    // The same cycle over the enlarged pictures, each used 20 times in 60 frames.
    for (int i = 0; i < 60; ++i) frames << dir + QString("/q%1.png").arg(i % 3);
    if (!run("img2webp", frames << "-o" << webp)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // With an argument this process is a child that measures one file; without one it is the parent
  // that starts such children.
  if (argc > 1) return runCase(QString::fromLocal8Bit(argv[1]));
  const QString dir = QStringLiteral(KELVANE_BENCH_FIXTURES);
  if (!makeFixtures(dir)) {
    std::fprintf(stderr, "kelvane-animation: cannot make the fixtures (convert, gifsicle, img2webp)\n");
    return 1;
  }
  std::printf("%-18s %10s %10s %6s %10s %9s %10s\n", "file", "first ms", "total ms", "frames", "frame", "peak MiB",
              "growth MiB");
  for (const QString name : {"long-1000.gif", "large-2000.webp"}) {
    QProcess p;
    // Starts this same program again with the fixture's path, which leads to runCase().
    p.start(QCoreApplication::applicationFilePath(), {dir + "/" + name});
    // A failed case gets a row with its exit code and the next one still runs; main() returns 0
    // all the same.
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
      std::printf("%-18s failed (%d)\n", qPrintable(name), p.exitCode());
      continue;
    }
    // simplified() drops the line's trailing newline, so the split gives exactly the six fields
    // runCase() printed.
    const QStringList f = QString::fromUtf8(p.readAllStandardOutput()).simplified().split(' ');
    if (f.size() < 6) continue;
    std::printf("%-18s %10s %10s %6s %10s %9s %10s\n", qPrintable(name), qPrintable(f[0]), qPrintable(f[1]),
                qPrintable(f[2]), qPrintable(f[3]), qPrintable(f[4]), qPrintable(f[5]));
  }
  std::printf("budget %.0f MiB of frames per sequence\n", KVAnimationSequence::kMemoryBudget / 1048576.0);
  return 0;
}
