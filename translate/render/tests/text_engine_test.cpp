// The layout fonts against independent tools: the families resolve, widths scale linearly with
// fractional sizes, advances agree with HarfBuzz's shaper and ink boxes with ImageMagick's trim.
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "layout_fixture.h"
#include "test_requirements.h"
#include "text_engine.h"

namespace kelvane::render {
namespace {

// Hands back the program's standard output. A failed start, a run past 120 seconds or a non-zero
// exit code records a test failure that does not stop the caller, which goes on with an empty
// string; the assertions on the parsed output then end the test.
QString run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(120000) || process.exitCode() != 0) {
    ADD_FAILURE() << program.toStdString() << " failed: " << process.readAllStandardError().toStdString();
    return {};
  }
  return QString::fromUtf8(process.readAllStandardOutput());
}

// The family is a fontconfig pattern read by fc-match alone, while the engine gets just the
// weight. The two must name the same face, so a bold sample needs both ":bold" and QFont::Bold.
struct Sample {
  QString text;
  QString family;
  QFont::Weight weight;
};
const Sample kSamples[] = {
    {QStringLiteral("Display settings"), QStringLiteral("Noto Sans"), QFont::Normal},
    {QStringLiteral("Keyboard shortcuts"), QStringLiteral("Noto Sans:bold"), QFont::Bold},
    {QStringLiteral("显示设置与快捷键"), QStringLiteral("Noto Sans CJK SC"), QFont::Normal},
    {QStringLiteral("截图翻译"), QStringLiteral("Noto Sans CJK SC:bold"), QFont::Bold},
};

TEST(LayoutFonts, FamiliesResolveAndWidthsScaleLinearly) {
  test::ensureApplication();
  test::requireLayoutFonts();
  QtTextEngine engine;
  for (const Sample& s : kSamples) {
    // Width per pixel of size, compared below at half and at twice 20.5. Rounding 10.25 to 10
    // would shift the ratio by about 2.4 %, far over the 0.1 % allowed.
    const double reference = engine.measure(s.text, 20.5, s.weight).width / 20.5;
    // With a zero width the ratios and their tolerance would all be zero, and the loop below would
    // pass without testing anything.
    ASSERT_GT(reference, 0);
    for (const double size : {10.25, 41.0})
      EXPECT_NEAR(engine.measure(s.text, size, s.weight).width / size, reference, reference * 0.001) << size;
  }
  EXPECT_EQ(QtTextEngine::cjkFamilyFor(u"zh-Hant"), QStringLiteral("Noto Sans CJK TC"));
  EXPECT_EQ(QtTextEngine::cjkFamilyFor(u"ja"), QStringLiteral("Noto Sans CJK JP"));
  EXPECT_EQ(QtTextEngine::cjkFamilyFor(u"ko-KR"), QStringLiteral("Noto Sans CJK KR"));
  EXPECT_EQ(QtTextEngine::cjkFamilyFor(u"zh-Hans"), QStringLiteral("Noto Sans CJK SC"));
}

TEST(LayoutFonts, AdvancesMatchTheShaper) {
  KELVANE_REQUIRE_TOOLS("hb-shape", "fc-match");
  test::ensureApplication();
  test::requireLayoutFonts();
  QtTextEngine engine;
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.text.toStdString());
    // One font file can hold several faces, so the shaper needs the index as well as the path. The
    // format has no newline, which lets the output serve as an argument unchanged.
    const QString file = run(QStringLiteral("fc-match"), {QStringLiteral("-f"), QStringLiteral("%{file}"), s.family});
    const QString index = run(QStringLiteral("fc-match"), {QStringLiteral("-f"), QStringLiteral("%{index}"), s.family});
    // Shaped at 2560 px, ten times the layout's reference size, so that rounding stays small.
    const QString shaped = run(QStringLiteral("hb-shape"), {QStringLiteral("--font-size=2560"),
                                                            QStringLiteral("--face-index=") + index, file, s.text});
    double advance = 0;
    // Sums the number after each plus sign: "[36=0+1200|72=1+1100]" gives 2300.
    for (const auto& match : QRegularExpression(QStringLiteral("\\+(-?\\d+)")).globalMatch(shaped))
      advance += match.captured(1).toDouble();
    // Also stops here when a tool failed and left nothing to sum, before the division by the
    // advance.
    ASSERT_GT(advance, 0) << shaped.toStdString();
    const double ours = engine.measure(s.text, 2560, s.weight).width;
    EXPECT_NEAR(ours / advance, 1, 0.005) << ours << " against " << advance;
  }
}

TEST(LayoutFonts, InkBoxesMatchTrim) {
  KELVANE_REQUIRE_TOOLS("convert");
  test::ensureApplication();
  test::requireLayoutFonts();
  QtTextEngine engine;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const Sample& s : kSamples)
    for (const double size : {13.5, 40.0}) {
      SCOPED_TRACE(testing::Message() << s.text.toStdString() << " " << size);
      QImage image = test::background(QSize(int(size * 12), int(size * 3)), Qt::white);
      const QPointF origin(size, size * 2);
      {
        // The inner scope ends the painter before the image is saved.
        QPainter p(&image);
        engine.draw(p, origin, s.text, size, s.weight, Qt::black);
      }
      const QString path = dir.filePath(QStringLiteral("ink.png"));
      ASSERT_TRUE(image.save(path));
      // "PNG WxH W0xH0+X+Y ..." of the trimmed image.
      const QString info = run(QStringLiteral("convert"), {path, QStringLiteral("-trim"), QStringLiteral("info:-")});
      // " 100x20 162x40+14+16" yields size 100 x 20 at offset (14, 16); the canvas size is matched
      // but not captured.
      const auto m = QRegularExpression(QStringLiteral(" (\\d+)x(\\d+) \\d+x\\d+\\+(\\d+)\\+(\\d+)")).match(info);
      ASSERT_TRUE(m.hasMatch()) << info.toStdString();
      const QRectF trimmed(m.captured(3).toDouble(), m.captured(4).toDouble(), m.captured(1).toDouble(),
                           m.captured(2).toDouble());
      const GlyphBounds ink = engine.measure(s.text, size, s.weight).ink;
      // Ink heights count upwards from the baseline, image rows downwards. With the baseline at
      // 80, maxY 30 and minY -8 give a top of 50 and a bottom of 88.
      const QRectF ours(origin.x() + ink.minX, origin.y() - ink.maxY, ink.width, ink.maxY - ink.minY);
      // Trim cuts at whole pixels while the measured box can be fractional, hence the tolerance of
      // one pixel.
      EXPECT_NEAR(ours.left(), trimmed.left(), 1);
      EXPECT_NEAR(ours.right(), trimmed.right(), 1);
      EXPECT_NEAR(ours.top(), trimmed.top(), 1);
      EXPECT_NEAR(ours.bottom(), trimmed.bottom(), 1);
    }
}

}  // namespace
}  // namespace kelvane::render
