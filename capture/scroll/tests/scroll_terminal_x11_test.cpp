// A scrolling capture of a terminal on a real X server (scripts/x11-session): xterm shows 400
// numbered lines that look alike but for their numbers, scrolled back to the first one. The user
// frames the terminal's text, presses S, scrolls down twenty wheel clicks (xterm moves five lines a
// click) and presses Return twice. The long image on the clipboard must be the terminal's first
// 124 lines exactly as xterm draws them (put together from the glyphs of its own first screen, as
// ImageMagick reads it), and the card must never have said that the bottom was reached.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>

#include "desktop_testing.h"
#include "scroll_desktop_fixture.h"
#include "scroll_page_fixture.h"

namespace kelvane {
namespace {

using Phase = ScrollCaptureModel::Phase;

const bool kApplication = test::addApplicationEnvironment<QApplication>("scroll-terminal-x11");

QString n(int v) { return QString::number(v); }
bool xdo(const QStringList& arguments) { return test::xdotool(arguments); }

// What a program prints, as a string.
QString output(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(30000) || process.exitCode() != 0) return {};
  return QString::fromUtf8(process.readAllStandardOutput());
}

// An X window ("root" for the screen) as ImageMagick reads it.
QImage importWindow(const QString& window) {
  QProcess import;
  import.start(QStringLiteral("import"), {QStringLiteral("-window"), window, QStringLiteral("png:-")});
  if (!import.waitForFinished(30000) || import.exitCode() != 0) return {};
  return QImage::fromData(import.readAllStandardOutput(), "PNG").convertToFormat(QImage::Format_RGB32);
}

// An xterm of 80 x 24 cells showing `seq -f "Line %04g of the long scrollback: …" 1 400`.
class Terminal {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 24;
  static constexpr int kBorder = 2;

  bool start() {
    if (!dir_.isValid()) return false;
    const QString title = QStringLiteral("kelvane-seq-%1").arg(QCoreApplication::applicationPid());
    const QString done = dir_.filePath(QStringLiteral("printed"));
    process_.start(QStringLiteral("xterm"),
                   {"-T", title, "-geometry", "80x24+140+110", "-sl", "1000", "-e", "sh", "-c",
                    QStringLiteral("seq -f \"Line %04g of the long scrollback: alpha beta gamma delta epsilon zeta "
                                   "eta theta\" 1 400; touch '%1'; exec cat")
                        .arg(done)});
    if (!process_.waitForStarted()) return false;
    window_ = output(QStringLiteral("xdotool"), {"search", "--sync", "--name", title}).section(QLatin1Char('\n'), 0, 0);
    if (window_.isEmpty() || !test::waitUntil([&] { return QFileInfo::exists(done); }, 20000)) return false;
    const QRect area = rect();
    cell_ = QSize((area.width() - 2 * kBorder) / kColumns, (area.height() - 2 * kBorder) / kRows);
    return !area.isEmpty() && cell_.width() > 0 && cell_.height() > 0;
  }
  ~Terminal() {
    process_.kill();
    process_.waitForFinished();
  }

  // Where the window manager has put the terminal's window.
  QRect rect() const { return test::windowGeometry(window_); }
  QSize cell() const { return cell_; }
  QImage picture() const { return importWindow(window_); }

  // Lines 1 to `lines` as xterm draws them, from `first`, a picture of its first screen: the cells
  // of line 1 with the digits of each number from the cells where its first lines show them, and
  // the border above and below.
  QImage lines(const QImage& first, int lines) const {
    const int w = first.width();
    const int lineHeight = cell_.height();
    const auto cellAt = [&](int column, int line) {
      return first.copy(kBorder + column * cell_.width(), kBorder + line * lineHeight, cell_.width(), lineHeight);
    };
    // "Line 0001" … "Line 0009": the digit d stands in the ninth cell of line d; 0 in the sixth.
    std::vector<QImage> digits{cellAt(5, 0)};
    for (int d = 1; d <= 9; ++d) digits.push_back(cellAt(8, d - 1));
    QImage out(w, 2 * kBorder + lines * lineHeight, QImage::Format_RGB32);
    QPainter painter(&out);
    painter.drawImage(0, 0, first.copy(0, 0, w, kBorder));
    painter.drawImage(0, out.height() - kBorder, first.copy(0, first.height() - kBorder, w, kBorder));
    const QImage template_ = first.copy(0, kBorder, w, lineHeight);
    for (int line = 1; line <= lines; ++line) {
      const int y = kBorder + (line - 1) * lineHeight;
      painter.drawImage(0, y, template_);
      const QString number = QStringLiteral("%1").arg(line, 4, 10, QLatin1Char('0'));
      for (int i = 0; i < 4; ++i)
        painter.drawImage(kBorder + (5 + i) * cell_.width(), y, digits[std::size_t(number[i].digitValue())]);
    }
    return out;
  }

  // Whether `picture` shows lines 1 to 24.
  bool showsFirstLines(const QImage& picture) const {
    return !picture.isNull() && test::differingRows(lines(picture, kRows), picture) == 0;
  }

 private:
  QTemporaryDir dir_;
  QProcess process_;
  QString window_;
  QSize cell_;
};

class ScrollTerminalX11Test : public ::testing::Test, protected test::ScrollCaptureDesktop {
 protected:
  void SetUp() override {
    KELVANE_REQUIRE(test::missingDesktopSession());
    KELVANE_REQUIRE_TOOLS("xdotool", "xterm", "xwininfo", "import");
    test::programHome();
    ASSERT_NO_FATAL_FAILURE(startController());
    ASSERT_TRUE(terminal_.start());
  }
  void TearDown() override { stopDesktop(); }

  // The user scrolls the terminal back to its first line with the wheel.
  void scrollBackToTheFirstLine() {
    const QPoint inside = terminal_.rect().center();
    ASSERT_TRUE(xdo({"mousemove", "--sync", n(inside.x()), n(inside.y())}));
    EXPECT_TRUE(test::waitUntil(
        [&] {
          first_ = terminal_.picture();
          if (terminal_.showsFirstLines(first_)) return true;
          xdo({"click", "--repeat", "80", "--delay", "5", "4"});
          return false;
        },
        30000));
  }

  Terminal terminal_;
  QImage first_;
};

TEST_F(ScrollTerminalX11Test, WheelClicksThroughNumberedLinesStitchEveryLineOnce) {
  ASSERT_NO_FATAL_FAILURE(scrollBackToTheFirstLine());
  ASSERT_TRUE(terminal_.showsFirstLines(first_));
  const QRect selection = terminal_.rect();
  ASSERT_NO_FATAL_FAILURE(dragAndArm(selection));
  ASSERT_TRUE(capture());
  ASSERT_TRUE(test::waitUntil([&] { return capture()->hasBaseline(); }, 5000));
  importWindow(QStringLiteral("root")).save(test::screenshotPath(QStringLiteral("scroll"), "terminal-armed"));
  std::vector<Phase> phases;
  QObject watching;
  QObject::connect(scroll(), &ScrollCaptureModel::phaseChanged, &watching,
                   [&, model = scroll()] { phases.push_back(model->phase()); });

  // Twenty clicks, one after another as the card shows each: every one moves the terminal five
  // lines, and the capture stitches them.
  const QPoint inside = selection.center();
  ASSERT_TRUE(xdo({"mousemove", "--sync", n(inside.x()), n(inside.y())}));
  const int lineHeight = terminal_.cell().height();
  // The first frame, less its border below (drawn once, under the stitched rows).
  int stitched = selection.height() - 2 * Terminal::kBorder;
  for (int click = 1; click <= 20; ++click) {
    ASSERT_TRUE(xdo({"click", "5"}));
    ASSERT_TRUE(test::waitUntil([&] { return scroll()->statsHeightPx() >= stitched + 5 * lineHeight; }, 60000))
        << "click " << click << ": " << scroll()->statsHeightPx() << " rows, " << scroll()->statsSegments()
        << " segments";
    stitched = scroll()->statsHeightPx();
  }
  EXPECT_EQ(scroll()->phase(), Phase::capturing);
  importWindow(QStringLiteral("root")).save(test::screenshotPath(QStringLiteral("scroll"), "terminal-scrolled"));

  ASSERT_TRUE(xdo({"key", "Return"}));
  ASSERT_TRUE(test::waitUntil([&] { return scroll()->phase() == Phase::review; }, 10000));
  importWindow(QStringLiteral("root")).save(test::screenshotPath(QStringLiteral("scroll"), "terminal-review"));
  ASSERT_TRUE(xdo({"key", "Return"}));
  ASSERT_TRUE(test::waitUntil([&] { return controller_->overlays().empty(); }, 10000));
  // "Bottom reached" was never said: the terminal moved at every click.
  EXPECT_EQ(std::count(phases.begin(), phases.end(), Phase::bottom), 0);

  const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
  ASSERT_TRUE(clip && clip->hasFormat(QStringLiteral("image/png")));
  const QImage result =
      QImage::fromData(clip->data(QStringLiteral("image/png")), "PNG").convertToFormat(QImage::Format_RGB32);
  const QImage expected = terminal_.lines(first_, Terminal::kRows + 20 * 5);
  result.save(test::screenshotPath(QStringLiteral("scroll"), "terminal-stitched"));
  expected.save(test::screenshotPath(QStringLiteral("scroll"), "terminal-expected"));
  EXPECT_EQ(result.size(), expected.size());
  EXPECT_EQ(test::differingRows(result, expected), 0);
  // The terminal ends where the long image does: its lines and the border under them.
  const QImage last = terminal_.picture();
  const int below = last.height() - Terminal::kBorder;
  EXPECT_EQ(test::differingRows(result.copy(0, result.height() - below, last.width(), below),
                                last.copy(0, Terminal::kBorder, last.width(), below)),
            0);
}

}  // namespace
}  // namespace kelvane
