// kelvane-local-controls-demo: a test-only harness (built with the tests, not installed) that opens
// the translate overlay with the local engine over a capture, as the program does after a
// screenshot, with the program's language-pack manager (its store and address from the user's
// folders and preferences) and the kernel beside this file. It writes what a driving script needs
// to a status file after every change: the overlay's phase, each language's pack state, and the
// global centre of the controls a user clicks (the pack bar's buttons, the target chip, the
// language menu's rows and notice buttons) and of the corner toast.
//
//   kelvane-local-controls-demo CAPTURE.png --status FILE [--at X,Y] [--metered]
//
// --metered reports the network as metered to the manager. The catalog's signing key may be given
// in KELVANE_LANGPACK_PUBLIC_KEY (base64 DER), as to the program started by a test.
#include <QApplication>
#include <QCommandLineParser>
#include <QSaveFile>
#include <QScreen>
#include <QTimer>

#include <cstdio>

#include "corner_toast.h"
#include "langpack_bar.h"
#include "langpack_manager.h"
#include "langpack_store.h"
#include "leak_check.h"
#include "local_engine.h"
#include "local_menu_panel.h"
#include "local_menu_view.h"
#include "local_target_chip.h"
#include "network_monitor.h"
#include "result_bar.h"
#include "translate_controller.h"

using namespace kelvane;

namespace {

QString centre(QWidget* widget) {
  if (!widget || !widget->isVisible()) return {};
  const QPoint c = widget->mapToGlobal(widget->rect().center());
  return QStringLiteral("%1 %2").arg(c.x()).arg(c.y());
}

QString phaseName(TranslateModel::Phase phase) {
  switch (phase) {
    case TranslateModel::Phase::ocr: return QStringLiteral("ocr");
    case TranslateModel::Phase::preparingLanguage: return QStringLiteral("preparingLanguage");
    case TranslateModel::Phase::needsLangPack: return QStringLiteral("needsLangPack");
    case TranslateModel::Phase::translating: return QStringLiteral("translating");
    case TranslateModel::Phase::done: return QStringLiteral("done");
    case TranslateModel::Phase::empty: return QStringLiteral("empty");
    case TranslateModel::Phase::failed: return QStringLiteral("failed");
  }
  return {};
}

QString stateText(const LangPackState& state) {
  switch (state.kind) {
    case LangPackState::Kind::waiting: return QStringLiteral("waiting");
    case LangPackState::Kind::downloading:
      return QStringLiteral("downloading %1/%2").arg(state.received).arg(state.total);
    case LangPackState::Kind::interrupted: return QStringLiteral("interrupted");
    case LangPackState::Kind::ready: return QStringLiteral("ready");
    case LangPackState::Kind::notInstalled: return QStringLiteral("notInstalled");
    case LangPackState::Kind::verifying: return QStringLiteral("verifying");
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  kelvane::checkLeaksWhenTheApplicationEnds();
  QCommandLineParser parser;
  parser.addPositionalArgument(QStringLiteral("capture"), QStringLiteral("the captured image"));
  const QCommandLineOption status(QStringLiteral("status"), QStringLiteral("status file"), QStringLiteral("file"));
  const QCommandLineOption at(QStringLiteral("at"), QStringLiteral("where the capture was"), QStringLiteral("x,y"),
                              QStringLiteral("120,120"));
  const QCommandLineOption metered(QStringLiteral("metered"), QStringLiteral("report a metered network"));
  parser.addOptions({status, at, metered});
  parser.process(app);
  const QImage capture(parser.positionalArguments().value(0));
  const QStringList place = parser.value(at).split(QLatin1Char(','));
  if (capture.isNull() || !parser.isSet(status) || place.size() != 2) {
    std::fputs("usage: kelvane-local-controls-demo CAPTURE.png --status FILE [--at X,Y] [--metered]\n", stderr);
    return 2;
  }

  // The program's store; the network as the harness reports it; the catalog key of the script's
  // fixture besides the built-in ones.
  KVNetworkMonitor network;
  network.pathUpdate(true, parser.isSet(metered));
  LangPackManager::Environment environment;
  environment.network = &network;
  const QString key = qEnvironmentVariable("KELVANE_LANGPACK_PUBLIC_KEY").trimmed();
  if (!key.isEmpty()) environment.signingKeys[QStringLiteral("lp-2026-1")] = key;
  LangPackManager manager(LangPackStore::defaultRoot(), std::move(environment));
  manager.start();
  const std::unique_ptr<TranslateLangPacks> livePacks = TranslateLangPacks::over(manager);
  TranslateLangPacks& packs = *livePacks;

  TranslateControllerServices services = TranslateControllerServices::live();
  services.engine = [] { return KVTranslateEngineChoice::local; };
  TranslateController controller(std::move(services));
  auto* engine = new TranslateLocalEngine(&controller, &packs, TranslateLocalEngineServices::live());

  const QString statusPath = parser.value(status);
  const auto write = [&] {
    QStringList lines;
    TranslateModel* model = controller.model();
    lines << QStringLiteral("phase ") + (model ? phaseName(model->phase()) : QStringLiteral("closed"));
    for (const QString& code : {QStringLiteral("zh-Hans"), QStringLiteral("de"), QStringLiteral("ja")})
      lines << QStringLiteral("state %1 %2").arg(code, stateText(packs.state(code)));
    if (TranslateLocalSession* session = engine->session()) {
      lines << QStringLiteral("target ") + session->target().value_or(QString());
      if (session->menuNotice()) lines << QStringLiteral("notice ") + session->menuNotice()->code();
    }
    const auto part = [&](const QString& name, QWidget* widget) {
      const QString spot = centre(widget);
      if (!spot.isEmpty()) lines << QStringLiteral("at %1 %2").arg(name, spot);
    };
    if (TranslateOverlayPanel* panel = controller.panel()) {
      if (auto* bar = panel->findChild<TranslateLangPackBarArea*>(); bar && bar->isVisible())
        for (const char* name : {"download", "confirm", "cancel", "retry"})
          part(QStringLiteral("packbar.") + QLatin1String(name), bar->part(QString::fromLatin1(name)));
      if (TranslateResultBar* result = panel->view()->resultBar()) part(QStringLiteral("chip"), result->chip());
    }
    if (controller.localMenu())
      if (TranslateLocalMenuPanel* menu = controller.localMenu()->panel())
        for (const QString& name : {QStringLiteral("available:ja"), QStringLiteral("available:de"),
                                    QStringLiteral("noticeConfirm"), QStringLiteral("noticeCancel")})
          part(QStringLiteral("menu.") + name, menu->view()->part(name));
    if (QWidget* toast = KVCornerToast::current()) part(QStringLiteral("toast"), toast);
    QSaveFile file(statusPath);
    if (file.open(QIODevice::WriteOnly)) {
      file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
      file.commit();
    }
  };
  // Written every 100 ms: positions change with layout passes that announce nothing.
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, write);
  ticker.start(100);

  const QRectF where(place[0].toInt(), place[1].toInt(), capture.width() / capture.devicePixelRatio(),
                     capture.height() / capture.devicePixelRatio());
  QTimer::singleShot(0, [&] { controller.show(capture, QGuiApplication::primaryScreen(), where); });
  return app.exec();
}
