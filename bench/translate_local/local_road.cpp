// kelvane-translate-local-road: the local engine's road through the translate overlay on a
// 1440 x 900 capture of 30 Chinese lines, through the test kernel over packs installed in a
// temporary store. Each round opens an overlay (translated into English first, which also loads
// the models), then taps German in the language menu and times the tap until the German image is
// shown; an event-loop stall probe (a 2 ms timer) reports the longest the main thread went without
// turning meanwhile. Reported, not asserted; the target is 1.5 s per tap on two cores with no stall
// over 50 ms.
//   QT_QPA_PLATFORM=offscreen taskset -c 2,3 build/release/bench/translate_local/kelvane-translate-local-road
//       [ROUNDS] [TEST_KERNEL]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QPromise>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "background_scheduler.h"
#include "langpack_manager.h"
#include "langpack_store.h"
#include "local_engine.h"
#include "network_monitor.h"
#include "translate_controller.h"
#include "ui_glossary.h"

namespace {

using namespace kelvane;

#ifndef KELVANE_TEST_TRANSLATOR_PATH
#define KELVANE_TEST_TRANSLATOR_PATH ""
#endif

constexpr int kLines = 30;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}
double worst(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

bool waitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  }
  return true;
}

// A test-kernel model folder: the magic line, the direction, then "source\ttarget" entries.
void writeModel(const QString& folder, const QString& direction, const QStringList& entries) {
  QDir().mkpath(folder);
  QFile model(folder + QStringLiteral("/model.intgemm.alphas.bin"));
  QFile vocab(folder + QStringLiteral("/vocab.spm"));
  if (!model.open(QIODevice::WriteOnly) || !vocab.open(QIODevice::WriteOnly)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(folder));
    std::exit(1);
  }
  model.write("kelvane-test-model 1\ndirection " + direction.toUtf8() + '\n' + entries.join('\n').toUtf8() + '\n');
  vocab.write("vocabulary\n");
}

const QStringList kWords = {QStringLiteral("今天"), QStringLiteral("我们"), QStringLiteral("一起"),
                            QStringLiteral("学习"), QStringLiteral("图片"), QStringLiteral("翻译")};

// The capture and its recognition: 30 lines of Chinese, each recognised where it is drawn.
std::pair<QImage, KVOCRResult> capture() {
  QImage image(1440, 900, QImage::Format_ARGB32_Premultiplied);
  image.fill(QColor(246, 247, 249));
  QPainter painter(&image);
  QFont font(QStringLiteral("Noto Sans CJK SC"));
  font.setPixelSize(20);
  painter.setFont(font);
  painter.setPen(QColor(25, 25, 30));
  KVOCRResult result;
  for (int i = 0; i < kLines; ++i) {
    QString text;
    for (int w = 0; w < 3 + i % 4; ++w) text += kWords[(i + w) % kWords.size()];
    const QRectF box(60, 20 + 29 * i, 22 * text.size(), 24);
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, text);
    KVOCRLine line;
    line.id = QUuid::createUuid();
    line.text = text;
    line.pixelRect = box;
    // One paragraph every five lines, as blocks of a settings page.
    if (i % 5 == 0) result.paragraphs.push_back(KVOCRParagraph{QUuid::createUuid(), {}, {}, {}});
    result.paragraphs.back().lines.push_back(line);
    result.lines.push_back(line);
  }
  for (KVOCRParagraph& paragraph : result.paragraphs) {
    QStringList texts;
    for (const KVOCRLine& line : paragraph.lines) texts << line.text;
    paragraph.text = texts.join(QLatin1Char(' '));
  }
  result.imagePixelSize = QSizeF(image.size());
  return {image, result};
}

}  // namespace

int main(int argc, char** argv) {
  // The target the bench picks is kept as the user's choice: in a home of its own, not the user's.
  QTemporaryDir home;
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
    qputenv(name, QFile::encodeName(home.path()));
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const QString kernelPath = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(KELVANE_TEST_TRANSLATOR_PATH);
  const auto library = loadTranslatorLibrary({kernelPath});
  if (!library) {
    std::fprintf(stderr, "the test kernel did not load: %s\n", qPrintable(library.error()));
    return 1;
  }

  // The store: Chinese to English, English to German and German to English installed.
  QTemporaryDir dir;
  const QString root = dir.filePath(QStringLiteral("Translate"));
  LangPackStore store(root);
  if (!store.ensureFolders()) return 1;
  LangPackStateFile state;
  state.schema = 1;
  const auto install = [&](const QString& direction, const QStringList& entries) {
    LangPackStateFile::Direction record;
    record.build = QStringLiteral("1+b1");
    record.dir = QStringLiteral("models/") + direction + QStringLiteral("/b1");
    record.installedAt = QDateTime::currentDateTimeUtc();
    writeModel(root + QLatin1Char('/') + record.dir, direction, entries);
    state.directions[direction] = record;
  };
  install(QStringLiteral("zh-Hans-en"),
          {QStringLiteral("今天\ttoday"), QStringLiteral("我们\twe"), QStringLiteral("一起\ttogether"),
           QStringLiteral("学习\tlearn"), QStringLiteral("图片\tpicture"), QStringLiteral("翻译\ttranslation")});
  install(QStringLiteral("en-de"), {QStringLiteral("today\theute"), QStringLiteral("we\twir"),
                                    QStringLiteral("together\tzusammen"), QStringLiteral("learn\tlernen"),
                                    QStringLiteral("picture\tbild"), QStringLiteral("translation\tübersetzung")});
  install(QStringLiteral("de-en"), {QStringLiteral("heute\ttoday")});
  if (!store.saveState(state)) return 1;

  VirtualClock clock{WallTime(std::chrono::seconds(1800000000))};
  KVNetworkMonitor network;
  LangPackManager::Environment env;
  env.clock = &clock;
  env.scheduler = &clock;
  env.preferencesPath = dir.filePath(QStringLiteral("Kelvane.conf"));
  env.network = &network;
  env.pointerUrl = QUrl(QStringLiteral("http://127.0.0.1:9/latest.json"));
  env.log = [](KVLogLevel, const QString&) {};
  LangPackManager manager(root, env);
  manager.start();
  const std::unique_ptr<TranslateLangPacks> packs = TranslateLangPacks::over(manager);
  LocalTranslator translator([&] { return &*library; }, [] { return QStringLiteral("翻译内核不可用"); },
                             Clock::system(), BackgroundScheduler::shared());

  const auto [image, recognised] = capture();
  TranslateControllerServices s;
  s.recognize = [recognised = recognised](const QImage&) { return QtFuture::makeReadyFuture(recognised); };
  s.engine = [] { return KVTranslateEngineChoice::local; };
  s.watchDesktopPresses = [](std::function<void(QPoint)>) { return std::make_unique<TranslatePressMonitor>(); };
  s.compositing = false;
  s.scheme = ui::ColorScheme::light;
  TranslateController controller(std::move(s));
  TranslateLocalEngineServices e = TranslateLocalEngineServices::live();
  e.kernelAvailable = [] { return true; };
  e.translate = [&](TranslateLocalRun run) {
    auto kernel = std::make_shared<KVLocalKernel>(translator, *library);
    return LocalTranslatePipeline::start(std::move(run.paragraphs), std::move(run.target),
                                         KVLanguageDetector(std::move(run.knownCodes)), std::move(run.models),
                                         std::move(kernel), KVUIGlossary::shared());
  };
  e.hold = [&] { translator.hold(); };
  e.release = [&] { translator.release(); };
  e.savedTarget = [] { return std::optional<QString>(QStringLiteral("en")); };
  e.toast = [](const QString&, QScreen*, double) {};
  e.log = [](KVLogLevel, const QString&) {};
  auto* engine = new TranslateLocalEngine(&controller, packs.get(), std::move(e));

  // The stall probe: the longest gap between two turns of a 2 ms timer while it runs.
  QElapsedTimer sinceTick;
  double longestGap = 0;
  bool probing = false;
  QTimer probe;
  probe.setInterval(2);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (probing) longestGap = std::max(longestGap, static_cast<double>(sinceTick.nsecsElapsed()) / 1e6);
    sinceTick.start();
  });
  probe.start();

  std::vector<double> taps, stalls;
  const QRectF where(200, 80, 1440, 900);
  const KVLanguage german(QStringLiteral("de"));
  for (int round = 0; round <= rounds; ++round) {
    controller.show(image, QGuiApplication::primaryScreen(), where);
    TranslateModel* model = controller.model();
    if (!waitFor([&] { return engine->session() && model->phase() == TranslateModel::Phase::done; }, 60'000)) {
      std::fprintf(stderr, "the English translation did not show (phase %d)\n", int(model->phase()));
      return 1;
    }
    waitFor([] { return false; }, 50);  // the relayout after the English image settles
    sinceTick.start();
    longestGap = 0;
    probing = true;
    QElapsedTimer tap;
    tap.start();
    controller.localControls()->actions.pick(QStringLiteral("de"));
    const bool shown = waitFor(
        [&] { return model->targetLanguage() == german && model->phase() == TranslateModel::Phase::done; }, 60'000);
    const double ms = static_cast<double>(tap.nsecsElapsed()) / 1e6;
    probing = false;
    if (!shown) {
      std::fprintf(stderr, "the German translation did not show (phase %d)\n", int(model->phase()));
      return 1;
    }
    controller.close();
    if (round == 0) continue;  // the first round loads the German model
    taps.push_back(ms);
    stalls.push_back(longestGap);
  }
  std::printf("local engine road, %dx%d capture, %d lines, German through English, %d rounds, %d cores\n",
              image.width(), image.height(), kLines, rounds, QThread::idealThreadCount());
  std::printf("  tap to shown image   median %.1f ms, worst %.1f ms (target 1500 ms on 2 cores)\n", median(taps),
              worst(taps));
  std::printf("  main-thread stall    median %.1f ms, worst %.1f ms (target 50 ms)\n", median(stalls), worst(stalls));
  return 0;
}
