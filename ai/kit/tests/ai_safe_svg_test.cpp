// The SVG sanitiser against hostile fixtures: each is cleaned (the output parses with xmllint and
// holds none of the removed forms) or refused; a clean drawing renders the same before and after
// (rsvg-convert both, ImageMagick's compare); the loader's rendering stays inside its size.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include "ai_kit_testing.h"
#include "ai_safe_svg.h"
#include "engine_bridge.h"

namespace kelvane {
namespace {

// Wraps `body` in a root that declares both namespaces, so a fixture may use xlink:href and still
// be well formed. The size equals the viewBox, 64 by 64, so one user unit is one pixel and the
// tests can pick sample points straight from the markup.
QByteArray svg(const char* body) {
  return QByteArray(R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )svg"
                    R"svg(width="64" height="64" viewBox="0 0 64 64">)svg") +
         body + "</svg>";
}

// Runs `program` with `arguments`; its exit status, or -1 when it could not run.
int run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
  QProcess process;
  process.start(program, arguments);
  // waitForFinished is also false when the program never started, so a missing tool gives -1. No
  // caller that checks the status expects -1, so a missing tool fails that check. The wait is at
  // most 120000 ms, two minutes.
  if (!process.waitForFinished(120000)) return -1;
  // Both streams are joined because the tools differ in where they write: compare puts its metric
  // on stderr, and xmllint its parse errors.
  if (output) *output = process.readAllStandardOutput() + process.readAllStandardError();
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool writeFile(const QString& path, const QByteArray& data) {
  QFile file(path);
  // The file closes as `file` goes out of scope, so the bytes are written out before another
  // program opens the path.
  return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// These are 57 bytes. The "too-big" row repeats them kMaxSafeSvgBytes / 50 times, which comes to
// about 1.14 times the limit whatever the limit is.
const char* const kDrawing = R"svg(<rect x="4" y="4" width="40" height="30" fill="#4E9BF8"/>)svg";

TEST(AISafeSvg, HostileFormsAreRemovedOrTheDocumentRefused) {
  const struct {
    const char* name;
    QByteArray input;
    // Empty means the input must be cleaned and is then checked against `gone`. A value means it
    // must be refused for exactly that reason, and `gone` is not looked at.
    std::optional<AISvgRejection> refused;
    std::vector<const char*> gone;  // absent from the output (case-insensitive)
  } cases[] = {
      {"script", svg(R"svg(<script>alert(1)</script><rect width="9" height="9"/>)svg"), {}, {"script", "alert"}},
      {"onload",
       svg(R"svg(<g onload="alert(1)" ONCLICK="x()"><rect width="9" height="9"/></g>)svg"),
       {},
       {"onload", "onclick", "alert"}},
      {"foreignObject",
       svg(R"svg(<foreignObject width="9" height="9"><iframe xmlns="http://www.w3.org/1999/xhtml" src="http://127.0.0.1:9/x"/></foreignObject><rect width="9" height="9"/>)svg"),
       {},
       {"foreignobject", "iframe", "127.0.0.1"}},
      {"image-file",
       svg(R"svg(<image href="file:///etc/hostname" width="9" height="9"/>)svg"),
       {},
       {"file:", "hostname"}},
      {"xlink-http",
       svg(R"svg(<use xlink:href="http://evil.example/s.svg#a"/><image xlink:href="http://evil.example/p.png"/>)svg"),
       {},
       {"evil.example"}},
      {"style-url",
       svg(R"svg(<rect width="9" height="9" style="fill:url(http://evil.example/p.svg#g)"/>)svg"),
       {},
       {"evil.example"}},
      {"fill-url",
       svg(R"svg(<rect width="9" height="9" fill="url( 'https://evil.example/g' )"/>)svg"),
       {},
       {"evil.example"}},
      {"import",
       svg(R"svg(<style>@import url(http://evil.example/s.css); rect{fill:red}</style><rect width="9" height="9"/>)svg"),
       {},
       {"@import", "evil.example"}},
      {"escaped-url",
       svg(R"svg(<rect width="9" height="9" style="fill:u\72l(http://evil.example/)"/>)svg"),
       {},
       {"evil.example"}},
      {"javascript-link",
       svg(R"svg(<a href="javascript:alert(1)"><rect width="9" height="9"/></a>)svg"),
       {},
       {"javascript", "alert"}},
      {"billion-laughs",
       R"svg(<?xml version="1.0"?><!DOCTYPE svg [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">]><svg xmlns="http://www.w3.org/2000/svg"><text>&c;</text></svg>)svg",
       AISvgRejection::declarations,
       {}},
      {"external-entity",
       R"svg(<!DOCTYPE svg [<!ENTITY x SYSTEM "file:///etc/passwd">]><svg xmlns="http://www.w3.org/2000/svg"><text>&x;</text></svg>)svg",
       AISvgRejection::declarations,
       {}},
      {"undeclared-entity", svg("<text>&nope;</text>"), AISvgRejection::declarations, {}},
      {"unclosed",
       R"svg(<svg xmlns="http://www.w3.org/2000/svg"><g><rect width="9" height="9"></svg>)svg",
       AISvgRejection::malformed,
       {}},
      {"html", "<!doctype html><html><body>sign in</body></html>", AISvgRejection::malformed, {}},
      {"not-svg", R"svg(<html xmlns="http://www.w3.org/1999/xhtml"><body/></html>)svg", AISvgRejection::notSvg, {}},
      {"too-deep",
       svg(QByteArray("<g>").repeated(100).append(QByteArray("</g>").repeated(100)).constData()),
       AISvgRejection::tooLarge,
       {}},
      {"too-big",
       svg(QByteArray(kDrawing).repeated(static_cast<int>(kMaxSafeSvgBytes / 50)).constData()),
       AISvgRejection::tooLarge,
       {}},
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = safeVectorSvg(c.input);
    if (c.refused) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.refused) << describe(result.error()).toStdString();
      // A refused document has no output, so the checks below do not apply to it.
      continue;
    }
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // result that holds a value.
    ASSERT_TRUE(result.has_value()) << describe(result.error()).toStdString();
    // Cleaning is a fixed point: what it wrote needs nothing more taken out.
    const auto again = safeVectorSvg(*result);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *result);
    const QString path = dir.filePath(QString::fromLatin1(c.name) + ".svg");
    ASSERT_TRUE(writeFile(path, *result));
    QByteArray lint;
    // --noout only parses, and --nonet keeps xmllint from fetching anything the document names.
    // Exit status 0 means the output is still well-formed XML.
    EXPECT_EQ(run("xmllint", {"--noout", "--nonet", path}, &lint), 0) << lint.toStdString();
    for (const char* form : c.gone) {
      EXPECT_EQ(run("grep", {"-qi", "--fixed-strings", form, path}), 1) << form << " left in " << result->toStdString();
    }
    // What was a drawing stays one.
    if (c.input.contains("<rect")) {
      // Without this, a sanitiser that emptied every document would pass the checks above. Rows
      // with no rect in their input, such as "image-file", are left out.
      EXPECT_TRUE(result->contains("<rect")) << result->toStdString();
    }
  }
}

TEST(AISafeSvg, KeepsLocalReferencesAndInlinePictures) {
  // The body mixes what must stay (a gradient and a path used by fragment, and an inline PNG) with
  // one thing that must go, an inline SVG picture, so one pass shows both sides of the rule.
  const QByteArray input = svg(
      R"svg(<defs><linearGradient id="g"><stop offset="0" stop-color="#fff"/></linearGradient><path id="p" d="M0 0L9 9"/></defs>)svg"
      R"svg(<rect width="9" height="9" fill="url(#g)" style="stroke:url('#g')"/><use xlink:href="#p"/><use href="#p"/>)svg"
      R"svg(<image width="2" height="2" href="data:image/png;base64,iVBORw0KGgo="/>)svg"
      R"svg(<image width="2" height="2" href="data:image/svg+xml;base64,PHN2Zz4="/>)svg");
  const auto result = safeVectorSvg(input);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->contains("url(#g)"));
  // The quoted form from the style attribute has to come through with its own quotes, next to the
  // unquoted one from the fill attribute.
  EXPECT_TRUE(result->contains("url('#g')"));
  // One match comes from xlink:href and one from plain href; a count of 1 would mean one of the
  // spellings was dropped.
  EXPECT_EQ(result->count("\"#p\""), 2);
  EXPECT_TRUE(result->contains("data:image/png;base64"));
  EXPECT_FALSE(result->contains("svg+xml")) << "an inline SVG picture is no PNG, JPEG or WebP";
}

TEST(AISafeSvg, ACleanDrawingRendersTheSameBeforeAndAfter) {
  // The stylesheet instruction, the comment and the title draw nothing, so the sanitiser may drop
  // them without changing a pixel. The gradient, stroke, rotation and opacity would show a
  // difference if their attributes were lost.
  const QByteArray input = svg(
      R"svg(<?xml-stylesheet href="x.css"?><!-- a comment --><title>logo</title>)svg"
      R"svg(<defs><radialGradient id="r" cx="0.3" cy="0.3" r="0.8"><stop offset="0" stop-color="#26C0D2"/><stop offset="1" stop-color="#4E9BF8"/></radialGradient></defs>)svg"
      R"svg(<circle cx="32" cy="32" r="26" fill="url(#r)"/><path d="M12 44 L32 12 L52 44 Z" fill="none" stroke="#1B2532" stroke-width="3"/>)svg"
      R"svg(<g transform="rotate(15 32 32)" opacity="0.7"><rect x="20" y="26" width="24" height="12" rx="4" fill="#FDB022"/></g>)svg");
  const auto cleaned = safeVectorSvg(input);
  ASSERT_TRUE(cleaned.has_value());
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(writeFile(dir.filePath("before.svg"), input));
  ASSERT_TRUE(writeFile(dir.filePath("after.svg"), *cleaned));
  // One program draws both files, so a difference can only come from the markup. ASSERT stops here
  // if a PNG was not made, as compare needs both.
  for (const char* name : {"before", "after"})
    ASSERT_EQ(run("rsvg-convert", {"-o", dir.filePath(QString(name) + ".png"), dir.filePath(QString(name) + ".svg")}),
              0);
  QByteArray metric;
  // compare exits 0 when alike, 1 when different; the count of differing pixels is on stderr.
  run("compare", {"-metric", "AE", dir.filePath("before.png"), dir.filePath("after.png"), "null:"}, &metric);
  EXPECT_EQ(metric.trimmed().toDouble(), 0.0) << metric.toStdString();

  // The loader's own drawing of it: its size, and the circle's colour in the middle.
  const QImage image = renderSafeSvg(*cleaned);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(64, 64));
  // The circle has its centre at (32, 32) and radius 26, so it covers (32, 50), 18 below the
  // centre. That point is also below the triangle's base at y = 44, so what is sampled is the
  // gradient alone.
  EXPECT_GT(qAlpha(image.pixel(32, 50)), 200);
}

TEST(AISafeSvg, TheEnginesOptimiserAnswersWithAnSvgThatStillNeedsTheSanitiser) {
  const QByteArray input =
      svg(R"svg(<script>alert(1)</script><image href="http://evil.example/p.png" width="9" height="9"/>)svg"
          R"svg(<rect x="4" y="4" width="40" height="30" fill="#4E9BF8"/>)svg");
  const auto optimised = engineOptimizeSvg(input);
  ASSERT_TRUE(optimised.has_value()) << optimised.error().code().toStdString();
  EXPECT_TRUE(sniffsAsSvg(*optimised));
  // The optimiser is only expected to drop the script. The outside address is checked after
  // safeVectorSvg, which has to run on the engine's answer as on any other input.
  EXPECT_FALSE(optimised->contains("alert"));
  const auto cleaned = safeVectorSvg(*optimised);
  ASSERT_TRUE(cleaned.has_value());
  EXPECT_FALSE(cleaned->contains("evil.example"));
  // (20, 20) lies inside the rect, which spans 4 to 44 across and 4 to 34 down, so its plain fill
  // is expected there.
  EXPECT_EQ(renderSafeSvg(*cleaned).pixelColor(20, 20).rgb(), QColor("#4E9BF8").rgb());
  // Not an SVG: the engine's answer is another format, or an error; never an SVG result.
  EXPECT_FALSE(engineOptimizeSvg("not an image").has_value());
}

TEST(AISafeSvg, RenderingIsBoundedAndSniffingFindsSvgBehindItsProlog) {
  const auto huge = safeVectorSvg(
      R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="1000000" height="800000"><rect width="10" height="10"/></svg>)svg");
  ASSERT_TRUE(huge.has_value());
  // The longer side is cut to 2048 and the other follows in proportion: 2048 * 800000 / 1000000 =
  // 1638.4, which gives 1638 rows.
  const QImage image = renderSafeSvg(*huge, 2048);
  EXPECT_EQ(image.width(), 2048);
  EXPECT_EQ(image.height(), 1638);
  // A root with no size, no viewBox and no content is accepted by the sanitiser but draws as a
  // null image.
  EXPECT_TRUE(renderSafeSvg(*safeVectorSvg(R"svg(<svg xmlns="http://www.w3.org/2000/svg"/>)svg")).isNull());

  // A byte order mark, an XML declaration and a comment may all stand before the root element
  // without hiding it.
  EXPECT_TRUE(sniffsAsSvg(
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- made by hand -->\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>"));
  EXPECT_TRUE(sniffsAsSvg("<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"x\"><svg>"));
  EXPECT_FALSE(sniffsAsSvg("<!doctype html><html>"));
  EXPECT_FALSE(sniffsAsSvg("\x89PNG\r\n\x1a\n"));
  // The element name must end after "svg"; a longer name that merely begins with it does not
  // count.
  EXPECT_FALSE(sniffsAsSvg("<svgx/>"));
}

}  // namespace
}  // namespace kelvane
