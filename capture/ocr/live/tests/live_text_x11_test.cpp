// The live text overlay as a user meets it on the X display of scripts/x11-session (Xvfb, openbox)
// with real Tesseract: a window shows an English and a Chinese paragraph; Alt+Shift+A, a drag over
// it and the capture's text-recognition key present the panel over exactly that area. The scan
// line shows while recognition runs, then double and triple clicks and a drag select words, Ctrl+C
// puts them on the clipboard (read back by xclip, another client), Ctrl+A and Ctrl+C copy
// everything with the copied toast, a right click opens the menu, and presses in this program's
// other window or in another program close the panel. A capture of an empty area closes with the
// empty toast. Terminals (xterm) show English lines, whose copied text keeps its line breaks and
// whose words the toolbar does not hide, and Chinese lines in wide cells, which are read. Screens
// are saved under build/screenshots/ocr/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QFile>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "desktop_capture.h"
#include "desktop_testing.h"
#include "global_hotkeys.h"
#include "live_text_overlay.h"
#include "live_text_selection.h"
#include "live_text_view.h"
#include "screenshot_actions.h"
#include "screenshot_controller.h"
#include "toast.h"

namespace kelvane {
namespace {

const QString kTopic = QStringLiteral("ocr");
const QString kEnglish1 = QStringLiteral("The quick brown fox jumps over the lazy dog.");
const QString kEnglish2 = QStringLiteral("Pack my box with five dozen liquor jugs.");
const QString kChinese1 = QStringLiteral("今天天气很好，我们一起去公园散步。");
const QString kChinese2 = QStringLiteral("文字识别可以复制屏幕上的文字。");

void dumpRoot(const QString& name) {
  QTest::qWait(200);
  EXPECT_EQ(QProcess::execute(QStringLiteral("import"),
                              {QStringLiteral("-window"), QStringLiteral("root"), test::screenshotPath(kTopic, name)}),
            0);
}

using live_fixtures::key;
using live_fixtures::pointerTo;
bool clicks(QPoint at, int count, int button = 1) {
  return pointerTo(at) && test::xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(count),
                                         QStringLiteral("--delay"), QStringLiteral("80"), QString::number(button)});
}

QString clipboardText() {
  QProcess xclip;
  xclip.start(QStringLiteral("xclip"),
              {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")});
  if (!test::waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, 15000)) return {};
  return QString::fromUtf8(xclip.readAllStandardOutput());
}

// Edits (insertions, deletions, substitutions) between two strings, by character.
int editDistance(const QString& a, const QString& b) {
  std::vector<int> row(static_cast<std::size_t>(b.size()) + 1);
  for (std::size_t j = 0; j < row.size(); ++j) row[j] = static_cast<int>(j);
  for (qsizetype i = 1; i <= a.size(); ++i) {
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (qsizetype j = 1; j <= b.size(); ++j) {
      const int up = row[static_cast<std::size_t>(j)];
      row[static_cast<std::size_t>(j)] =
          std::min({up + 1, row[static_cast<std::size_t>(j - 1)] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row.back();
}

// Two paragraphs in a large clean font on white; counts the presses it receives.
class Fixture : public QWidget {
 public:
  Fixture() {
    setWindowTitle(QStringLiteral("live text fixture"));
    setFixedSize(900, 380);
  }
  int presses = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++presses; }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(QColor(20, 24, 32));
    QFont latin(QStringLiteral("Noto Sans"));
    latin.setPixelSize(30);
    p.setFont(latin);
    p.drawText(QPoint(40, 70), kEnglish1);
    p.drawText(QPoint(40, 115), kEnglish2);
    QFont cjk(QStringLiteral("Noto Sans CJK SC"));
    cjk.setPixelSize(30);
    p.setFont(cjk);
    p.drawText(QPoint(40, 235), kChinese1);
    p.drawText(QPoint(40, 282), kChinese2);
  }
};

// An xterm printing `lines` in the font `face`, `columns` wide and `rows` high, at `at`; it stays
// until it is destroyed. `client` is its text area on the screen once start() succeeded.
struct Terminal {
  QTemporaryDir dir;
  QProcess process;
  QRect client;
  int rows = 0;

  bool start(const QStringList& lines, const QString& face, int columns, int rowCount, QPoint at) {
    rows = rowCount;
    QFile file(dir.filePath(QStringLiteral("lines.txt")));
    if (!file.open(QIODevice::WriteOnly) || file.write((lines.join(u'\n') + u'\n').toUtf8()) < 0) return false;
    file.close();
    const QString title = QStringLiteral("kelvane-terminal-%1").arg(QCoreApplication::applicationPid());
    process.start(QStringLiteral("xterm"),
                  {QStringLiteral("-title"), title, QStringLiteral("-geometry"),
                   QStringLiteral("%1x%2+%3+%4").arg(columns).arg(rows).arg(at.x()).arg(at.y()), QStringLiteral("-fa"),
                   face, QStringLiteral("-fs"), QStringLiteral("12"), QStringLiteral("-bg"), QStringLiteral("white"),
                   QStringLiteral("-fg"), QStringLiteral("black"), QStringLiteral("-e"), QStringLiteral("sh"),
                   QStringLiteral("-c"), QStringLiteral("cat \"$0\"; exec sleep 600"), file.fileName()});
    if (!process.waitForStarted()) return false;
    // The window, once mapped, and where its text area lies.
    QProcess info;
    if (!test::waitUntil(
            [&] {
              info.start(QStringLiteral("xwininfo"), {QStringLiteral("-name"), title});
              return info.waitForFinished(5000) && info.exitCode() == 0 &&
                     info.readAllStandardOutput().contains("IsViewable");
            },
            15000))
      return false;
    info.start(QStringLiteral("xwininfo"), {QStringLiteral("-name"), title});
    if (!info.waitForFinished(5000)) return false;
    const QString out = QString::fromUtf8(info.readAllStandardOutput());
    const auto number = [&](const char* label) {
      return QRegularExpression(QString::fromLatin1(label) + QStringLiteral(":\\s+(-?\\d+)"))
          .match(out)
          .captured(1)
          .toInt();
    };
    client = QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"), number("Height"));
    // The text is there once the first row holds ink.
    return test::waitUntil(
        [&] {
          const QImage shot = QGuiApplication::primaryScreen()
                                  ->grabWindow(0, client.x(), client.y(), client.width(), client.height() / rows)
                                  .toImage();
          int ink = 0;
          for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) ink += qGray(shot.pixel(x, y)) < 128 ? 1 : 0;
          return ink > 50;
        },
        15000);
  }
  // The area of the first `count` rows, inside the window's border.
  QRect rowsArea(int count) const {
    const double pitch = (client.height() - 4) / double(rows);
    return QRect(client.x() + 1, client.y() + 1, client.width() - 2, int(std::lround(2 + pitch * count)));
  }
  ~Terminal() {
    process.terminate();
    process.waitForFinished(5000);
  }
};

class LiveTextX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    KELVANE_REQUIRE(test::missingDesktopSession());
    KELVANE_REQUIRE_TOOLS("xdotool", "xclip", "import", "xsetroot", "xlogo", "xterm", "xwininfo");
    test::programHome();
    ASSERT_EQ(QProcess::execute(QStringLiteral("xsetroot"), {QStringLiteral("-solid"), QStringLiteral("#5B6470")}), 0);
    fixture_.move(200, 160);
    fixture_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fixture_, 60000));
    QTest::qWait(500);

    ASSERT_TRUE(capture_.start());
    controller_ = capture_.controller.get();
  }
  void TearDown() override {
    OCRLiveOverlayController::shared().dismiss();
    capture_.stop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Alt+Shift+A, a drag from `from` to `to`, then the text-recognition key: the panel.
  OCRLivePanel* recognise(QPoint from, QPoint to, bool waitForPanel = true) {
    if (!pointerTo(QPoint(1500, 950)) || !key(QStringLiteral("alt+shift+a"))) return nullptr;
    if (!test::waitUntil([&] { return !controller_->overlays().empty(); }, 5000)) return nullptr;
    QTest::qWait(300);
    if (!pointerTo(from) || !test::xdotool({QStringLiteral("mousedown"), QStringLiteral("1")})) return nullptr;
    pointerTo((from + to) / 2);
    pointerTo(to);
    test::xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    if (!test::waitUntil(
            [&] {
              return !controller_->overlays().empty() &&
                     controller_->overlays()[0].model->subState() == KVOverlayModel::SubState::annotating;
            },
            5000))
      return nullptr;
    QTest::qWait(200);
    if (!key(QStringLiteral("o"))) return nullptr;
    if (!waitForPanel) return nullptr;
    OCRLiveOverlayController& live = OCRLiveOverlayController::shared();
    if (!test::waitUntil([&] { return live.panel() != nullptr && live.panel()->isVisible(); }, 5000)) return nullptr;
    return live.panel();
  }

  // The panel over the rows of a terminal (`columns` by `rows`) printing `lines`, this program's
  // window out of the way; null when a step failed.
  OCRLivePanel* recogniseTerminal(Terminal& terminal, const QStringList& lines, const QString& face, int columns,
                                  int rows) {
    fixture_.hide();
    if (!terminal.start(lines, face, columns, rows, QPoint(300, 300))) return nullptr;
    const QRect area = terminal.rowsArea(int(lines.size()));
    return recognise(area.topLeft(), area.bottomRight() + QPoint(1, 1));
  }

  // The centre of token `i` on the screen.
  static QPoint wordAt(OCRLivePanel* panel, int i) {
    OCRSelectionLayer* layer = panel->view()->selectionLayer();
    return layer->mapToGlobal(layer->tokenRects()[static_cast<std::size_t>(i)].center().toPoint());
  }
  // The first token whose text starts with `prefix`.
  static int tokenOf(OCRLivePanel* panel, const QString& prefix) {
    OCRLiveModel* model = panel->model();
    for (std::size_t i = 0; i < model->tokens().size(); ++i) {
      model->setSelection(OCRTokenSelection{int(i), int(i)});
      if (model->selectedText().value_or(QString()).startsWith(prefix)) {
        model->setSelection(std::nullopt);
        return int(i);
      }
    }
    model->setSelection(std::nullopt);
    return -1;
  }

  Fixture fixture_;
  live_fixtures::DesktopCapture capture_;
  ScreenshotController* controller_ = nullptr;
};

TEST_F(LiveTextX11Test, SelectCopyMenuAndOutsideClicks) {
  const QRect area(fixture_.mapToGlobal(QPoint(10, 10)), QSize(880, 340));
  OCRLivePanel* panel = recognise(area.topLeft(), area.bottomRight() + QPoint(1, 1));
  ASSERT_NE(panel, nullptr);
  // Exactly over the area, with the margin around it; the scan line while Tesseract works.
  EXPECT_EQ(panel->geometry(), area.adjusted(-18, -18, 18, 18));
  EXPECT_TRUE(panel->model()->loading()) << "recognition ended before the scan line could be seen";
  dumpRoot(QStringLiteral("live-1-scan-line"));
  ASSERT_TRUE(test::waitUntil([&] { return !panel->model()->loading(); }, 60000));
  ASSERT_GE(panel->model()->result().paragraphs.size(), 2u);
  OCRLiveModel* model = panel->model();

  // A double click selects a word, a triple click its line.
  const int brown = tokenOf(panel, QStringLiteral("brown"));
  ASSERT_GE(brown, 0);
  ASSERT_TRUE(clicks(wordAt(panel, brown), 2));
  ASSERT_TRUE(test::waitUntil([&] { return model->selectedText() == QStringLiteral("brown"); }, 5000))
      << model->selectedText().value_or(QStringLiteral("(none)")).toStdString();
  const int pack = tokenOf(panel, QStringLiteral("Pack"));
  ASSERT_GE(pack, 0);
  ASSERT_TRUE(clicks(wordAt(panel, pack + 2), 3));
  ASSERT_TRUE(test::waitUntil([&] { return model->selectedText() == kEnglish2; }, 5000))
      << model->selectedText().value_or(QStringLiteral("(none)")).toStdString();

  // A drag from "jumps" into the Chinese paragraph spans both: one bar per line.
  const int jumps = tokenOf(panel, QStringLiteral("jumps"));
  ASSERT_GE(jumps, 0);
  const int lastToken = int(model->tokens().size()) - 1;
  const int chineseLastLine = model->tokens().back().lineOrdinal;
  int chineseMiddle = lastToken;
  while (chineseMiddle > 0 && model->tokens()[std::size_t(chineseMiddle - 1)].lineOrdinal == chineseLastLine)
    --chineseMiddle;
  chineseMiddle += 4;  // the fifth character of the last line
  ASSERT_TRUE(pointerTo(wordAt(panel, jumps)));
  ASSERT_TRUE(test::xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
  pointerTo(wordAt(panel, jumps) + QPoint(0, 120));
  pointerTo(wordAt(panel, chineseMiddle));
  ASSERT_TRUE(test::xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
  ASSERT_TRUE(test::waitUntil([&] { return model->selection() == OCRTokenSelection{jumps, chineseMiddle}; }, 5000));
  EXPECT_EQ(panel->view()->selectionLayer()->highlightBars().size(), 4u);
  dumpRoot(QStringLiteral("live-2-selection-bars"));

  // Ctrl+C: the selected words as another client reads them.
  ASSERT_TRUE(key(QStringLiteral("ctrl+c")));
  QString copied;
  ASSERT_TRUE(test::waitUntil([&] { return (copied = clipboardText()) == model->selectedText(); }, 10000))
      << copied.toStdString();
  const QStringList parts = copied.split(QStringLiteral("\n\n"));
  ASSERT_EQ(parts.size(), 2) << copied.toStdString();
  // Each line on a line of its own.
  EXPECT_EQ(parts[0], QStringLiteral("jumps over the lazy dog.\n") + kEnglish2);
  EXPECT_EQ(parts[1].count(u'\n'), 1) << parts[1].toStdString();
  const QString chineseExpected = kChinese1 + kChinese2.left(5);
  const int errors = editDistance(QString(parts[1]).remove(u'\n'), chineseExpected);
  EXPECT_LE(errors * 100, 10 * chineseExpected.size()) << parts[1].toStdString();

  // Ctrl+A, Ctrl+C: everything, with the copied toast.
  ASSERT_TRUE(key(QStringLiteral("ctrl+a")));
  ASSERT_TRUE(test::waitUntil([&] { return model->selection() == OCRTokenSelection{0, lastToken}; }, 5000));
  ASSERT_TRUE(key(QStringLiteral("ctrl+c")));
  ASSERT_TRUE(test::waitUntil([&] { return (copied = clipboardText()) == model->selectedText(); }, 10000));
  EXPECT_TRUE(copied.startsWith(kEnglish1 + QLatin1Char('\n') + kEnglish2 + QStringLiteral("\n\n")))
      << copied.toStdString();
  // Nothing selected: Ctrl+C copies all text and says so.
  ASSERT_TRUE(clicks(panel->view()->selectionLayer()->mapToGlobal(QPoint(870, 330)), 1));
  ASSERT_TRUE(test::waitUntil([&] { return !model->selection(); }, 5000));
  ASSERT_TRUE(key(QStringLiteral("ctrl+c")));
  ASSERT_TRUE(test::waitUntil(
      [] { return KVScreenshotToast::currentPanel() && KVScreenshotToast::currentPanel()->text() == "已复制到剪贴板"; },
      5000));
  EXPECT_EQ(clipboardText(), model->allText());

  // Right click: copy (off without a selection), copy all, close.
  ASSERT_TRUE(clicks(wordAt(panel, brown), 1, 3));
  ASSERT_TRUE(test::waitUntil(
      [&] {
        return panel->view()->selectionLayer()->openMenu() && panel->view()->selectionLayer()->openMenu()->isVisible();
      },
      5000));
  dumpRoot(QStringLiteral("live-3-menu"));
  QMenu* menu = panel->view()->selectionLayer()->openMenu();
  ASSERT_EQ(menu->actions().size(), 4);
  EXPECT_FALSE(menu->actions()[0]->isEnabled());
  ASSERT_TRUE(key(QStringLiteral("Escape")));
  ASSERT_TRUE(test::waitUntil([&] { return !panel->view()->selectionLayer()->openMenu(); }, 5000));
  EXPECT_EQ(OCRLiveOverlayController::shared().panel(), panel);

  // A click in this program's other window closes the panel and still reaches that window.
  const int pressesBefore = fixture_.presses;
  // Beside the panel, on the fixture's margin.
  ASSERT_TRUE(clicks(fixture_.mapToGlobal(QPoint(450, 372)), 1));
  ASSERT_TRUE(test::waitUntil([] { return OCRLiveOverlayController::shared().panel() == nullptr; }, 5000));
  EXPECT_TRUE(test::waitUntil([&] { return fixture_.presses == pressesBefore + 1; }, 5000));
  EXPECT_EQ(OCRLiveOverlayController::shared().outsideClickMonitorCount(), 0u);

  // Again, then a click into another program's window.
  QProcess logo;
  logo.start(QStringLiteral("xlogo"), {QStringLiteral("-geometry"), QStringLiteral("200x200+1300+700")});
  ASSERT_TRUE(logo.waitForStarted());
  QTest::qWait(800);
  panel = recognise(area.topLeft(), area.topLeft() + QPoint(400, 120));
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return !panel->model()->loading(); }, 60000));
  ASSERT_TRUE(clicks(QPoint(1400, 800), 1));
  EXPECT_TRUE(test::waitUntil([] { return OCRLiveOverlayController::shared().panel() == nullptr; }, 5000));
  logo.terminate();
  logo.waitForFinished(3000);
}

TEST_F(LiveTextX11Test, EmptyAreaClosesWithTheEmptyToast) {
  fixture_.hide();
  QTest::qWait(300);
  // Recognising nothing is quick, and a loaded machine can deliver its result before a timer ever
  // looks: the panel's show is counted as it happens, and its closing through the controller's
  // own report.
  struct ShowCounter : QObject {
    int shown = 0;
    bool eventFilter(QObject* object, QEvent* event) override {
      if (event->type() == QEvent::Show && qobject_cast<OCRLivePanel*>(object) != nullptr) ++shown;
      return false;
    }
  } counter;
  qApp->installEventFilter(&counter);
  int closed = 0;
  OCRLiveOverlayController& live = OCRLiveOverlayController::shared();
  const QMetaObject::Connection connection =
      QObject::connect(&live, &OCRLiveOverlayController::dismissed, [&] { ++closed; });
  recognise(QPoint(300, 600), QPoint(700, 800), false);
  ASSERT_TRUE(test::waitUntil(
      [] { return KVScreenshotToast::currentPanel() && KVScreenshotToast::currentPanel()->text() == "未识别到文字"; },
      60000));
  QObject::disconnect(connection);
  qApp->removeEventFilter(&counter);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(counter.shown, 1);
  EXPECT_EQ(live.panel(), nullptr);
  EXPECT_EQ(KVScreenshotToast::currentPanel()->screen(), QGuiApplication::primaryScreen());
  dumpRoot(QStringLiteral("live-4-empty-toast"));
}

// Six lines in a terminal, across its whole width: everything copied (Ctrl+A, Ctrl+C, and the
// copy-all button) keeps the six lines, and the toolbar, with words in every corner of the image,
// sits outside it where it hides none.
TEST_F(LiveTextX11Test, TerminalLinesKeepTheirBreaksAndTheToolbarHidesNoWord) {
  const QStringList lines = {QStringLiteral("The quick brown fox jumps over the lazy dog again."),
                             QStringLiteral("Pack my box with five dozen liquor jugs right now."),
                             QStringLiteral("How vexingly quick daft zebras jump over fences."),
                             QStringLiteral("Sphinx of black quartz, judge my vow and my words."),
                             QStringLiteral("Jackdaws love my big sphinx of quartz in the sun."),
                             QStringLiteral("The five boxing wizards jump quickly at the dawn.")};
  Terminal terminal;
  OCRLivePanel* panel = recogniseTerminal(terminal, lines, QStringLiteral("DejaVu Sans Mono"), 51, 8);
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return !panel->model()->loading(); }, 60000));
  OCRLiveModel* model = panel->model();

  const auto expectSixLines = [&](const QString& copied) {
    const QStringList got = copied.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(got.size(), lines.size()) << copied.toStdString();
    for (qsizetype i = 0; i < lines.size(); ++i)
      EXPECT_LE(editDistance(got[i], lines[i]) * 10, lines[i].size()) << got[i].toStdString();
  };
  ASSERT_TRUE(key(QStringLiteral("ctrl+a")));
  ASSERT_TRUE(test::waitUntil([&] { return model->selection().has_value(); }, 5000));
  ASSERT_TRUE(key(QStringLiteral("ctrl+c")));
  QString copied;
  ASSERT_TRUE(
      test::waitUntil([&] { return !(copied = clipboardText()).isEmpty() && copied == model->selectedText(); }, 10000))
      << copied.toStdString();
  expectSixLines(copied);

  // Over the image the toolbar shows, clear of every word.
  OCRLiveView* view = panel->view();
  ASSERT_TRUE(pointerTo(view->mapToGlobal(view->imageRect().center().toPoint())));
  ASSERT_TRUE(test::waitUntil([&] { return view->toolbarOpacity() == 1; }, 5000));
  EXPECT_TRUE(view->toolbarOutside());
  OCRSelectionLayer* layer = view->selectionLayer();
  const QRect screen = panel->screen()->geometry();
  for (OCRToolbarButton* button : {view->copyAllButton(), view->closeButton()}) {
    ASSERT_TRUE(button->isVisible());
    const QRectF shape = button->shapeRect().translated(QPointF(button->mapToGlobal(QPoint(0, 0))));
    EXPECT_TRUE(screen.contains(shape.toAlignedRect()));
    EXPECT_TRUE(panel->frameGeometry().contains(shape.toAlignedRect()));
    for (const QRectF& word : layer->tokenRects())
      EXPECT_FALSE(shape.intersects(word.translated(QPointF(layer->mapToGlobal(QPoint(0, 0))))))
          << test::rectText(shape.toAlignedRect()) << " over " << test::rectText(word.toAlignedRect());
  }
  dumpRoot(QStringLiteral("live-5-terminal-toolbar"));

  // Its copy-all button: the six lines again, with the copied toast.
  OCRToolbarButton* copyAll = view->copyAllButton();
  ASSERT_TRUE(pointerTo(copyAll->mapToGlobal(copyAll->shapeRect().center().toPoint())));
  QGuiApplication::clipboard()->clear();
  ASSERT_TRUE(test::waitUntil([&] { return clipboardText().isEmpty(); }, 10000));
  ASSERT_TRUE(clicks(QCursor::pos(), 1));
  ASSERT_TRUE(test::waitUntil([&] { return !(copied = clipboardText()).isEmpty(); }, 10000));
  EXPECT_EQ(copied, model->allText());
  expectSixLines(copied);
  EXPECT_TRUE(test::waitUntil(
      [] { return KVScreenshotToast::currentPanel() && KVScreenshotToast::currentPanel()->text() == "已复制到剪贴板"; },
      5000));
}

// Chinese lines in a terminal whose CJK font gives every character two wide cells: the aligned
// gaps of the grid made the page analysis read columns of vertical text and find nothing.
TEST_F(LiveTextX11Test, ChineseInWideTerminalCellsIsRead) {
  const QStringList lines = {
      QString::fromUtf8("今天天气很好我们一起去公园散步"), QString::fromUtf8("文字识别可以复制屏幕上的文字"),
      QString::fromUtf8("中文终端里的字符占两个格子"), QString::fromUtf8("截图工具应该能读出这些汉字")};
  Terminal terminal;
  OCRLivePanel* panel = recogniseTerminal(terminal, lines, QStringLiteral("Noto Sans Mono CJK SC"), 34, 6);
  ASSERT_NE(panel, nullptr);
  const QPointer<OCRLivePanel> presented(panel);
  ASSERT_TRUE(test::waitUntil([&] { return !presented || !presented->model()->loading(); }, 60000));
  ASSERT_TRUE(presented) << "nothing was read: "
                         << (KVScreenshotToast::currentPanel() ? KVScreenshotToast::currentPanel()->text().toStdString()
                                                               : std::string());
  dumpRoot(QStringLiteral("live-6-terminal-chinese"));
  const QString read = panel->model()->allText();
  const QStringList got = read.split(u'\n', Qt::SkipEmptyParts);
  EXPECT_EQ(got.size(), lines.size()) << read.toStdString();
  const QString want = lines.join(QString());
  EXPECT_LE(editDistance(QString(read).remove(u'\n').remove(u' '), want) * 10, want.size()) << read.toStdString();
}

const bool kApplication = test::addApplicationEnvironment<QApplication>("ocr-live-x11-test");

}  // namespace
}  // namespace kelvane
