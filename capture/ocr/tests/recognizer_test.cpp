// The recogniser on screens rendered here with Qt and the Noto fonts: texts, boxes, angles,
// tokens and paragraphs, with the tesseract program's own TSV output as a second opinion.
#include <gtest/gtest.h>

#include <QFont>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

#include "ocr_recognizer.h"
#include "test_requirements.h"

namespace kelvane {
namespace {

void ensureApplication() {
  static int argc = 1;
  static char name[] = "ocr_recognizer_test";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = QGuiApplication::instance() ? nullptr : new QGuiApplication(argc, argv);
  (void)app;
}

struct Drawn {
  QString text;
  QFont font;
  QPoint at;  // baseline start
};

QFont font(const char* family, int px, bool bold = false) {
  QFont f(QString::fromLatin1(family));
  f.setPixelSize(px);
  f.setBold(bold);
  return f;
}

QImage page(QSize size, const std::vector<Drawn>& texts, QColor ink = Qt::black, QColor ground = Qt::white,
            double rotation = 0) {
  ensureApplication();
  QImage image(size, QImage::Format_RGB32);
  image.fill(ground);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setPen(ink);
  if (rotation != 0) {
    painter.translate(size.width() / 2.0, size.height() / 2.0);
    painter.rotate(rotation);
    painter.translate(-size.width() / 2.0, -size.height() / 2.0);
  }
  for (const Drawn& d : texts) {
    painter.setFont(d.font);
    painter.drawText(d.at, d.text);
  }
  return image;
}

// Edit distance over code points, blanks removed (they carry no meaning beside CJK text).
double errorRate(const QString& got, const QString& want) {
  auto strip = [](const QString& s) {
    QList<uint> out;
    for (uint c : s.toUcs4())
      if (!QChar::isSpace(c)) out << c;
    return out;
  };
  const auto a = strip(got), b = strip(want);
  std::vector<qsizetype> row(static_cast<std::size_t>(b.size()) + 1);
  for (qsizetype j = 0; j <= b.size(); ++j) row[static_cast<std::size_t>(j)] = j;
  for (qsizetype i = 1; i <= a.size(); ++i) {
    qsizetype diagonal = row[0];
    row[0] = i;
    for (qsizetype j = 1; j <= b.size(); ++j) {
      const qsizetype up = row[static_cast<std::size_t>(j)];
      row[static_cast<std::size_t>(j)] =
          std::min({up + 1, row[static_cast<std::size_t>(j - 1)] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return b.isEmpty() ? double(a.size()) : double(row.back()) / double(b.size());
}

QString allText(const KVOCRResult& r) { return paragraphTexts(r.paragraphs); }

// Every token lies inside its line's box (a pixel of slack) and slices the line's text.
void expectTokensInside(const KVOCRLine& line) {
  ASSERT_FALSE(line.tokens.empty()) << line.text.toStdString();
  const QRectF box = line.pixelRect.adjusted(-2, -2, 2, 2);
  for (const KVOCRToken& t : line.tokens) {
    EXPECT_TRUE(box.contains(t.pixelRect)) << t.text.toStdString();
    EXPECT_EQ(line.text.mid(t.range.begin, t.range.end - t.range.begin), t.text);
  }
}

// What the tesseract program reads in `image` on its own (TSV words at confidence 0 or more).
QString tesseractWords(const QImage& image, const char* languages) {
  QTemporaryDir dir;
  const QString path = dir.filePath("page.png");
  image.save(path);
  QProcess p;
  // One thread: the program's default thread team crawls on a busy machine.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("OMP_THREAD_LIMIT", "1");
  p.setProcessEnvironment(env);
  p.start("tesseract", {path, "stdout", "-l", languages, "tsv"});
  EXPECT_TRUE(p.waitForFinished(180000)) << "tesseract did not finish";
  QStringList words;
  for (const QString& row : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
    const QStringList cols = row.split('\t');
    if (cols.size() == 12 && cols[0] == "5" && cols[10].toDouble() >= 0 && !cols[11].trimmed().isEmpty())
      words << cols[11];
  }
  return words.join(' ');
}

const QString kEnglish = "The quick brown fox jumps over the lazy dog";
const QString kChinese = QString::fromUtf8("今天天气很好我们一起去公园散步");

TEST(OcrRecognizer, ReadsEnglishChineseAndMixedLines) {
  KELVANE_REQUIRE_TOOLS("tesseract");
  struct Case {
    QString text;
    QFont font;
    double maxError;
  };
  const Case cases[] = {
      {kEnglish, font("Noto Sans", 16), 0.0},
      {kChinese, font("Noto Sans CJK SC", 18), 0.1},
      {QString::fromUtf8("打开 Settings 里的显示设置"), font("Noto Sans CJK SC", 18), 0.1},
  };
  for (const Case& c : cases) {
    const QImage image = page({640, 120}, {{c.text, c.font, {40, 64}}});
    const KVOCRResult result = KVOCR::performRecognition(image, KVOCRPlan::automatic());
    EXPECT_EQ(result.imagePixelSize, QSizeF(640, 120));
    ASSERT_EQ(result.lines.size(), 1u) << c.text.toStdString() << " read " << allText(result).toStdString();
    const KVOCRLine& line = result.lines[0];
    EXPECT_LE(errorRate(line.text, c.text), c.maxError) << line.text.toStdString();
    // Roughly where it was drawn: starts near x 40, the baseline 64 inside the box.
    EXPECT_NEAR(line.pixelRect.left(), 40, 6);
    EXPECT_LT(line.pixelRect.top(), 64);
    EXPECT_GT(line.pixelRect.bottom(), 58);
    EXPECT_NEAR(line.normalizedRect.left(), line.pixelRect.left() / 640, 1e-9);
    EXPECT_NEAR(line.angle, 0, 0.02);
    EXPECT_GT(line.confidence, 0.5f);
    EXPECT_FALSE(line.text.endsWith('\n'));
    expectTokensInside(line);
    // The tesseract program, run by itself, reads the same words.
    EXPECT_LE(errorRate(tesseractWords(image, "chi_sim+eng"), line.text), 0.1) << line.text.toStdString();
    ASSERT_EQ(result.paragraphs.size(), 1u);
    EXPECT_EQ(result.paragraphs[0].lines[0].id, line.id);
  }
}

TEST(OcrRecognizer, HeadingAndTwoParagraphs) {
  const QFont body = font("Noto Sans", 16);
  const QImage image = page({900, 330}, {
                                            {"Release notes", font("Noto Sans", 34, true), {40, 60}},
                                            {"The viewer opens large images faster than before", body, {40, 120}},
                                            {"and keeps the zoom level between pictures.", body, {40, 144}},
                                            {"Recognised text can be copied from any capture", body, {40, 220}},
                                            {"with one click on the copy button.", body, {40, 244}},
                                        });
  const KVOCRResult result = KVOCR::performRecognition(image, KVOCRPlan::automatic());
  ASSERT_EQ(result.paragraphs.size(), 3u) << allText(result).toStdString();
  EXPECT_LE(errorRate(result.paragraphs[0].text, "Release notes"), 0.0);
  EXPECT_LE(errorRate(result.paragraphs[1].text,
                      "The viewer opens large images faster than before and keeps the zoom level between pictures."),
            0.02);
  EXPECT_LE(errorRate(result.paragraphs[2].text,
                      "Recognised text can be copied from any capture with one click on the copy button."),
            0.02);
  // Reading order: top to bottom.
  ASSERT_EQ(result.lines.size(), 5u);
  for (std::size_t i = 1; i < result.lines.size(); ++i)
    EXPECT_LT(result.lines[i - 1].pixelRect.top(), result.lines[i].pixelRect.top());
  for (const KVOCRLine& line : result.lines) expectTokensInside(line);
}

TEST(OcrRecognizer, SkewedAndLightOnDarkLines) {
  // Turned 3 degrees clockwise: the top edge descends to the right.
  const QImage skewed = page({700, 200}, {{kEnglish, font("Noto Sans", 18), {60, 110}}}, Qt::black, Qt::white, 3);
  KVOCRResult result = KVOCR::performRecognition(skewed, KVOCRPlan::automatic());
  ASSERT_EQ(result.lines.size(), 1u) << allText(result).toStdString();
  EXPECT_LE(errorRate(result.lines[0].text, kEnglish), 0.05) << result.lines[0].text.toStdString();
  EXPECT_NEAR(result.lines[0].angle, 3 * M_PI / 180, 0.02);
  const KVOCRQuad& q = result.lines[0].corners;
  EXPECT_GT(q.topRight.y(), q.topLeft.y());
  EXPECT_GT(q.bottomLeft.y(), q.topLeft.y());

  const QImage dark =
      page({640, 120}, {{kEnglish, font("Noto Sans", 16), {40, 64}}}, QColor(235, 235, 235), QColor(30, 32, 38));
  result = KVOCR::performRecognition(dark, KVOCRPlan::automatic());
  ASSERT_EQ(result.lines.size(), 1u) << allText(result).toStdString();
  EXPECT_LE(errorRate(result.lines[0].text, kEnglish), 0.03) << result.lines[0].text.toStdString();
}

// Text lines at least 24 pixels high are read at their own size, smaller ones scaled up twice; the
// measured height follows the drawn size for Latin and Chinese, on light and on dark, and a page
// where a fair part of the text is small counts as small.
TEST(OcrRecognizer, ScalesUpOnlySmallText) {
  struct Case {
    const char* name;
    std::vector<Drawn> texts;
    int px;  // the drawn size; 0 when the page mixes sizes
    bool dark;
    bool scalesUp;
  };
  auto lines = [](const QString& text, const QFont& f, int first, int pitch, int count) {
    std::vector<Drawn> out;
    for (int i = 0; i < count; ++i) out.push_back({text, f, {40, first + i * pitch}});
    return out;
  };
  std::vector<Drawn> mixed = lines(kEnglish, font("Noto Sans", 28), 60, 50, 4);
  for (const Drawn& d : lines(kChinese + kChinese, font("Noto Sans CJK SC", 13), 280, 24, 4)) mixed.push_back(d);
  const Case cases[] = {
      {"english 14", lines(kEnglish, font("Noto Sans", 14), 50, 30, 4), 14, false, true},
      {"chinese 14", lines(kChinese, font("Noto Sans CJK SC", 14), 50, 30, 4), 14, false, true},
      {"english 28", lines(kEnglish, font("Noto Sans", 28), 60, 50, 4), 28, false, false},
      {"chinese 28", lines(kChinese, font("Noto Sans CJK SC", 28), 60, 50, 4), 28, false, false},
      {"chinese 28 on dark", lines(kChinese, font("Noto Sans CJK SC", 28), 60, 50, 4), 28, true, false},
      {"mostly 28 with small lines", mixed, 0, false, true},
      {"blank", {}, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QImage image =
        c.dark ? page({900, 400}, c.texts, QColor(235, 235, 235), QColor(30, 32, 38)) : page({900, 400}, c.texts);
    const double height = KVOCR::textLineHeight(image);
    if (c.px > 0) {
      EXPECT_GE(height, 0.75 * c.px);
      EXPECT_LE(height, 1.25 * c.px);
    }
    EXPECT_EQ(KVOCR::scalesUp(image), c.scalesUp) << height;
  }

  // Large text read at its own size: the words and where they were drawn.
  const QImage large = page({900, 120}, {{kChinese, font("Noto Sans CJK SC", 28), {40, 70}}});
  ASSERT_FALSE(KVOCR::scalesUp(large));
  const KVOCRResult result = KVOCR::performRecognition(large, KVOCRPlan::automatic());
  ASSERT_EQ(result.lines.size(), 1u) << allText(result).toStdString();
  EXPECT_LE(errorRate(result.lines[0].text, kChinese), 0.1) << result.lines[0].text.toStdString();
  EXPECT_NEAR(result.lines[0].pixelRect.left(), 40, 6);
  EXPECT_LT(result.lines[0].pixelRect.top(), 70 - 20);
  EXPECT_GT(result.lines[0].pixelRect.bottom(), 66);
  expectTokensInside(result.lines[0]);
}

// Four Chinese lines as a window shows them, the selection taking in the window's frame along one
// edge: its 1-pixel border, the handle beyond it (with a grip at each end) and the desktop. Left
// in, the frame made the page analysis drop the lines next to it, or became a line of its own.
// The lines are drawn by ImageMagick, as a picture shown in a window would be: its rasterising of
// the font is the one that met the fault.
const QStringList kFramedLines = {
    QString::fromUtf8("今天天气很好，我们一起去公园散步。"), QString::fromUtf8("文字识别可以复制屏幕上的文字。"),
    QString::fromUtf8("窗口的边框不应该变成文字。"), QString::fromUtf8("截图工具应该能读出这些汉字。")};

enum class FrameEdge { none, bottom, top, right };
constexpr int kFrameWidth = 15;

QImage framedLines(int px, FrameEdge edge) {
  QProcess fc;
  fc.start("fc-match", {"-f", "%{file}", "Noto Sans CJK SC"});
  if (!fc.waitForFinished(30000)) return {};
  const QString fontFile = QString::fromLocal8Bit(fc.readAllStandardOutput());
  QTemporaryDir dir;
  const QString path = dir.filePath("lines.png");
  // A page of 19 by 9 text heights, the lines two heights apart, seen from 6 pixels in on the left
  // and 3 from the top, 4 short of its right edge.
  QStringList args{"-size",
                   QStringLiteral("%1x%2").arg(19 * px).arg(9 * px),
                   "xc:white",
                   "-font",
                   fontFile,
                   "-pointsize",
                   QString::number(px),
                   "-fill",
                   "#202428"};
  for (int i = 0; i < kFramedLines.size(); ++i)
    args << "-annotate" << QStringLiteral("+%1+%2").arg(px).arg(2 * px * (i + 1)) << kFramedLines[i];
  args << "-crop" << QStringLiteral("%1x%2+6+3").arg(19 * px - 10).arg(9 * px - 3) << "+repage"
       << "-depth"
       << "8" << path;
  if (QProcess::execute("convert", args) != 0) return {};
  const QImage lines = QImage(path).convertToFormat(QImage::Format_RGB32);
  if (lines.isNull() || edge == FrameEdge::none) return lines;
  // From the page outwards: border, handle (light, grips at its ends), its two darker rows, desktop.
  const QColor border(89, 89, 89);
  const std::vector<QColor> bands = {border, Qt::white, QColor(234, 234, 234), QColor(207, 207, 207)};
  const bool across = edge != FrameEdge::right;
  QImage out(lines.size() + (across ? QSize(0, kFrameWidth) : QSize(kFrameWidth, 0)), QImage::Format_RGB32);
  out.fill(QColor(0x3A, 0x5F, 0x7F));
  QPainter p(&out);
  p.drawImage(edge == FrameEdge::top ? QPoint(0, kFrameWidth) : QPoint(0, 0), lines);
  const int length = across ? lines.width() : lines.height();
  for (int k = 0; k < int(bands.size()); ++k) {
    const int offset = edge == FrameEdge::top ? kFrameWidth - 1 - k : (across ? lines.height() : lines.width()) + k;
    p.fillRect(across ? QRect(0, offset, length, 1) : QRect(offset, 0, 1, length), bands[std::size_t(k)]);
    if (k == 1)
      for (const int grip : {26, length - 36})
        p.fillRect(across ? QRect(grip, offset, 2, 1) : QRect(offset, grip, 1, 2), border);
  }
  return out;
}

TEST(OcrRecognizer, WindowFramesAtTheEdgesAreNeitherTextNorSpoilTheLines) {
  const struct {
    const char* name;
    int px;
    FrameEdge edge;
  } cases[] = {
      {"36 px, no frame", 36, FrameEdge::none},      {"36 px, bottom edge", 36, FrameEdge::bottom},
      {"36 px, top edge", 36, FrameEdge::top},       {"36 px, right edge", 36, FrameEdge::right},
      {"16 px, bottom edge", 16, FrameEdge::bottom},
  };
  KELVANE_REQUIRE_TOOLS("convert", "fc-match");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QImage image = framedLines(c.px, c.edge);
    ASSERT_FALSE(image.isNull());
    const KVOCRResult result = KVOCR::performRecognition(image, KVOCRPlan::automatic());
    QStringList read;
    for (const KVOCRLine& line : result.lines) read << line.text;
    EXPECT_EQ(read.size(), kFramedLines.size()) << read.join('\n').toStdString();
    EXPECT_LE(errorRate(read.join(QString()), kFramedLines.join(QString())), 0.05) << read.join('\n').toStdString();
    // Nothing is read on the frame.
    const QRectF inside =
        QRectF(image.rect())
            .adjusted(0, c.edge == FrameEdge::top ? kFrameWidth : 0, c.edge == FrameEdge::right ? -kFrameWidth : 0,
                      c.edge == FrameEdge::bottom ? -kFrameWidth : 0);
    for (const KVOCRLine& line : result.lines) EXPECT_TRUE(inside.contains(line.pixelRect)) << line.text.toStdString();
  }
}

TEST(OcrRecognizer, WarmUpLoadsThePlansRecogniser) {
  if (!KVOCR::supportedLanguages().contains("zh-Hant")) GTEST_SKIP() << "no chi_tra data";
  // No other test asks for Traditional Chinese alone.
  const KVOCRPlan traditional{false, {"zh-Hant"}};
  EXPECT_FALSE(KVOCR::isLoaded(traditional));
  KVOCR::warmUp(traditional);
  EXPECT_TRUE(KVOCR::isLoaded(traditional));
}

TEST(OcrRecognizer, EmptyAndBlankImagesGiveEmptyResults) {
  const KVOCRResult none = KVOCR::performRecognition(QImage(), KVOCRPlan::automatic());
  EXPECT_TRUE(none.lines.empty());
  EXPECT_TRUE(none.paragraphs.empty());

  QImage blank(1920, 1080, QImage::Format_RGB32);
  blank.fill(Qt::white);
  const KVOCRResult result = KVOCR::performRecognition(blank, KVOCRPlan::automatic());
  EXPECT_TRUE(result.lines.empty());
  EXPECT_EQ(result.imagePixelSize, QSizeF(1920, 1080));
}

TEST(OcrRecognizer, RecognizeDeliversOnTheQueueInOrder) {
  const QImage image = page({640, 120}, {{kEnglish, font("Noto Sans", 16), {40, 64}}});
  QFuture<KVOCRResult> first = KVOCR::recognize(image);
  QFuture<KVOCRResult> second = KVOCR::recognize(QImage());
  second.waitForFinished();
  // The queue runs one recognition at a time in submission order.
  EXPECT_TRUE(first.isFinished());
  ASSERT_EQ(first.result().lines.size(), 1u);
  EXPECT_EQ(first.result().lines[0].text, kEnglish);
  EXPECT_TRUE(second.result().lines.empty());
  // A second recognition of the same image gets new identifiers.
  const KVOCRResult again = KVOCR::recognize(image).result();
  ASSERT_EQ(again.lines.size(), 1u);
  EXPECT_NE(again.lines[0].id, first.result().lines[0].id);
  EXPECT_NE(again, first.result());
}

}  // namespace
}  // namespace kelvane
