// Screenshot translation in the whole program on the X display of scripts/x11-session, driven as a
// user would with xdotool. The program runs from an install of its own beside the build's (hard
// links), with the test kernel as its translation kernel. Its pack manager downloads the base
// language's pack from the fake pack storage. Then:
//   - Alt+Shift+A (the program's own key grab), a drag over a window of Chinese text and L: the
//     translated image replaces the capture on the screen (Tesseract reads it), and the render
//     tool's layout report over the same capture matches it;
//   - the source and the translation switched with the bar's segments;
//   - copy: the clipboard serves the shown image as PNG, of the capture's size;
//   - save: the save dialog, then Return: the saved file holds the copied image;
//   - a second capture pinned from the overlay: the pinned window shows the translated image where
//     the capture was;
//   - with German as the target and its pack not installed: the pack bar, its download in the chip,
//     the German translation by itself; English picked from the menu; French downloaded from the
//     menu with the overlay closed meanwhile, then the corner toast.
// The overlay's buttons are found through the accessibility bus, as assistive technology finds
// them. Screens in build/screenshots/translate/local/show-*.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include "../../translate/overlay/tests/chinese_page.h"
#include "accessibility_testing.h"
#include "desktop_testing.h"
#include "engine_selector.h"
#include "l10n.h"
#include "language_detector.h"
#include "published_packs.h"
#include "x11_input.h"

namespace kelvane {
namespace {

using test::key;
using test::pointerTo;
using test::waitUntil;
using test::xdo;

const QString kTopic = QStringLiteral("translate/local");

// What the screen shows in `area`.
QImage screenAt(const QRect& area) {
  return QGuiApplication::primaryScreen()
      ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

// The share of pixels two pictures of one size differ in by more than `tolerance` in a channel.
double differingShare(const QImage& a, const QImage& b, int tolerance = 24) {
  if (a.size() != b.size() || a.isNull()) return 1.0;
  const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
  qint64 differing = 0;
  for (int row = 0; row < x.height(); ++row)
    for (int column = 0; column < x.width(); ++column) {
      const QRgb p = x.pixel(column, row), q = y.pixel(column, row);
      if (std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance ||
          std::abs(qBlue(p) - qBlue(q)) > tolerance)
        ++differing;
    }
  return double(differing) / (double(x.width()) * x.height());
}

// The PNG the clipboard serves, as another program reads it.
QByteArray clipboardPng() {
  QProcess xclip;
  xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                                        QStringLiteral("image/png"), QStringLiteral("-o")});
  if (!xclip.waitForFinished(20000) || xclip.exitCode() != 0) return {};
  return xclip.readAllStandardOutput();
}

// What identify reads from PNG bytes: "PNG 600x180".
QString identified(const QByteArray& png) {
  QProcess identify;
  identify.start(QStringLiteral("identify"),
                 {QStringLiteral("-format"), QStringLiteral("%m %wx%h"), QStringLiteral("-")});
  identify.write(png);
  identify.closeWriteChannel();
  identify.waitForFinished(20000);
  return QString::fromUtf8(identify.readAllStandardOutput()).trimmed();
}

// The visible top-level windows of a process, through the X server: their geometry.
std::vector<QRect> visibleWindowsOf(qint64 pid) {
  QProcess search;
  search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                           QStringLiteral("--pid"), QString::number(pid)});
  search.waitForFinished(10000);
  std::vector<QRect> found;
  for (const QString& id : QString::fromUtf8(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
    QProcess geometry;
    geometry.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
    geometry.waitForFinished(10000);
    std::map<QString, int> values;
    for (const QString& line : QString::fromUtf8(geometry.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts))
      if (const qsizetype eq = line.indexOf(u'='); eq > 0) values[line.left(eq)] = line.mid(eq + 1).toInt();
    found.emplace_back(values[QStringLiteral("X")], values[QStringLiteral("Y")], values[QStringLiteral("WIDTH")],
                       values[QStringLiteral("HEIGHT")]);
  }
  return found;
}

// The environment of a tool that recognises text: recognition in one thread. Tesseract's worker
// threads spin for turns on a loaded machine, where a recognition of a second then takes minutes.
QProcessEnvironment recognitionEnvironment() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
  return environment;
}

// A tool of the build run to its end: its standard output, empty when it failed.
QByteArray runTool(const char* location, const QStringList& arguments) {
  QProcess process;
  process.setProcessEnvironment(recognitionEnvironment());
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.start(QString::fromUtf8(test::location(location)), arguments);
  if (!process.waitForFinished(120000) || process.exitCode() != 0) return {};
  return process.readAllStandardOutput();
}

// A model folder of the test kernel for English to French, named by its direction as the pack
// tool takes it.
QString frenchModelFolder(const QTemporaryDir& dir) {
  const QString folder = dir.filePath(QStringLiteral("en-fr"));
  QDir().mkpath(folder);
  QFile model(folder + QStringLiteral("/model.intgemm.alphas.bin"));
  QFile vocabulary(folder + QStringLiteral("/vocab.spm"));
  if (!model.open(QIODevice::WriteOnly) || !vocabulary.open(QIODevice::WriteOnly)) return {};
  model.write("kelvane-test-model 1\ndirection en-fr\nhello\tbonjour\nworld\tmonde\n");
  vocabulary.write("vocabulary\n");
  return folder;
}

// The program in an install of its own with the test kernel beside it, over a home of its own.
class TranslateShow : public ::testing::Test {
 protected:
  void SetUp() override {
    KELVANE_REQUIRE(test::missingDesktopSession());
    KELVANE_REQUIRE_TOOLS("xdotool", "xclip", "identify", "import", "openssl", "tesseract");
  }

  // Publishes packs of these directions and starts the program with `target` as the saved target
  // language (none: the program's default); it returns once the base language's pack is
  // installed and the main window is closed again.
  void start(const QStringList& directions, const std::optional<QString>& target = std::nullopt) {
    packs_ = std::make_unique<test::PublishedPacks>(directions);
    ASSERT_TRUE(packs_->made());
    {
      QSettings preferences(home_.at(QStringLiteral("config/Kelvane/Kelvane.conf")), QSettings::IniFormat);
      preferences.setValue(QStringLiteral("ai.kelvane.onboardingDone.v1"), true);
      preferences.setValue(QStringLiteral("ai.kelvane.apiBaseURL.v1"), packs_->baseUrl());
      preferences.setValue(test::kLangPackBaseKey, packs_->baseUrl());
      if (target) preferences.setValue(QString::fromLatin1(kScreenshotTargetLanguageKey), *target);
    }
    ASSERT_TRUE(QDir().mkpath(home_.at(QStringLiteral("Downloads"))));

    // The install: the program, its modules and the kernel, in a folder beside the build's (the
    // same file system: hard links).
    const QString built = QFileInfo(QString::fromUtf8(test::location("KELVANE_PROGRAM"))).absolutePath();
    install_ = std::make_unique<QTemporaryDir>(built + QStringLiteral("/translate-show-XXXXXX"));
    ASSERT_TRUE(install_->isValid());
    const auto link = [&](const QString& from, const QString& name) {
      return ::link(QFile::encodeName(from).constData(), QFile::encodeName(install_->filePath(name)).constData()) == 0;
    };
    QStringList files{QStringLiteral("kelvane"), QStringLiteral("kelvane-app")};
    files << QDir(built).entryList({QStringLiteral("kelvane-module-*.so")}, QDir::Files);
    for (const QString& file : files) ASSERT_TRUE(link(built + u'/' + file, file)) << file.toStdString();
    ASSERT_TRUE(
        link(QString::fromUtf8(test::location("KELVANE_TEST_TRANSLATOR")), QStringLiteral("libkelvane_translator.so")));

    QProcessEnvironment environment = home_.environment();
    environment.insert(QStringLiteral("KELVANE_TEST_HOST"), QStringLiteral("1"));
    environment.insert(QStringLiteral("KELVANE_LANGPACK_IDLE_SECONDS"), QStringLiteral("0"));
    environment.insert(QStringLiteral("KELVANE_LANGPACK_PUBLIC_KEY"), packs_->publicKey());
    // The program's widgets on the accessibility bus, where the test finds the overlay's buttons.
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    program_.setProcessEnvironment(environment);
    program_.setProcessChannelMode(QProcess::ForwardedChannels);
    program_.start(install_->filePath(QStringLiteral("kelvane")), {});
    ASSERT_TRUE(program_.waitForStarted(10000));
    // The launcher becomes the full program (exec): the same process.
    pid_ = program_.processId();
    ASSERT_TRUE(waitUntil([&] { return log().contains(QStringLiteral("主窗口首帧已绘制")); }, 60000))
        << log().toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("截图翻译引擎：local（系统可用=false 本地内核=true）")))
        << log().toStdString();
    // The base language's pack, downloaded and installed.
    ASSERT_TRUE(waitUntil(
        [&] {
          QFile state(home_.at(QStringLiteral("data/Kelvane/Translate/state.json")));
          return state.open(QIODevice::ReadOnly) && state.readAll().contains("zh-Hans-en");
        },
        120000))
        << log().toStdString();
    ASSERT_TRUE(a11y_.connected());
    // The main window closed (the program stays): only the capture's windows show from here on.
    ASSERT_TRUE(waitUntil([&] { return visibleWindowsOf(pid_).size() == 1; }, 20000));
    QProcess search;
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--pid"), QString::number(pid_)});
    ASSERT_TRUE(search.waitForFinished(10000));
    const QString window = QString::fromUtf8(search.readAllStandardOutput()).trimmed();
    ASSERT_TRUE(xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window}));
    // The session's first key: the window manager must hold its key grabs again before it.
    ASSERT_TRUE(test::windowManagerKeysReady());
    ASSERT_TRUE(key(QStringLiteral("alt+F4")));
    ASSERT_TRUE(waitUntil([&] { return visibleWindowsOf(pid_).empty(); }, 20000))
        << "closed window " << window.toStdString() << ", still shown: " << shownWindows() << ", " << keyboardFocus()
        << "\n"
        << log().toStdString();
  }
  void TearDown() override {
    if (program_.state() == QProcess::NotRunning) return;
    program_.terminate();
    if (!program_.waitForFinished(20000)) program_.kill();
  }

  QString log() const { return test::readLogFiles(home_.logFolder()); }
  // Where the keyboard is, for a failed check's message: the window manager's active window and the
  // window the X server gives key presses to (the two differ while the focus is being handed over).
  static std::string keyboardFocus() {
    const auto ask = [](const QString& command) {
      QProcess xdotool;
      xdotool.start(QStringLiteral("xdotool"), {command});
      xdotool.waitForFinished(10000);
      return QString::fromUtf8(xdotool.readAllStandardOutput()).trimmed().toStdString();
    };
    return "active window " + ask(QStringLiteral("getactivewindow")) + ", keyboard focus " +
           ask(QStringLiteral("getwindowfocus"));
  }
  // The program's visible windows, for a failed check's message.
  std::string shownWindows() const {
    std::string text;
    for (const QRect& r : visibleWindowsOf(pid_))
      text += std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" +
              std::to_string(r.y()) + " ";
    return text;
  }

  // Alt+Shift+A, a drag over `area` and L: empty once the overlay shows the English translation
  // (or, when it does not `translate` at once, once L is pressed), else the step that did not happen.
  std::string captureAndTranslate(const QRect& area, bool translates = true) {
    if (!pointerTo(QPoint(1500, 900)) || !key(QStringLiteral("alt+shift+a"))) return "xdotool failed";
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    // The overlay covers the screen.
    if (!waitUntil(
            [&] {
              for (const QRect& window : visibleWindowsOf(pid_))
                if (window.size() == screen) return true;
              return false;
            },
            20000))
      return "no overlay over the screen";
    if (!pointerTo(area.topLeft()) || !xdo({QStringLiteral("mousedown"), QStringLiteral("1")}) ||
        !pointerTo(area.center()) || !pointerTo(area.bottomRight() + QPoint(1, 1)) ||
        !xdo({QStringLiteral("mouseup"), QStringLiteral("1")}))
      return "the drag failed";
    // The annotation toolbar under the selection: its buttons on the accessibility bus.
    if (!waitUntil(
            [&] {
              const std::optional<test::AccessibleRef> app = a11y_.application(pid_);
              if (!app) return false;
              int buttons = 0;
              for (const test::AccessibleNode& n : a11y_.showing(*app))
                buttons += n.role == QStringLiteral("push button");
              return buttons >= 5;
            },
            20000))
      return "no toolbar";
    const qsizetype before = log().count(QStringLiteral("翻译（本地引擎）：→en 单元 "));
    if (!key(QStringLiteral("l"))) return "xdotool failed";
    if (!translates) return {};
    if (!waitUntil([&] { return log().count(QStringLiteral("翻译（本地引擎）：→en 单元 ")) > before; }, 120000))
      return "no translation logged";
    if (!waitUntil(
            [&] { return button(l10n::localizedString(QStringLiteral("desktop.screenshot.op.copy"))).has_value(); },
            20000))
      return "no copy button on the accessibility bus";
    return {};
  }

  // The page of Chinese text on the screen: the area a capture takes of it.
  QRect showPage() {
    page_ = std::make_unique<test::ChinesePage>();
    page_->move(300, 300);
    page_->show();
    EXPECT_TRUE(test::waitForWindowPlaced(page_.get(), page_->size()));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(page_.get(), 60000));
    const QRect area(page_->mapToGlobal(QPoint(10, 10)), QSize(600, 180));
    // Drawn once the screen holds its dark text.
    EXPECT_TRUE(waitUntil([&] {
      const QImage shown = screenAt(area);
      for (int y = 0; y < shown.height(); y += 2)
        for (int x = 0; x < shown.width(); x += 2)
          if (qGray(shown.pixel(x, y)) < 80) return true;
      return false;
    }));
    return area;
  }

  // The text Tesseract reads on the screen in `area`.
  static QString readOnScreen(const QRect& area) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("shown.png"));
    if (!screenAt(area).scaled(area.size() * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation).save(file)) return {};
    QProcess tesseract;
    tesseract.setProcessEnvironment(recognitionEnvironment());
    tesseract.start(QStringLiteral("tesseract"),
                    {file, QStringLiteral("-"), QStringLiteral("-l"), QStringLiteral("eng")});
    tesseract.waitForFinished(60000);
    return QString::fromUtf8(tesseract.readAllStandardOutput()).toLower().simplified();
  }

  // A showing push button of the program with this name.
  std::optional<test::AccessibleNode> button(const QString& name) const {
    return a11y_.find(pid_, QStringLiteral("push button"), name);
  }
  // Clicks it with the real pointer.
  bool press(const QString& name) {
    const std::optional<test::AccessibleNode> found = button(name);
    return found && !found->extents.isEmpty() && test::clickAt(found->extents.center());
  }

  std::unique_ptr<test::PublishedPacks> packs_;
  std::unique_ptr<test::ChinesePage> page_;
  test::TemporaryHome home_;
  std::unique_ptr<QTemporaryDir> install_;
  QProcess program_;
  qint64 pid_ = 0;
  test::AccessibilityBus a11y_;
};

TEST_F(TranslateShow, AltShiftASelectAndLTranslateThenSwitchCopySaveAndPin) {
  ASSERT_NO_FATAL_FAILURE(start({QStringLiteral("zh-Hans-en")}));
  const QRect area = showPage();
  ASSERT_FALSE(HasFailure());
  const QImage source = screenAt(area);
  test::dumpRoot(kTopic, QStringLiteral("show-0-page"));

  // The translated image replaces the capture where it was taken.
  ASSERT_EQ(captureAndTranslate(area), "") << log().toStdString();
  const QString sourceName = l10n::localizedString(QStringLiteral("desktop.screenshot.translate.original"));
  const QString translatedName = l10n::localizedString(QStringLiteral("desktop.screenshot.translate.translated"));
  ASSERT_TRUE(waitUntil([&] { return differingShare(screenAt(area), source) > 0.01; }, 20000));
  test::dumpRoot(kTopic, QStringLiteral("show-1-translated"));
  EXPECT_TRUE(readOnScreen(area).contains(QStringLiteral("hello world"))) << readOnScreen(area).toStdString();
  // The log names counts and codes, never the text it read or wrote.
  EXPECT_FALSE(log().contains(QStringLiteral("你好"))) << log().toStdString();

  // The source again, then the translation.
  ASSERT_TRUE(press(sourceName));
  EXPECT_TRUE(waitUntil([&] { return differingShare(screenAt(area), source) < 0.005; }, 20000))
      << differingShare(screenAt(area), source);
  test::dumpRoot(kTopic, QStringLiteral("show-2-source"));
  ASSERT_TRUE(press(translatedName));
  ASSERT_TRUE(waitUntil([&] { return differingShare(screenAt(area), source) > 0.01; }, 20000));
  const QImage shown = screenAt(area);

  // Copy: another program reads the shown image as PNG, of the capture's size.
  ASSERT_TRUE(press(l10n::localizedString(QStringLiteral("desktop.screenshot.op.copy"))));
  QByteArray png;
  ASSERT_TRUE(waitUntil(
      [&] {
        png = clipboardPng();
        return !png.isEmpty();
      },
      20000));
  EXPECT_EQ(identified(png), QStringLiteral("PNG %1x%2").arg(area.width()).arg(area.height()));
  const QImage copied = QImage::fromData(png, "PNG");
  EXPECT_LT(differingShare(copied, shown), 0.01);
  EXPECT_GT(differingShare(copied, source), 0.01);
  ASSERT_TRUE(copied.save(test::screenshotPath(kTopic, QStringLiteral("show-3-copied"))));

  // The layout report on this capture: the render tool lays the lines the recogniser reads out
  // with the same kernel and pack, as the program does. Its image is the one the program showed,
  // and its plans keep every line inside the image, with no two lines' ink crossing.
  {
    QTemporaryDir dir;
    const QString capture = dir.filePath(QStringLiteral("capture.png"));
    ASSERT_TRUE(source.save(capture));
    const QByteArray lines = runTool("KELVANE_OCR_PROBE", {capture});
    ASSERT_FALSE(lines.isEmpty());
    QFile linesFile(dir.filePath(QStringLiteral("lines.json")));
    ASSERT_TRUE(linesFile.open(QIODevice::WriteOnly) && linesFile.write(lines) == lines.size());
    linesFile.close();
    const QString rendered = test::screenshotPath(kTopic, QStringLiteral("show-layout-render"));
    const QString plans = test::screenshotPath(kTopic, QStringLiteral("show-layout-plans"));
    const QString json = test::screenshotPath(kTopic, QStringLiteral("show-layout-plans"))
                             .replace(QStringLiteral(".png"), QStringLiteral(".json"));
    ASSERT_FALSE(
        runTool("KELVANE_TRANSLATE_RENDER",
                {QStringLiteral("--image"), capture, QStringLiteral("--ocr"), linesFile.fileName(),
                 QStringLiteral("--translator"), QStringLiteral("test-plugin"), QStringLiteral("--model"),
                 QString::fromUtf8(test::location("KELVANE_PACK_FIXTURES")) + QStringLiteral("/zh-Hans-en"),
                 QStringLiteral("--out"), rendered, QStringLiteral("--plans"), plans, QStringLiteral("--json"), json})
            .isEmpty());
    EXPECT_LT(differingShare(QImage(rendered), copied), 0.005);
    QFile report(json);
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    std::vector<QRectF> inks;
    for (const QJsonValue& value : QJsonDocument::fromJson(report.readAll()).array()) {
      const QJsonObject plan = value.toObject();
      if (plan.value(QStringLiteral("eraseOnly")).toBool()) continue;
      const QJsonArray r = plan.value(QStringLiteral("inkRect")).toArray();  // x, y, width, height
      inks.emplace_back(r.at(0).toDouble(), r.at(1).toDouble(), r.at(2).toDouble(), r.at(3).toDouble());
    }
    EXPECT_EQ(inks.size(), 2u);
    for (std::size_t i = 0; i < inks.size(); ++i) {
      EXPECT_TRUE(QRectF(QPointF(0, 0), QSizeF(area.size())).contains(inks[i])) << i;
      for (std::size_t j = i + 1; j < inks.size(); ++j) {
        const QRectF both = inks[i] & inks[j];
        EXPECT_FALSE(both.width() > 1 && both.height() > 1) << i << " and " << j;
      }
    }
  }

  // Save: the overlay closes, the save dialog opens, and Return saves the shown image.
  const QString downloads = home_.at(QStringLiteral("Downloads"));
  ASSERT_TRUE(press(l10n::localizedString(QStringLiteral("desktop.screenshot.op.save"))));
  ASSERT_TRUE(
      waitUntil([&] { return !button(l10n::localizedString(QStringLiteral("desktop.screenshot.op.copy"))); }, 20000));
  // The dialog covers the screen and has the keyboard.
  ASSERT_TRUE(waitUntil(
      [&] {
        QProcess active;
        active.start(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow"), QStringLiteral("getwindowpid"),
                                                 QStringLiteral("getwindowgeometry")});
        active.waitForFinished(10000);
        const QString out = QString::fromUtf8(active.readAllStandardOutput());
        const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
        return out.startsWith(QString::number(pid_) + u'\n') &&
               out.contains(QStringLiteral("Geometry: %1x%2").arg(screen.width()).arg(screen.height()));
      },
      20000));
  test::dumpRoot(kTopic, QStringLiteral("show-4-save-dialog"));
  ASSERT_TRUE(key(QStringLiteral("Return")));
  QString saved;
  ASSERT_TRUE(waitUntil(
      [&] {
        const QStringList files = QDir(downloads).entryList({QStringLiteral("*.png")}, QDir::Files);
        if (files.isEmpty()) return false;
        saved = QDir(downloads).filePath(files.constFirst());
        return !QImage(saved).isNull();
      },
      30000))
      << log().toStdString();
  // The dialog compresses before saving (on by default): the picture is the shown one, give or
  // take what the compression changes.
  QFile savedFile(saved);
  ASSERT_TRUE(savedFile.open(QIODevice::ReadOnly));
  EXPECT_EQ(identified(savedFile.readAll()), QStringLiteral("PNG %1x%2").arg(area.width()).arg(area.height()));
  EXPECT_LT(differingShare(QImage(saved), copied), 0.005) << saved.toStdString();

  // Pin a second capture's translation: the pinned window shows it where the capture was.
  ASSERT_TRUE(waitUntil([&] { return differingShare(screenAt(area), source) < 0.005; }, 20000));
  ASSERT_EQ(captureAndTranslate(area), "") << log().toStdString();
  ASSERT_TRUE(press(l10n::localizedString(QStringLiteral("desktop.screenshot.op.pin"))));
  ASSERT_TRUE(
      waitUntil([&] { return !button(l10n::localizedString(QStringLiteral("desktop.screenshot.op.copy"))); }, 20000));
  ASSERT_TRUE(pointerTo(QPoint(1500, 900)));  // no hover: the pin's close button stays hidden
  EXPECT_TRUE(waitUntil([&] { return differingShare(screenAt(area), copied) < 0.01; }, 20000))
      << differingShare(screenAt(area), copied);
  test::dumpRoot(kTopic, QStringLiteral("show-5-pinned"));
}

// German as the saved target, its pack published but not installed, and French published too.
TEST_F(TranslateShow, AMissingPackIsDownloadedFromTheBarAnotherTargetIsPickedAndAClosedDownloadEndsInTheCornerToast) {
  QTemporaryDir models;
  const QString frenchModel = frenchModelFolder(models);
  ASSERT_FALSE(frenchModel.isEmpty());
  ASSERT_NO_FATAL_FAILURE(
      start({QStringLiteral("zh-Hans-en"), QStringLiteral("en-de"), frenchModel}, QStringLiteral("de")));
  // The German and French models come slowly: each download shows for a while.
  test::FakeLangPackStorage::Fault slow;
  slow.delay = std::chrono::milliseconds(3000);
  packs_->storage().setFault("packs/en-de/model.intgemm.alphas.bin.gz", slow);
  packs_->storage().setFault("packs/en-fr/model.intgemm.alphas.bin.gz", slow);
  const QRect area = showPage();
  ASSERT_FALSE(HasFailure());
  const QImage source = screenAt(area);

  // German is missing: the pack bar asks.
  ASSERT_EQ(captureAndTranslate(area, false), "") << log().toStdString();
  const QString download = l10n::localizedString(QStringLiteral("desktop.screenshot.translate.prep.download"));
  ASSERT_TRUE(waitUntil([&] { return button(download).has_value(); }, 120000)) << log().toStdString();
  test::dumpRoot(kTopic, QStringLiteral("show-download-0-packbar"));

  // Download: the chip follows it, and the German translation appears without another click.
  ASSERT_TRUE(press(download));
  const auto downloadingShown = [&] {
    const std::optional<test::AccessibleRef> app = a11y_.application(pid_);
    if (!app) return false;
    for (const test::AccessibleNode& n : a11y_.showing(*app))
      if (n.role == QStringLiteral("label") && n.name.endsWith(u'%')) return true;
    return false;
  };
  EXPECT_TRUE(waitUntil(downloadingShown, 20000));
  test::dumpRoot(kTopic, QStringLiteral("show-download-1-progress"));
  // The first pass found the pack missing; the second, once it is installed, translates.
  ASSERT_TRUE(waitUntil(
      [&] {
        return log().contains(QStringLiteral("翻译（本地引擎）：缺失语言包已全部就绪，自动翻译")) &&
               log().count(QStringLiteral("翻译（本地引擎）：→de 单元 ")) >= 2;
      },
      120000))
      << log().toStdString();
  ASSERT_TRUE(waitUntil(
      [&] { return button(l10n::localizedString(QStringLiteral("desktop.screenshot.op.copy"))).has_value(); }, 20000));
  ASSERT_TRUE(waitUntil([&] { return readOnScreen(area).contains(QStringLiteral("hallo welt")); }, 20000))
      << readOnScreen(area).toStdString();
  test::dumpRoot(kTopic, QStringLiteral("show-download-2-german"));

  // The chip's menu: English among the downloaded languages becomes the target.
  ASSERT_TRUE(press(l10n::localizedString(QStringLiteral("desktop.screenshot.translate.targetMenuTitle"))));
  const QString english = languageDisplayName(QStringLiteral("en"), l10n::appLanguageCode(), std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return button(english).has_value(); }, 20000));
  test::dumpRoot(kTopic, QStringLiteral("show-download-3-menu"));
  const qsizetype before = log().count(QStringLiteral("翻译（本地引擎）：→en 单元 "));
  ASSERT_TRUE(press(english));
  ASSERT_TRUE(waitUntil([&] { return log().count(QStringLiteral("翻译（本地引擎）：→en 单元 ")) > before; }, 120000));
  ASSERT_TRUE(waitUntil([&] { return readOnScreen(area).contains(QStringLiteral("hello world")); }, 20000))
      << readOnScreen(area).toStdString();
  test::dumpRoot(kTopic, QStringLiteral("show-download-4-english"));

  // French from the menu's downloadable languages; the overlay closed while it downloads: the
  // corner toast names French once it is ready.
  ASSERT_TRUE(press(l10n::localizedString(QStringLiteral("desktop.screenshot.translate.targetMenuTitle"))));
  const QString french = languageDisplayName(QStringLiteral("fr"), l10n::appLanguageCode(), std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return button(french).has_value(); }, 20000));
  ASSERT_TRUE(press(french));
  ASSERT_TRUE(waitUntil([&] { return log().contains(QStringLiteral("语言包：用户下载 fr")); }, 20000))
      << log().toStdString();
  ASSERT_TRUE(key(QStringLiteral("Escape")));
  EXPECT_TRUE(waitUntil([&] { return differingShare(screenAt(area), source) < 0.005; }, 20000));
  std::optional<test::AccessibleNode> toast;
  ASSERT_TRUE(waitUntil(
      [&] {
        const std::optional<test::AccessibleRef> app = a11y_.application(pid_);
        if (!app) return false;
        for (const test::AccessibleNode& n : a11y_.showing(*app))
          if (n.name.contains(french)) toast = n;
        return toast.has_value();
      },
      60000))
      << log().toStdString();
  // In the screen's bottom-right corner.
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_GT(toast->extents.center().x(), screen.center().x()) << test::rectText(toast->extents);
  EXPECT_GT(toast->extents.center().y(), screen.center().y()) << test::rectText(toast->extents);
  test::dumpRoot(kTopic, QStringLiteral("show-download-5-corner-toast"));
}

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("kelvane-translate-show-x11-test", [] { test::programHome(); });

}  // namespace
}  // namespace kelvane
