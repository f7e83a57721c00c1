// kelvane-ocr-probe: recognises one image and prints what was found as JSON (paragraphs, lines
// with corners and tokens, QR codes with their meaning), and optionally draws it for review.
//
//   kelvane-ocr-probe [--review OUT.png] IMAGE
//   kelvane-ocr-probe [--review OUT.png] --bilingual-page PAGE.png   (renders a sample page first)
#include <QCommandLineParser>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPolygonF>

#include <cstdio>

#include "leak_check.h"
#include "ocr_recognizer.h"
#include "qr_code.h"
#include "qr_content.h"

using namespace kelvane;

namespace {

// Rectangles are written as [x, y, width, height], not as two corners.
QJsonArray rect(const QRectF& r) { return {r.x(), r.y(), r.width(), r.height()}; }
QJsonArray point(const QPointF& p) { return {p.x(), p.y()}; }

// The corners are written around the outline, with bottomRight before bottomLeft, which differs
// from the order of the fields in KVOCRQuad. A reader can join them in sequence to get the quad.
QJsonObject lineJson(const KVOCRLine& line) {
  QJsonArray tokens;
  for (const KVOCRToken& t : line.tokens)
    tokens.append(
        QJsonObject{{"text", t.text}, {"rect", rect(t.pixelRect)}, {"range", QJsonArray{t.range.begin, t.range.end}}});
  const KVOCRQuad& q = line.corners;
  return {{"id", line.id.toString(QUuid::WithoutBraces)},
          {"text", line.text},
          {"confidence", line.confidence},
          {"rect", rect(line.pixelRect)},
          {"normalized", rect(line.normalizedRect)},
          {"angle", line.angle},
          {"corners", QJsonArray{point(q.topLeft), point(q.topRight), point(q.bottomRight), point(q.bottomLeft)}},
          {"tokens", tokens}};
}

QString kindOf(const KVQRContent& c) {
  // Indexed by the position of the active alternative, so the names must keep the order of the
  // alternatives in KVQRContent::Value. A new alternative needs its name here too, or the lookup
  // runs past the array.
  static const char* names[] = {"url", "wifi", "email", "phone", "sms", "geo", "contact", "text"};
  return QString::fromLatin1(names[c.value.index()]);
}

// A page of English and Chinese paragraphs under a heading, as a settings screen might show.
QImage bilingualPage() {
  QImage image(1200, 560, QImage::Format_RGB32);
  image.fill(QColor(248, 248, 250));
  QPainter p(&image);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setPen(QColor(30, 30, 35));
  QFont heading(QStringLiteral("Noto Sans CJK SC"));
  heading.setPixelSize(32);
  heading.setBold(true);
  QFont body(QStringLiteral("Noto Sans CJK SC"));
  body.setPixelSize(17);
  p.setFont(heading);
  p.drawText(60, 80, QString::fromUtf8("截图与文字识别 Screenshots"));
  p.setFont(body);
  const char* lines[] = {"Capture any part of the screen, then copy the text you see",
                         "or open the link of a QR code without typing it again. Words",
                         "can be selected one by one or all at once.",
                         nullptr,
                         "截取屏幕上的任意区域后，可以直接复制其中的文字，",
                         "也可以打开二维码里的链接，无需再次输入。文字可以",
                         "逐个选择，也可以一次全部复制。",
                         nullptr,
                         "Recognition runs on this computer; nothing is uploaded.",
                         "识别在本机完成，不会上传任何内容。"};
  int y = 150;
  for (const char* line : lines) {
    // A null entry ends a paragraph. It adds 36 to the 30 already advanced after the last line, so
    // baselines 210 and 276 stand 66 apart, against 30 within a paragraph.
    if (!line) {
      y += 36;
      continue;
    }
    p.drawText(60, y, QString::fromUtf8(line));
    y += 30;
  }
  return image;
}

}  // namespace

// Exits with 0 on success, 1 when an image cannot be read or written, and 2 for wrong usage.
// Messages go to stderr, so stdout carries the JSON alone on a successful run.
int main(int argc, char** argv) {
  // The sample page is drawn with the font database, which needs a platform; without a display
  // (a server, a build machine) Qt's off-screen platform serves.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  kelvane::checkLeaksWhenTheApplicationEnds();
  QCommandLineParser parser;
  parser.addHelpOption();
  parser.addOption({"review", "Draw line quads, token boxes and codes into this PNG.", "png"});
  parser.addOption({"bilingual-page", "Render a bilingual sample page to this PNG and read it.", "png"});
  parser.addPositionalArgument("image", "The image to read.");
  // Handles --help and unknown options itself by ending the process.
  parser.process(app);

  QImage image;
  // The sample page takes precedence: an image named on the command line as well is not read. The
  // page is saved before recognition, so the file exists even if a later step fails.
  if (parser.isSet("bilingual-page")) {
    image = bilingualPage();
    if (!image.save(parser.value("bilingual-page"))) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(parser.value("bilingual-page")));
      return 1;
    }
  } else if (parser.positionalArguments().size() == 1) {
    image.load(parser.positionalArguments().first());
    if (image.isNull()) {
      std::fprintf(stderr, "cannot read %s\n", qPrintable(parser.positionalArguments().first()));
      return 1;
    }
  } else {
    // Does not return: it prints the usage and ends the process, so the code below always has an
    // image.
    parser.showHelp(2);
  }

  const KVOCRResult result = KVOCR::recognize(image).result();
  // Passing the image's own size makes both scale factors 1, so code boxes come out in image
  // pixels and can be drawn over the picture unchanged.
  const auto codes = KVQRCode::detect(image, QSizeF(image.size()));

  QJsonArray paragraphs, lines, qr;
  for (const KVOCRParagraph& p : result.paragraphs) {
    QJsonArray ids;
    // Paragraphs refer to their lines by id; the full line objects appear once, in the top-level
    // "lines" array. Lines without a paragraph are therefore still printed.
    for (const KVOCRLine& l : p.lines) ids.append(l.id.toString(QUuid::WithoutBraces));
    paragraphs.append(QJsonObject{{"text", p.text}, {"rect", rect(p.pixelRect)}, {"lines", ids}});
  }
  for (const KVOCRLine& l : result.lines) lines.append(lineJson(l));
  for (const KVQRCode& c : codes)
    qr.append(QJsonObject{
        {"payload", c.payload}, {"bounds", rect(c.bounds)}, {"kind", kindOf(KVQRContent::parse(c.payload))}});
  const QJsonObject out{{"size", QJsonArray{result.imagePixelSize.width(), result.imagePixelSize.height()}},
                        {"paragraphs", paragraphs},
                        {"lines", lines},
                        {"codes", qr}};
  // Printed before the review picture is drawn, so a failure to write that picture still leaves
  // the complete JSON on stdout, with exit code 1.
  std::fputs(QJsonDocument(out).toJson(QJsonDocument::Indented).constData(), stdout);

  if (parser.isSet("review")) {
    // Painting needs a format QPainter can draw on, which indexed images are not, and a grey one
    // would lose the colours. The conversion gives a separate picture and leaves the source image
    // as it was.
    QImage review = image.convertToFormat(QImage::Format_RGB32);
    QPainter p(&review);
    p.setRenderHint(QPainter::Antialiasing);
    for (const KVOCRLine& l : result.lines) {
      // Line quads are green, token boxes red and codes blue, with thinner pens for the smaller
      // shapes.
      p.setPen(QPen(QColor(0, 160, 80), 2));
      const KVOCRQuad& q = l.corners;
      // The points must go around the outline; in field order the two sides would cross and draw a
      // bow tie.
      p.drawPolygon(QPolygonF({q.topLeft, q.topRight, q.bottomRight, q.bottomLeft}));
      p.setPen(QPen(QColor(230, 60, 60), 1));
      for (const KVOCRToken& t : l.tokens) p.drawRect(t.pixelRect);
    }
    p.setPen(QPen(QColor(40, 90, 230), 3));
    for (const KVQRCode& c : codes) p.drawRect(c.bounds);
    // Ends painting before the picture is saved, so the painter no longer holds it.
    p.end();
    if (!review.save(parser.value("review"))) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(parser.value("review")));
      return 1;
    }
  }
  return 0;
}
