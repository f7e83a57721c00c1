// kelvane-matting: quality and speed of the background removal's matting back ends.
//
// Fixtures are made at run time from the corpus, nothing is stored: subjects with an exact alpha
// (the lossless tux and yellow rose WebP files, four SVG icons rendered with alpha) pasted at two
// scales, off-centre, over (a) plain backgrounds (flat colour, mild gradient, noise) and (b)
// photographs (Aqua, Storm, desert, wood-d); the pasted alpha is the truth. Pictures without a
// subject (flat, gradient, noise) check noSubject. Per class: mean and worst IoU (alpha >= 128),
// mean alpha error in the 8-px band along the true edge, noSubject answers, time per picture.
// Then a 12 MP photograph: time, peak memory over the picture's RGBA size, and how long a cancel
// takes to end the request. The network's own memory (weights and layer blobs, kept between
// requests) is reported apart, and the steps of one request are timed and their peak growth
// measured one by one, at the fixtures' size and at 12 MP; our own steps are timed best of five,
// with the refinement apart, and so is decoding the 12 MP picture as a JPEG, whole and scaled.
//
//   kelvane-matting [--backend network|classical|both] [--size 768|1024] [--threads N] [--quick] [--large]
//   (--large measures the 12 MP photograph only; --threads 0 uses every core available)
//   (run it with nice -n 10 on a shared machine; KELVANE_MATTING_DUMP=<folder> keeps the pictures)
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QSvgRenderer>
#include <QTemporaryDir>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "capped_image.h"
#include "classical_matte.h"
#include "corpus_location.h"
#include "foreground_matte.h"
#include "matte_image.h"
#include "matte_models.h"
#include "network_matte.h"

using namespace kelvane;

namespace {

constexpr QSize kCanvas(1024, 768);

struct Fixture {
  std::string name;
  std::string klass;  // "plain", "photo", "empty"
  QImage image;       // RGB32
  cv::Mat truth;      // CV_8U alpha; empty for pictures without a subject
};

QString corpus(const char* relative) { return QString::fromStdString((test::corpus_dir() / relative).string()); }

QImage subjectFromFile(const char* relative) {
  QImage image = decodeImageFileCapped(corpus(relative));
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage subjectFromSvg(const char* relative) {
  QSvgRenderer svg(corpus(relative));
  QSize size = svg.defaultSize().scaled(600, 600, Qt::KeepAspectRatio);
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  svg.render(&painter);
  return image;
}

QImage plainBackground(int kind) {
  QImage image(kCanvas, QImage::Format_RGB32);
  QRandomGenerator random(7 + kind);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      QRgb c = qRgb(205, 210, 216);
      if (kind == 1) c = qRgb(190 + 40 * x / kCanvas.width(), 200 + 30 * y / kCanvas.height(), 225);
      if (kind == 2) {
        const int n = int(random.bounded(51)) - 25;
        c = qRgb(128 + n, 130 + n, 126 + n);
      }
      image.setPixel(x, y, c);
    }
  return image;
}

// The photograph scaled to cover the canvas, centred.
QImage photoBackground(const char* relative) {
  const QImage photo = decodeImageFileCapped(corpus(relative));
  const QImage scaled = photo.scaled(kCanvas, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  return scaled
      .copy((scaled.width() - kCanvas.width()) / 2, (scaled.height() - kCanvas.height()) / 2, kCanvas.width(),
            kCanvas.height())
      .convertToFormat(QImage::Format_RGB32);
}

// `subject` pasted with its long side at `scale` of the canvas height, centred at (cx, cy) in
// canvas fractions; the truth is the pasted alpha.
Fixture paste(const QImage& background, const QImage& subject, double scale, double cx, double cy) {
  const int side = int(scale * kCanvas.height());
  const QImage sized = subject.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  const QPoint at(int(cx * kCanvas.width()) - sized.width() / 2, int(cy * kCanvas.height()) - sized.height() / 2);
  Fixture f;
  f.image = background.copy();
  QPainter painter(&f.image);
  painter.drawImage(at, sized);
  painter.end();
  f.truth = cv::Mat::zeros(kCanvas.height(), kCanvas.width(), CV_8U);
  for (int y = 0; y < sized.height(); ++y)
    for (int x = 0; x < sized.width(); ++x) {
      const QPoint p = at + QPoint(x, y);
      if (p.x() >= 0 && p.y() >= 0 && p.x() < kCanvas.width() && p.y() < kCanvas.height())
        f.truth.at<uchar>(p.y(), p.x()) = uchar(qAlpha(sized.pixel(x, y)));
    }
  return f;
}

std::vector<Fixture> fixtures(bool quick) {
  struct Subject {
    const char* name;
    QImage image;
  };
  const std::vector<Subject> subjects = {
      {"tux", subjectFromFile("webp/tux.lossless.webp")}, {"rose", subjectFromFile("webp/yellow_rose.lossless.webp")},
      {"010editor", subjectFromSvg("svg/010editor.svg")}, {"synfig", subjectFromSvg("svg/synfig_icon.svg")},
      {"xfwm4", subjectFromSvg("svg/xfwm4.svg")},         {"bisq", subjectFromSvg("svg/bisq.svg")},
  };
  struct Background {
    std::string name, klass;
    QImage image;
  };
  const std::vector<Background> backgrounds = {
      {"flat", "plain", plainBackground(0)},
      {"gradient", "plain", plainBackground(1)},
      {"noise", "plain", plainBackground(2)},
      {"Aqua", "photo", photoBackground("photo/Aqua.jpg")},
      {"Storm", "photo", photoBackground("photo/Storm.jpg")},
      {"desert", "photo", photoBackground("png/desert.png")},
      {"wood-d", "photo", photoBackground("webp/wood-d.webp")},
  };
  struct Placement {
    double scale, cx, cy;
  };
  std::vector<Placement> placements = {{0.7, 0.4, 0.55}, {0.42, 0.64, 0.42}};
  if (quick) placements.resize(1);
  std::vector<Fixture> out;
  for (const Background& b : backgrounds) {
    if (b.image.isNull()) {
      std::fprintf(stderr, "kelvane-matting: background %s missing (scripts/corpus)\n", b.name.c_str());
      std::exit(1);
    }
    for (const Subject& s : subjects) {
      if (s.image.isNull()) {
        std::fprintf(stderr, "kelvane-matting: subject %s missing (scripts/corpus)\n", s.name);
        std::exit(1);
      }
      for (std::size_t i = 0; i < placements.size(); ++i) {
        Fixture f = paste(b.image, s.image, placements[i].scale, placements[i].cx, placements[i].cy);
        f.name = b.name + "/" + s.name + "/" + std::to_string(i);
        f.klass = b.klass;
        out.push_back(std::move(f));
      }
    }
  }
  for (int kind = 0; kind < 3; ++kind)
    out.push_back({std::string(kind == 0   ? "flat"
                               : kind == 1 ? "gradient"
                                           : "noise"),
                   "empty",
                   plainBackground(kind),
                   {}});
  return out;
}

cv::Mat alphaOf(const QImage& cut) {
  cv::Mat alpha(cut.height(), cut.width(), CV_8U);
  for (int y = 0; y < cut.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(cut.constScanLine(y));
    for (int x = 0; x < cut.width(); ++x) alpha.at<uchar>(y, x) = uchar(qAlpha(row[x]));
  }
  return alpha;
}

double iou(const cv::Mat& found, const cv::Mat& truth) {
  const cv::Mat a = found >= 128, b = truth >= 128;
  const double both = cv::countNonZero(a & b), either = cv::countNonZero(a | b);
  return either > 0 ? both / either : 1.0;
}

// Mean |found - truth| / 255 over the pixels within 8 px of the true edge.
double bandError(const cv::Mat& found, const cv::Mat& truth) {
  const cv::Mat solid = truth >= 128;
  const cv::Mat disc = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(17, 17));
  cv::Mat grown, shrunk;
  cv::dilate(solid, grown, disc);
  cv::erode(solid, shrunk, disc);
  const cv::Mat band = grown & ~shrunk;
  cv::Mat diff;
  cv::absdiff(found, truth, diff);
  return cv::mean(diff, band)[0] / 255.0;
}

long rssKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return 0;
}

// Resets the process's peak resident size to its current size.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct ClassStats {
  std::vector<double> iou, band, seconds;
  int noSubject = 0, count = 0;
  // The largest growth of the resident size during one picture, in MiB.
  double peakGrowthMiB = 0;
};

// With KELVANE_MATTING_DUMP set to a folder, every picture and its cut-out are saved there.
void run(const char* label, MatteBackend& backend, const std::vector<Fixture>& set) {
  const QString dumpFolder = qEnvironmentVariable("KELVANE_MATTING_DUMP");
  std::printf("\n## %s back end\n\n", label);
  // The first request loads what the back end needs; it is not counted.
  performForegroundMatte(set.front().image, KVMatteCancellation(), backend);
  std::map<std::string, ClassStats> stats;
  // IoU by background and by subject (the first two parts of a fixture's name).
  std::map<std::string, std::vector<double>> byBackground, bySubject;
  for (const Fixture& f : set) {
    const long before = rssKiB("VmRSS:");
    resetPeak();
    QElapsedTimer timer;
    timer.start();
    const KVMatteResult result = performForegroundMatte(f.image, KVMatteCancellation(), backend);
    const double seconds = timer.nsecsElapsed() / 1e9;
    ClassStats& s = stats[f.klass];
    s.seconds.push_back(seconds);
    s.peakGrowthMiB = std::max(s.peakGrowthMiB, (rssKiB("VmHWM:") - before) / 1024.0);
    ++s.count;
    if (std::holds_alternative<KVMatteNoSubject>(result)) ++s.noSubject;
    if (f.truth.empty()) continue;
    const auto* success = std::get_if<KVMatteSuccess>(&result);
    const cv::Mat found = success ? alphaOf(success->image) : cv::Mat::zeros(f.truth.size(), CV_8U);
    s.iou.push_back(iou(found, f.truth));
    s.band.push_back(bandError(found, f.truth));
    const std::size_t cut = f.name.find('/');
    byBackground[f.name.substr(0, cut)].push_back(s.iou.back());
    bySubject[f.name.substr(cut + 1, f.name.find('/', cut + 1) - cut - 1)].push_back(s.iou.back());
    if (!dumpFolder.isEmpty() && success) {
      QString stem = QString::fromStdString(f.name);
      stem.replace(QLatin1Char('/'), QLatin1Char('-'));
      f.image.save(dumpFolder + QLatin1Char('/') + stem + QStringLiteral(".png"));
      success->image.save(dumpFolder + QLatin1Char('/') + stem + QStringLiteral("-cut.png"));
      QImage(f.truth.data, f.truth.cols, f.truth.rows, int(f.truth.step), QImage::Format_Grayscale8)
          .save(dumpFolder + QLatin1Char('/') + stem + QStringLiteral("-truth.png"));
    }
    std::fprintf(stderr, "%-24s %-9s IoU %.3f band %.3f %.2f s\n", f.name.c_str(), matteResultWord(result),
                 s.iou.back(), s.band.back(), seconds);
  }
  auto mean = [](const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0.0 : sum / v.size();
  };
  const double rgbaMiB = double(kCanvas.width()) * kCanvas.height() * 4 / (1 << 20);
  std::printf(
      "| class | pictures | mean IoU | worst IoU | edge-band alpha error | noSubject answers | mean s | max s | "
      "peak growth |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  for (const auto& [klass, s] : stats) {
    const double worst = s.iou.empty() ? 0 : *std::min_element(s.iou.begin(), s.iou.end());
    const double slowest = *std::max_element(s.seconds.begin(), s.seconds.end());
    const double growth = s.peakGrowthMiB / rgbaMiB;
    if (s.iou.empty())
      std::printf("| %s | %d | - | - | - | %d of %d | %.2f | %.2f | %.1f x RGBA |\n", klass.c_str(), s.count,
                  s.noSubject, s.count, mean(s.seconds), slowest, growth);
    else
      std::printf("| %s | %d | %.3f | %.3f | %.3f | %d of %d | %.2f | %.2f | %.1f x RGBA |\n", klass.c_str(), s.count,
                  mean(s.iou), worst, mean(s.band), s.noSubject, s.count, mean(s.seconds), slowest, growth);
  }
  for (const auto& [title, table] : {std::pair{"background", &byBackground}, std::pair{"subject", &bySubject}}) {
    std::printf("\n| %s | mean IoU | worst IoU |\n|---|---|---|\n", title);
    for (const auto& [name, values] : *table)
      std::printf("| %s | %.3f | %.3f |\n", name.c_str(), mean(values),
                  *std::min_element(values.begin(), values.end()));
  }
  std::fflush(stdout);
}

// Where the time and the memory go: the three steps of one request, each timed and its peak
// growth of the resident size measured on its own.
void steps(const char* label, MatteBackend& backend, const QImage& image) {
  const double rgbaMiB = double(image.width()) * image.height() * 4 / (1 << 20);
  const KVMatteCancellation never;
  const long before = rssKiB("VmRSS:");
  auto measure = [&](const auto& run) {
    resetPeak();
    QElapsedTimer step;
    step.start();
    const bool ok = run();
    return std::tuple{ok, step.nsecsElapsed() / 1e9, (rssKiB("VmHWM:") - before) / 1024.0};
  };
  const std::unique_ptr<MatteRequest> request = backend.makeRequest(image, never);
  const auto [found, mask, maskPeak] = measure([&] { return request->perform().has_value(); });
  const auto [masked, compose, composePeak] =
      measure([&] { return found && request->generateMaskedImage().has_value(); });
  const auto [rendered, render, renderPeak] = measure([&] { return masked && request->render().has_value(); });
  std::printf(
      "%s, %d x %d steps: mask %.2f s, peak growth %.1f MiB = %.1f x RGBA; masked image %.3f s, peak growth "
      "%.1f MiB = %.1f x RGBA; render %.3f s%s\n",
      label, image.width(), image.height(), mask, maskPeak, maskPeak / rgbaMiB, compose, composePeak,
      composePeak / rgbaMiB, render, rendered ? "" : " (a step failed)");
  (void)renderPeak;
  std::fflush(stdout);
}

QImage largePhoto() {
  const QImage photo = decodeImageFileCapped(corpus("photo/the-mouse.jpg"));
  return photo.scaled(4000, 3000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
      .convertToFormat(QImage::Format_RGB32);
}

// Our own work around the network on a 12 MP picture, each the best of five runs (steadier than
// one request on a shared machine): the network's input, and the cut-out composed under a matte
// like the network's (a soft-edged ellipse over a third of the picture).
void ownSteps(int networkSide) {
  const QImage big = largePhoto();
  const cv::Mat bgra = matte::bgraView(big);
  cv::Mat matte = cv::Mat::zeros(networkSide, networkSide, CV_32F);
  cv::ellipse(matte, cv::Point(networkSide / 2, networkSide / 2), cv::Size(networkSide / 3, networkSide / 4), 0, 0, 360,
              cv::Scalar(1), cv::FILLED);
  cv::GaussianBlur(matte, matte, cv::Size(0, 0), 3);
  auto best = [](const auto& step) {
    double fastest = 1e9;
    for (int i = 0; i < 5; ++i) {
      QElapsedTimer timer;
      timer.start();
      step();
      fastest = std::min(fastest, timer.nsecsElapsed() / 1e9);
    }
    return fastest;
  };
  // The same ellipse with a hard edge: nothing to refine, so the difference is the refinement.
  cv::Mat hard = matte >= 0.5f;
  hard.convertTo(hard, CV_32F, 1.0 / 255);
  cv::Mat blob, scaled;  // kept from run to run, as the network keeps them
  const double input = best([&] { matte::networkInput(bgra, networkSide, blob, scaled); });
  const double compose = best([&] { (void)matte::composeCutout(bgra, matte, KVMatteCancellation()); });
  const double plain = best([&] { (void)matte::composeCutout(bgra, hard, KVMatteCancellation()); });
  std::printf(
      "\nours on 12 MP, best of 5: the network's input %.3f s, composing the cut-out %.3f s (under a hard-edged "
      "matte, nothing to refine: %.3f s)\n",
      input, compose, plain);

  // Decoding the photograph as a 12 MP JPEG (quality 90), and the corpus's own photograph (9.2 MP):
  // whole, and at a reduced scale (the JPEG decoder scales by 1/2 or 1/4 while decoding) as a
  // network input could be taken from.
  QTemporaryDir folder;
  const QString path = folder.path() + QStringLiteral("/large.jpg");
  if (!folder.isValid() || !big.save(path, "JPEG", 90)) return;
  for (const QString& file : {path, corpus("photo/the-mouse.jpg")}) {
    for (const int maxSide : {0, 2000, 1000}) {
      QSize got;
      const double seconds = best([&] {
        const auto decoded = decodeImageUpright(file, KVDecodeOptions{maxSide});
        got = decoded ? decoded->size() : QSize();
      });
      std::printf("decoding %s (%lld bytes)%s, best of 5: %.3f s (%d x %d)\n",
                  file == path ? "the 12 MP JPEG" : "photo/the-mouse.jpg", QFileInfo(file).size(),
                  maxSide ? qPrintable(QStringLiteral(" at most %1 px long").arg(maxSide)) : "", seconds, got.width(),
                  got.height());
    }
  }
  std::fflush(stdout);
}

void large(const char* label, const std::shared_ptr<MatteBackend>& backend) {
  const QImage big = largePhoto();
  const double rgbaMiB = double(big.sizeInBytes()) / (1 << 20);
  const long before = rssKiB("VmRSS:");
  resetPeak();
  QElapsedTimer timer;
  timer.start();
  const KVMatteResult result = performForegroundMatte(big, KVMatteCancellation(), *backend);
  const double seconds = timer.nsecsElapsed() / 1e9;
  const long peak = rssKiB("VmHWM:");
  std::printf(
      "\n%s, 12 MP (4000 x 3000, RGBA %.0f MiB): %s in %.2f s; resident before %.0f MiB, peak %.0f MiB, "
      "peak growth %.0f MiB = %.1f x the RGBA size\n",
      label, rgbaMiB, matteResultWord(result), seconds, before / 1024.0, peak / 1024.0, (peak - before) / 1024.0,
      (peak - before) / 1024.0 / rgbaMiB);

  steps(label, *backend, big);

  // A cancel 0.3 s into a request: how long until the request answers.
  for (const int delayMs : {300, 900}) {
    auto token = std::make_shared<KVMatteCancellation>();
    QFuture<KVMatteResult> future = segment(big, token, backend);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    QElapsedTimer cancel;
    cancel.start();
    token->cancel();
    future.waitForFinished();
    std::printf("%s, cancel %d ms into the request: %s %.3f s after the cancel\n", label, delayMs,
                matteResultWord(future.result()), cancel.nsecsElapsed() / 1e9);
  }
  // Let an abandoned run finish before anything else is measured.
  performForegroundMatte(big, KVMatteCancellation(), *backend);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  std::string which = "both";
  NetworkMatteOptions options;
  // Two threads by default: the speed target is set for two cores.
  options.threads = 2;
  bool quick = false;
  bool largeOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      quick = true;
    } else if (arg == "--large") {
      largeOnly = true;
    } else if (arg == "--backend" && i + 1 < argc) {
      which = argv[++i];
    } else if (arg == "--size" && i + 1 < argc) {
      options.inputSize = std::atoi(argv[++i]);
    } else if (arg == "--threads" && i + 1 < argc) {
      options.threads = std::atoi(argv[++i]);
    } else {
      std::fprintf(
          stderr,
          "usage: kelvane-matting [--backend network|classical|both] [--size N] [--threads N] [--quick] [--large]\n");
      return 2;
    }
  }
  // The classical back end's OpenCV calls use the same number of threads as the network.
  cv::setNumThreads(options.runThreads());
  const std::vector<Fixture> set = fixtures(quick);
  std::printf("# Matting benchmark\n\n%zu pictures of %d x %d; %d threads\n", set.size(), kCanvas.width(),
              kCanvas.height(), options.runThreads());
  if (which == "network" || which == "both") {
    options.modelPath = matteModelPath(options.inputSize);
    if (!NetworkMatteBackend::modelInstalled(options.modelPath)) {
      std::fprintf(stderr, "kelvane-matting: no model at %s (scripts/setup fetches it)\n",
                   qPrintable(options.modelPath));
      return 1;
    }
    auto network = std::make_shared<NetworkMatteBackend>(options);
    const std::string label = "network " + std::to_string(options.inputSize);
    // The network's own share, kept from one request to the next: its weights and the blobs of
    // every layer, made by the first request.
    const long unloaded = rssKiB("VmRSS:");
    performForegroundMatte(set.front().image, KVMatteCancellation(), *network);
    std::printf("\n%s: the loaded network and its blobs hold %.0f MiB, kept between requests\n", label.c_str(),
                (rssKiB("VmRSS:") - unloaded) / 1024.0);
    if (!largeOnly) run(label.c_str(), *network, set);
    steps(label.c_str(), *network, set.front().image);
    large(label.c_str(), network);
    ownSteps(options.inputSize);
  }
  if (which == "classical" || which == "both") {
    auto classical = std::make_shared<ClassicalMatteBackend>();
    if (!largeOnly) run("classical", *classical, set);
    if (largeOnly) performForegroundMatte(set.front().image, KVMatteCancellation(), *classical);
    steps("classical", *classical, set.front().image);
    large("classical", classical);
  }
  return 0;
}
