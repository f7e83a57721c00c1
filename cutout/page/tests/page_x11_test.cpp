// The background removal page on a real desktop (scripts/x11-session), driven with xdotool as a
// user would: the drop entry at rest in light and dark and while another window drags files over
// it, a photo picked through the file dialog and cut out by the real matting (the processing card
// a second apart, then the editor with its dock), Copy read back with xclip and checked by
// pngcheck, Save through the card and Return, the file found trimmed in the chosen folder, and
// two more photos dropped on the result as layers. Screenshots in build/screenshots/cutout/.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include "buttons.h"
#include "cutout_model.h"
#include "cutout_view.h"
#include "desktop_testing.h"
#include "editor_layout.h"
#include "editor_model.h"
#include "file_dialog_testing.h"
#include "file_drag_source.h"
#include "foreground_matte.h"
#include "l10n.h"
#include "page_fakes.h"
#include "page_views.h"
#include "qt_translations.h"
#include "save_result_card.h"
#include "serial_queue.h"
#include "settings_portal.h"
#include "test_requirements.h"
#include "user_folders.h"

namespace kelvane::cutout {
namespace {

const bool kApplication = kelvane::test::addApplicationEnvironment<QApplication>("cutout_page_x11_test", [] {
  // The network's weights where scripts/setup installed them for the user running the tests.
  const QString models = QDir::homePath() + QStringLiteral("/.local/share/Kelvane/Models");
  if (qEnvironmentVariableIsEmpty("KELVANE_MATTE_MODELS") &&
      QFileInfo::exists(models + QStringLiteral("/isnet-768.onnx")))
    qputenv("KELVANE_MATTE_MODELS", models.toUtf8());
  kelvane::test::programHome();
});

using kelvane::test::waitUntil;
using kelvane::test::xdotool;

QString corpus(const char* relative) {
  return QString::fromStdString((kelvane::test::corpus_dir() / relative).string());
}

bool moveTo(QPoint global) {
  return xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())});
}

bool click(QWidget* widget) {
  if (!widget || !moveTo(widget->mapToGlobal(widget->rect().center())) || !xdotool({"click", "1"})) return false;
  QTest::qWait(150);
  return true;
}

// Whether `widget` as drawn shows a pixel of `colour` (text drawn in it does at its stems). Only
// the presence counts: the edges of text blend towards the background through other colours.
bool shows(QWidget* widget, const QColor& colour) {
  const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) <= 3 && std::abs(c.green() - colour.green()) <= 3 &&
          std::abs(c.blue() - colour.blue()) <= 3)
        return true;
    }
  return false;
}

class PageDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    KELVANE_REQUIRE(kelvane::test::missingDesktopSession());
    KELVANE_REQUIRE_CORPUS("photo/LadyBird.jpg", "photo/Aqua.jpg", "photo/Storm.jpg");
    KELVANE_REQUIRE_TOOLS("xdotool", "xclip", "pngcheck", "/usr/bin/python3");
    theme = std::make_unique<ui::ThemeWatcher>(QDBusConnection(QString()));
    theme->pinScheme(ui::ColorScheme::light);
    CutoutModel::Services services = CutoutModel::Services::live();
    services.showResult = [this](const QString& folder, const QString& name, const QString& path,
                                 const ScreenshotSaveOutcome& outcome) { cards.show(folder, name, path, outcome); };
    Preferences::standard().setString(CutoutModel::kSaveFolderKey, out.path());
    window = std::make_unique<CutoutView>(theme.get(), services);
    window->resize(1280, 860);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 60000));
    window->activateWindow();
    QTest::qWait(400);
  }
  void TearDown() override {
    window.reset();
    // Nothing of the page's work may outlive the test.
    matteQueue().sync([] {});
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(50);
  }
  void shot(const QString& name) {
    QTest::qWait(250);
    EXPECT_TRUE(kelvane::test::saveWindowScreenshot(window.get(), QStringLiteral("cutout"), name))
        << name.toStdString();
  }
  void answerFileDialog(const QString& path) {
    auto* timer = new QTimer(window.get());
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, path] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog || !dialog->isVisible()) return;
      timer->stop();
      timer->deleteLater();
      QTest::qWait(300);
      xdotool({"type", "--delay", "15", path});
      QTest::qWait(200);
      xdotool({"key", "Return"});
    });
    timer->start();
  }

  QTemporaryDir out;
  ScreenshotSaveResultController cards;
  std::unique_ptr<ui::ThemeWatcher> theme;
  std::unique_ptr<CutoutView> window;
};

TEST_F(PageDesktop, EntryAtRestAndUnderADrag) {
  // In each scheme another window drags two photos over the page; Escape ends the drag without a
  // drop.
  kelvane::test::FileDragSource source({corpus("photo/Aqua.jpg"), corpus("photo/Storm.jpg")});
  source.setWindowTitle(QStringLiteral("drag source"));
  for (const auto& [scheme, name] :
       {std::pair{ui::ColorScheme::light, QStringLiteral("light")}, {ui::ColorScheme::dark, QStringLiteral("dark")}}) {
    SCOPED_TRACE(name.toStdString());
    theme->pinScheme(scheme);
    window->update();
    QTest::qWait(100);
    shot(QStringLiteral("page-entry-") + name);
    source.setGeometry(window->geometry().right() - 180, window->geometry().bottom() - 140, 160, 120);
    source.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&source, 60000));
    // From inside the drag's own loop, once the press has started it: the pointer moves over the
    // page until the page takes the drag, then Escape ends it.
    bool targeted = false;
    bool ended = false;
    source.whileDragging = [&, name = name] {
      const QPoint centre = window->mapToGlobal(window->rect().center());
      const QPoint from = source.mapToGlobal(source.rect().center());
      const auto takesTheDrag = [&] { return window->model().dragTargeted() && window->dropView()->dragTargeted(); };
      for (int i = 1; i <= 8 && !targeted; ++i) {
        moveTo(from + (centre - from) * i / 8);
        targeted = waitUntil(takesTheDrag, i == 8 ? 60000 : 60);
      }
      if (targeted) shot(QStringLiteral("page-entry-drag-") + name);
      ended = xdotool({"key", "Escape"});
    };
    ASSERT_TRUE(moveTo(source.mapToGlobal(source.rect().center())));
    ASSERT_TRUE(xdotool({"mousedown", "1"}));
    ASSERT_TRUE(waitUntil([&] { return ended; }, 120000));
    EXPECT_TRUE(targeted) << "the drag never reached the page";
    xdotool({"mouseup", "1"});
    source.hide();
    ASSERT_TRUE(waitUntil([&] { return !window->model().dragTargeted(); }, 60000));
    EXPECT_EQ(window->model().stage(), CutoutModel::Stage::empty);
  }
}

// "选择图片" opens Qt's own dialog, in Chinese (Qt's translations installed as at launch), in the
// Pictures folder the desktop names (a Chinese desktop's "图片") whatever the working folder is: a
// bare name typed there opens that picture.
TEST_F(PageDesktop, ThePickerOpensInPicturesAndSpeaksChinese) {
  ASSERT_TRUE(l10n::installQtTranslations());
  const QString pictures = QDir::homePath() + QStringLiteral("/图片");
  ASSERT_TRUE(QDir().mkpath(pictures));
  QFile names(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
              QStringLiteral("/user-dirs.dirs"));
  ASSERT_TRUE(names.open(QIODevice::WriteOnly));
  names.write(QStringLiteral("XDG_PICTURES_DIR=\"$HOME/图片\"\n").toUtf8());
  names.close();
  ASSERT_EQ(user_folders::pictures(), pictures);
  QImage flower(120, 80, QImage::Format_RGB32);
  flower.fill(QColor(0xD0, 0x50, 0x80));
  ASSERT_TRUE(flower.save(pictures + QStringLiteral("/flower.png")));
  QTemporaryDir working;
  const QString wasWorking = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(working.path()));

  kelvane::test::FileDialogSeen seen;
  kelvane::test::whenFileDialogShows(&seen, QStringLiteral("cutout"), QStringLiteral("pick-dialog"), [](QFileDialog*) {
    xdotool({"type", "--delay", "15", "flower.png"});
    xdotool({"key", "Return"});
  });
  ASSERT_TRUE(click(window->dropView()->pickButton()));
  ASSERT_TRUE(waitUntil([&] { return window->model().stage() == CutoutModel::Stage::processing; }, 15000));
  QDir::setCurrent(wasWorking);
  ASSERT_TRUE(seen.shown);
  EXPECT_TRUE(seen.qtsOwn);
  EXPECT_EQ(seen.folder, pictures);
  EXPECT_EQ(seen.title, QStringLiteral("选择图片"));
  EXPECT_TRUE(kelvane::test::hasHan(seen.accept)) << seen.accept.toStdString();
  EXPECT_TRUE(seen.english.isEmpty()) << seen.english.join(QStringLiteral(" | ")).toStdString();
  ASSERT_TRUE(window->model().source());
  EXPECT_EQ(window->model().source()->size(), flower.size());
}

TEST_F(PageDesktop, PickCutCopySaveAndDropLayers) {
  answerFileDialog(corpus("photo/LadyBird.jpg"));
  ASSERT_TRUE(click(window->dropView()->pickButton()));
  ASSERT_TRUE(waitUntil([&] { return window->model().stage() == CutoutModel::Stage::processing; }, 15000));
  shot(QStringLiteral("page-processing-1"));
  QTest::qWait(1000);
  if (window->processingView()) shot(QStringLiteral("page-processing-2"));
  ASSERT_TRUE(waitUntil([&] { return window->model().stage() != CutoutModel::Stage::processing; }, 90000));
  ASSERT_EQ(window->model().stage(), CutoutModel::Stage::result);
  QTest::qWait(1500);  // the editor's reveal
  shot(QStringLiteral("page-result"));

  // Copy, read back by another program.
  ASSERT_TRUE(click(window->dock()->copyButton()));
  QProcess check;
  check.setStandardOutputFile(out.filePath(QStringLiteral("copied.png")));
  check.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", "image/png", "-o"});
  ASSERT_TRUE(waitUntil([&] { return check.state() == QProcess::NotRunning; }, 10000));
  EXPECT_EQ(QProcess::execute(QStringLiteral("pngcheck"), {out.filePath(QStringLiteral("copied.png"))}), 0);
  shot(QStringLiteral("page-copied-toast"));

  // Save through the card; Return confirms.
  ASSERT_TRUE(click(window->dock()->saveButton()));
  ASSERT_TRUE(waitUntil([&] { return window->saveDialog() != nullptr; }, 60000));
  shot(QStringLiteral("page-save-dialog"));
  const QImage preview = window->model().savePreview();
  QString saved;
  QObject::connect(&window->model(), &CutoutModel::saveFinished, window.get(), [&](const QString& p) { saved = p; });
  ASSERT_TRUE(xdotool({"key", "Return"}));
  ASSERT_TRUE(waitUntil([&] { return !saved.isEmpty(); }, 15000));
  EXPECT_EQ(QFileInfo(saved).absolutePath(), QDir(out.path()).absolutePath());
  const auto bounds = alphaBounds(preview);
  ASSERT_TRUE(bounds);
  EXPECT_EQ(QImage(saved).size(), bounds->size());
  EXPECT_LT(bounds->width() * bounds->height(), preview.width() * preview.height());
  // Read back by other programs: pngcheck takes the file, and Pillow finds the untrimmed result's
  // alpha box where the trim cut and the saved file's alpha touching all four edges.
  EXPECT_EQ(QProcess::execute(QStringLiteral("pngcheck"), {saved}), 0);
  const QString untrimmed = out.filePath(QStringLiteral("untrimmed.png"));
  ASSERT_TRUE(preview.save(untrimmed));
  QProcess pillow;
  pillow.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral("-c"),
                QStringLiteral("import sys\nfrom PIL import Image\n"
                               "for p in sys.argv[1:]:\n"
                               "    im = Image.open(p).convert('RGBA')\n"
                               "    print(*im.getchannel('A').getbbox(), *im.size)\n"),
                untrimmed, saved});
  ASSERT_TRUE(pillow.waitForFinished(60000));
  const QStringList boxes = QString::fromUtf8(pillow.readAllStandardOutput()).trimmed().split('\n');
  ASSERT_EQ(boxes.size(), 2) << pillow.readAllStandardError().toStdString();
  const QRect& b = *bounds;
  EXPECT_EQ(boxes[0].split(' ').mid(0, 4),
            (QStringList{QString::number(b.left()), QString::number(b.top()), QString::number(b.right() + 1),
                         QString::number(b.bottom() + 1)}));
  const QString w = QString::number(b.width()), h = QString::number(b.height());
  EXPECT_EQ(boxes[1].split(' '), (QStringList{QStringLiteral("0"), QStringLiteral("0"), w, h, w, h}));
  ASSERT_TRUE(waitUntil([&] { return !cards.panels().empty(); }, 60000));
  shot(QStringLiteral("page-saved"));

  // Two more photos dragged from another window and dropped on the result become layers. The
  // save-result card goes first: it floats above the page.
  for (ScreenshotSaveResultView* card : cards.panels()) cards.dismiss(card);
  ASSERT_TRUE(waitUntil([&] { return cards.panels().empty(); }, 60000));
  CutoutEditorModel* editor = window->model().editor();
  kelvane::test::FileDragSource source({corpus("photo/Aqua.jpg"), corpus("photo/Storm.jpg")});
  source.setWindowTitle(QStringLiteral("drag source"));
  source.setGeometry(window->geometry().left() + 40, window->geometry().bottom() - 160, 160, 120);
  source.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&source, 60000));
  source.raise();
  QTest::qWait(300);
  // From inside the drag's own loop, once the press has started it: over the editor until the
  // page takes the drag, then the release drops the photos.
  bool targeted = false;
  source.whileDragging = [&] {
    const QPoint target = window->editorLayout()->mapToGlobal(window->editorLayout()->rect().center());
    const QPoint from = source.mapToGlobal(source.rect().center());
    for (int i = 1; i <= 10 && !targeted; ++i) {
      moveTo(from + (target - from) * i / 10);
      targeted = waitUntil([&] { return window->model().dragTargeted(); }, i == 10 ? 60000 : 60);
    }
    xdotool({"mouseup", "1"});
  };
  ASSERT_TRUE(moveTo(source.mapToGlobal(source.rect().center())));
  ASSERT_TRUE(xdotool({"mousedown", "1"}));
  ASSERT_TRUE(waitUntil([&] { return editor->imageLayers().size() == 2; }, 60000));
  EXPECT_TRUE(targeted);
  EXPECT_FALSE(window->model().dragTargeted());
  // The same result, with the two photos as its layers.
  EXPECT_EQ(window->model().editor(), editor);
  source.hide();
  shot(QStringLiteral("page-layers"));
}

// The desktop switches between light and dark while the page shows each stage; every text follows.
TEST(PageSchemeDesktop, EveryStageFollowsTheDesktopsSchemeAsItChanges) {
  KELVANE_REQUIRE(kelvane::test::missingDesktopSession());
  ASSERT_TRUE(qgetenv("KELVANE_COLOR_SCHEME").isEmpty());
  KELVANE_REQUIRE_CORPUS("photo/LadyBird.jpg");
  kelvane::test::SettingsPortalOnBus bus(QStringLiteral("portal"));
  ASSERT_TRUE(bus.registered());
  ui::ThemeWatcher theme(QDBusConnection::sessionBus());
  ASSERT_TRUE(waitUntil([&] { return theme.portalColorScheme() == 2u; }, 15000));
  auto toScheme = [&](ui::ColorScheme scheme) {
    bus.portal.switchTo(scheme == ui::ColorScheme::dark ? 1 : 2);
    ASSERT_TRUE(waitUntil([&] { return theme.scheme() == scheme; }, 15000));
    QTest::qWait(200);
  };
  const QColor lightText(QStringLiteral("#1B2532")), darkText(QStringLiteral("#EAF0F7"));

  QTemporaryDir dir;
  Fakes fakes;
  fakes.preferencesPath = dir.filePath(QStringLiteral("prefs.json"));
  const QString photo = corpus("photo/LadyBird.jpg");
  const QImage picture(photo);
  ASSERT_FALSE(picture.isNull());
  fakes.files[photo] = std::make_shared<const QImage>(picture);
  // The page draws no background: it lies on the main window's, which this frame stands in for.
  QWidget frame;
  frame.setAutoFillBackground(true);
  auto paintFrame = [&] {
    QPalette palette = frame.palette();
    palette.setColor(QPalette::Window, QColor(theme.scheme() == ui::ColorScheme::dark ? "#0E131B" : "#F3F6FB"));
    frame.setPalette(palette);
  };
  QObject::connect(&theme, &ui::ThemeWatcher::changed, &frame, paintFrame);
  paintFrame();
  auto* column = new QVBoxLayout(&frame);
  column->setContentsMargins(0, 24, 0, 0);
  auto* page_ = new CutoutView(&theme, fakes.services(), &frame);
  CutoutView& page = *page_;
  column->addWidget(page_);
  frame.resize(1280, 860);
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame, 60000));
  auto shot = [&](const char* name) {
    QTest::qWait(300);
    EXPECT_TRUE(kelvane::test::saveWindowScreenshot(&frame, QStringLiteral("cutout"), QString::fromLatin1(name)));
  };

  // The entry: the header and the drop zone's title.
  ASSERT_TRUE(page.dropView());
  EXPECT_TRUE(shows(page.titleLabel(), lightText));
  shot("scheme-entry-light");
  toScheme(ui::ColorScheme::dark);
  EXPECT_TRUE(shows(page.titleLabel(), darkText));
  EXPECT_EQ(page.dropView()->findChild<QLabel*>()->palette().color(QPalette::WindowText), darkText);
  shot("scheme-entry-dark");

  // The processing card's status line.
  page.model().start(photo);
  ASSERT_TRUE(waitUntil([&] { return page.processingView() != nullptr; }, 10000));
  QWidget* status = page.processingView()->statusLabel();
  EXPECT_TRUE(shows(status, darkText));
  toScheme(ui::ColorScheme::light);
  EXPECT_TRUE(shows(status, lightText));
  shot("scheme-processing-light");

  // The result's dock.
  fakes.finishMatte(subjectOf(picture.width(), picture.height()));
  // The processing stage has been up for over a second: the result comes at once or after the wait.
  ASSERT_TRUE(waitUntil([&] { return !fakes.timers.empty() || page.dock(); }, 10000));
  fakes.fire(std::chrono::milliseconds(1000));
  ASSERT_TRUE(page.dock());
  QWidget* caption = page.dock()->captionLabel();
  EXPECT_TRUE(shows(caption, lightText));
  toScheme(ui::ColorScheme::dark);
  EXPECT_TRUE(shows(caption, darkText));
  shot("scheme-result-dark");

  // The save card.
  page.model().presentSave();
  ASSERT_TRUE(page.saveDialog());
  QLabel* cardTitle = nullptr;
  for (QLabel* label : page.saveDialog()->findChildren<QLabel*>())
    if (label->text() == l10n::localizedString(QStringLiteral("desktop.cutout.save.title"))) cardTitle = label;
  ASSERT_TRUE(cardTitle);
  QTest::qWait(300);  // the card's fade
  EXPECT_TRUE(shows(cardTitle, darkText));
  toScheme(ui::ColorScheme::light);
  EXPECT_TRUE(shows(cardTitle, lightText));
  shot("scheme-save-light");
}

}  // namespace
}  // namespace kelvane::cutout
