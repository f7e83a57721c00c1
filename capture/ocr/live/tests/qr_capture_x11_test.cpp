// QR codes in a real capture on the X display of scripts/x11-session (Xvfb, openbox): a window shows
// a code made by qrencode (zbarimg reads the screen back as the same link); Alt+Shift+A and a drag
// over the window land in annotation, where the real detector finds the code, the toolbar's QR
// button shows its dot and its panel lists the link. A light-on-dark code, which zbarimg reads only
// once the screen is turned over, is listed too. Screens are saved under build/screenshots/ocr/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "annotation_toolbar.h"
#include "desktop_capture.h"
#include "desktop_testing.h"
#include "overlay_window.h"
#include "qr_result_panel.h"
#include "test_requirements.h"

namespace kelvane {
namespace {

const QString kTopic = QStringLiteral("ocr");
const QString kLink = QStringLiteral("https://kelvane.example/qr/capture?id=46");
const QString kInvertedLink = QStringLiteral("https://kelvane.example/qr/inverted");

using live_fixtures::key;
using live_fixtures::pointerTo;

// A part of the screen as another client sees it, saved as PNG.
bool grabScreen(const QRect& area, const QString& path) {
  const QString geometry =
      QStringLiteral("%1x%2+%3+%4").arg(area.width()).arg(area.height()).arg(area.x()).arg(area.y());
  return QProcess::execute(QStringLiteral("import"),
                           {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"), geometry,
                            QStringLiteral("+repage"), path}) == 0;
}

// What zbarimg reads in a PNG, one payload a line; the picture is turned over first when asked.
QString zbarRead(const QString& path, bool negate) {
  QString input = path;
  if (negate) {
    input = path + QStringLiteral(".negated.png");
    if (QProcess::execute(QStringLiteral("convert"), {path, QStringLiteral("-negate"), input}) != 0) return {};
  }
  QProcess zbar;
  zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("-q"), QStringLiteral("--raw"), input});
  if (!zbar.waitForFinished(30000)) return {};
  return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

// A window with one QR code in its middle, dark on light or light on dark.
class CodeWindow : public QWidget {
 public:
  CodeWindow() {
    setWindowTitle(QStringLiteral("qr fixture"));
    setFixedSize(420, 420);
  }
  void show(const QImage& code, bool inverted) {
    code_ = code;
    inverted_ = inverted;
    if (inverted_) code_.invertPixels();
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), inverted_ ? QColor(24, 26, 30) : QColor(238, 240, 243));
    p.drawImage(QPoint((width() - code_.width()) / 2, (height() - code_.height()) / 2), code_);
  }

 private:
  QImage code_;
  bool inverted_ = false;
};

class QRCaptureX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    KELVANE_REQUIRE(test::missingDesktopSession());
    KELVANE_REQUIRE_TOOLS("xdotool", "qrencode", "zbarimg", "import", "convert", "xsetroot");
    test::programHome();
    ASSERT_TRUE(folder_.isValid());
    ASSERT_EQ(QProcess::execute(QStringLiteral("xsetroot"), {QStringLiteral("-solid"), QStringLiteral("#5B6470")}), 0);
    toolbar::AnnotationToolbarHost::install();
    window_.move(300, 180);
    window_.QWidget::show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_, 60000));

    ASSERT_TRUE(capture_.start());
    controller_ = capture_.controller.get();
  }
  void TearDown() override {
    capture_.stop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  QImage qrencode(const QString& payload) {
    const QString png = folder_.path() + QStringLiteral("/code.png");
    if (QProcess::execute(QStringLiteral("qrencode"),
                          {QStringLiteral("-s"), QStringLiteral("6"), QStringLiteral("-m"), QStringLiteral("3"),
                           QStringLiteral("-o"), png, QStringLiteral("--"), payload}) != 0)
      return {};
    return QImage(png).convertToFormat(QImage::Format_RGB32);
  }

  // The window as it is on the screen, read by zbarimg.
  QString screenRead(bool negate) {
    const QString png = folder_.path() + QStringLiteral("/screen.png");
    QString read;
    // The window repaints on its own time: read until the decoder agrees or the deadline passes.
    test::waitUntil(
        [&] {
          read =
              grabScreen(QRect(window_.mapToGlobal(QPoint()), window_.size()), png) ? zbarRead(png, negate) : QString();
          return !read.isEmpty();
        },
        15000);
    return read;
  }

  // Alt+Shift+A and a drag over the window: the toolbar of the annotating overlay.
  toolbar::AnnotationToolbar* captureWindow() {
    if (!pointerTo(QPoint(60, 60)) || !key(QStringLiteral("alt+shift+a"))) return nullptr;
    if (!test::waitUntil([&] { return !controller_->overlays().empty(); }, 5000)) return nullptr;
    auto* surface = dynamic_cast<KVOverlayWindowSurface*>(controller_->overlays()[0].surface.get());
    if (!surface || !test::waitUntil([&] { return surface->window()->painted(); }, 5000)) return nullptr;
    const QPoint from = window_.mapToGlobal(QPoint(12, 12));
    const QPoint to = window_.mapToGlobal(QPoint(window_.width() - 12, window_.height() - 12));
    if (!pointerTo(from) || !test::xdotool({QStringLiteral("mousedown"), QStringLiteral("1")})) return nullptr;
    pointerTo((from + to) / 2);
    pointerTo(to);
    test::xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    KVOverlayModel* model = controller_->overlays()[0].model.get();
    toolbar::AnnotationToolbar* bar = nullptr;
    if (!test::waitUntil(
            [&] {
              return model->subState() == KVOverlayModel::SubState::annotating &&
                     (bar = surface->window()->findChild<toolbar::AnnotationToolbar*>()) && bar->isVisible();
            },
            5000))
      return nullptr;
    return bar;
  }

  // The QR panel of the toolbar, opened with a click on the QR button once its dot shows.
  toolbar::QRResultPanel* openQRPanel(toolbar::AnnotationToolbar* bar) {
    KVOverlayModel* model = controller_->overlays()[0].model.get();
    if (!test::waitUntil([&] { return !model->qrCodesInSelection().empty() && bar->badgeShown(QStringLiteral("qr")); },
                         15000))
      return nullptr;
    QWidget* button = bar->button(QStringLiteral("qr"));
    if (!pointerTo(button->mapToGlobal(button->rect().center())) ||
        !test::xdotool({QStringLiteral("click"), QStringLiteral("1")}))
      return nullptr;
    toolbar::QRResultPanel* panel = nullptr;
    test::waitUntil(
        [&] { return (panel = qobject_cast<toolbar::QRResultPanel*>(bar->secondaryBar())) && panel->isVisible(); },
        5000);
    return panel;
  }

  // Esc until the capture has closed (the first may only close the panel).
  bool closeCapture() {
    for (int tries = 0; tries < 3; ++tries) {
      if (!key(QStringLiteral("Escape"))) return false;
      if (test::waitUntil([&] { return controller_->overlays().empty(); }, 3000)) return true;
    }
    return false;
  }

  QTemporaryDir folder_;
  CodeWindow window_;
  live_fixtures::DesktopCapture capture_;
  ScreenshotController* controller_ = nullptr;
};

TEST_F(QRCaptureX11Test, TheToolbarListsTheCodesOfACapturedWindow) {
  struct Case {
    QString link;
    bool inverted;
    QString shot;
  };
  for (const Case& c : {Case{kLink, false, QStringLiteral("qr-capture-link")},
                        Case{kInvertedLink, true, QStringLiteral("qr-capture-inverted")}}) {
    SCOPED_TRACE(c.shot.toStdString());
    const QImage code = qrencode(c.link);
    ASSERT_FALSE(code.isNull());
    window_.show(code, c.inverted);
    // An independent decoder reads the link off the screen (the light-on-dark code once turned over).
    ASSERT_EQ(screenRead(c.inverted), c.link);

    toolbar::AnnotationToolbar* bar = captureWindow();
    ASSERT_NE(bar, nullptr);
    toolbar::QRResultPanel* panel = openQRPanel(bar);
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(panel->rowCount(), 1);
    EXPECT_TRUE(panel->lines(0).contains(c.link)) << panel->lines(0).join(u'|').toStdString();
    QTest::qWait(250);
    EXPECT_TRUE(grabScreen(QRect(QPoint(0, 0), QGuiApplication::primaryScreen()->geometry().size()),
                           test::screenshotPath(kTopic, c.shot)));
    ASSERT_TRUE(closeCapture());
  }
}

const bool kApplication = test::addApplicationEnvironment<QApplication>("ocr-qr-capture-x11-test");

}  // namespace
}  // namespace kelvane
