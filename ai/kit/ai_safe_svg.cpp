/*
 * Rebuilds an SVG document from an allow-list and draws the result. sniffsAsSvg() only looks at
 * the first bytes; safeVectorSvg() checks the byte count and then lets a Cleaner copy accepted
 * tokens from an XML reader to a writer in one pass. A rejection returns an error and discards
 * whatever was written so far. renderSafeSvg() does no filtering of its own, so give it the output
 * of safeVectorSvg().
 */
#include "ai_safe_svg.h"

#include <QPainter>
#include <QRegularExpression>
#include <QSet>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cmath>

#include "capped_image.h"

namespace kelvane {

namespace {

const QString kSvgNs = QStringLiteral("http://www.w3.org/2000/svg");
const QString kXlinkNs = QStringLiteral("http://www.w3.org/1999/xlink");
const QString kXmlNs = QStringLiteral("http://www.w3.org/XML/1998/namespace");

// The drawing vocabulary that the renderer understands; everything else goes with its subtree.
const QSet<QString>& drawingElements() {
  // Names match by exact case: "linearGradient" stays, "lineargradient" is dropped with its
  // subtree. The namespace is checked separately in Cleaner::run().
  static const QSet<QString> names = {
      QStringLiteral("svg"),
      QStringLiteral("g"),
      QStringLiteral("defs"),
      QStringLiteral("symbol"),
      QStringLiteral("use"),
      QStringLiteral("path"),
      QStringLiteral("rect"),
      QStringLiteral("circle"),
      QStringLiteral("ellipse"),
      QStringLiteral("line"),
      QStringLiteral("polyline"),
      QStringLiteral("polygon"),
      QStringLiteral("text"),
      QStringLiteral("tspan"),
      QStringLiteral("textPath"),
      QStringLiteral("linearGradient"),
      QStringLiteral("radialGradient"),
      QStringLiteral("stop"),
      QStringLiteral("clipPath"),
      QStringLiteral("mask"),
      QStringLiteral("pattern"),
      QStringLiteral("marker"),
      QStringLiteral("image"),
      QStringLiteral("title"),
      QStringLiteral("desc"),
      QStringLiteral("style"),
      QStringLiteral("switch"),
      QStringLiteral("solidColor"),
      QStringLiteral("a"),
  };
  return names;
}

// Elements whose text is kept.
bool keepsText(const QString& element) {
  // Characters directly inside other kept elements, such as the white space between shapes in a
  // "g", are left out of the result.
  return element == QLatin1String("text") || element == QLatin1String("tspan") ||
         element == QLatin1String("textPath") || element == QLatin1String("title") ||
         element == QLatin1String("desc") || element == QLatin1String("style");
}

// Accepts "#a1" but not "#", "#1a" or "other.svg#a". Leading white space fails as well, so callers
// trim first.
bool isLocalFragment(QStringView ref) {
  static const QRegularExpression id(QStringLiteral("^#[A-Za-z_][A-Za-z0-9_.:-]*$"));
  return id.match(ref).hasMatch();
}

// The SVG media type is absent from the pattern, so an embedded picture cannot bring in a second
// SVG document that skips the cleaning. White space is allowed because base64 is often wrapped
// over lines. Only the form is checked; the payload is not decoded.
bool isInlinePicture(QStringView ref) {
  static const QRegularExpression picture(QStringLiteral("^data:image/(png|jpeg|webp);base64,[A-Za-z0-9+/=\\s]*$"),
                                          QRegularExpression::CaseInsensitiveOption);
  return picture.match(ref).hasMatch();
}

// Every url(...) in a property value points inside the document, and nothing imports. Escapes are
// refused rather than decoded: a drawing never needs them.
bool styleIsLocal(QStringView value) {
  const QString lower = value.toString().toLower();
  // CSS escapes can spell a keyword in other letters, for example "\75rl(" for "url(", which the
  // plain text searches here would not see.
  if (lower.contains(QLatin1String("@import")) || lower.contains(QLatin1Char('\\')) ||
      lower.contains(QLatin1String("expression(")))
    return false;
  // Group 1 is the optional opening quote, which must return before the closing bracket; group 2
  // is the target, so url("#a") yields #a.
  static const QRegularExpression url(QStringLiteral("url\\s*\\(\\s*(['\"]?)([^'\")]*)\\1\\s*\\)"),
                                      QRegularExpression::CaseInsensitiveOption);
  qsizetype counted = 0;
  for (auto it = url.globalMatch(value); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    if (!isLocalFragment(m.capturedView(2).trimmed())) return false;
    ++counted;
  }
  // A url( the pattern could not read (unbalanced quotes, a comment inside) is refused too.
  static const QRegularExpression opening(QStringLiteral("url\\s*\\("), QRegularExpression::CaseInsensitiveOption);
  // For `fill:url(#a);stroke:url("b` the pattern reads one url but two are opened, so the value is
  // refused. A value without any url compares 0 with 0 and passes.
  return counted == lower.count(opening);
}

bool keepAttribute(const QString& element, const QXmlStreamAttribute& a) {
  const QStringView ns = a.namespaceUri();
  const QStringView name = a.name();
  const QStringView value = a.value();
  // Tested before the namespace, so a handler name is dropped under any prefix.
  if (name.startsWith(u"on", Qt::CaseInsensitive)) return false;
  if (name.compare(u"href", Qt::CaseInsensitive) == 0) {
    if (!(ns.isEmpty() || ns == kXlinkNs)) return false;
    const QStringView ref = value.trimmed();
    // An "image" may only carry an inline picture and every other element only a "#id" reference;
    // a web address on an "a" is therefore dropped while the element itself stays.
    if (isLocalFragment(ref)) return element != QLatin1String("image");
    return element == QLatin1String("image") && isInlinePicture(ref);
  }
  if (!ns.isEmpty() && ns != kXmlNs) return false;  // other vocabularies, xlink:* besides href
  // xml:base goes, since it would change what the document's relative references resolve against.
  if (ns == kXmlNs) return name == QLatin1String("space") || name == QLatin1String("lang");
  // Presentation attributes such as fill or clip-path can hold url(...) just like a style
  // attribute, so every remaining plain value passes the same check.
  return styleIsLocal(value);
}

// Good for one run() only, because the reader is consumed by it.
class Cleaner {
 public:
  // With namespaces resolved, name() is the local name, so a prefixed "s:svg" is judged by its
  // namespace like a plain "svg".
  explicit Cleaner(const QByteArray& bytes) : reader_(bytes) { reader_.setNamespaceProcessing(true); }

  std::expected<QByteArray, AISvgRejection> run() {
    QByteArray out;
    QXmlStreamWriter writer(&out);
    writer.setAutoFormatting(false);
    writer.writeStartDocument();
    int depth = 0;
    int skipDepth = 0;  // > 0 while inside an element that is dropped with its subtree
    int elements = 0;
    bool rootSeen = false;
    QStringList open;
    while (!reader_.atEnd()) {
      const QXmlStreamReader::TokenType token = reader_.readNext();
      switch (token) {
        case QXmlStreamReader::DTD:
        // Stops at the declaration itself, before content could use entities it defines.
        // Predefined ones such as &amp; arrive as ordinary characters and pass.
        case QXmlStreamReader::EntityReference: return std::unexpected(AISvgRejection::declarations);
        case QXmlStreamReader::StartElement: {
          // Both limits also count elements that will be dropped, so unwanted subtrees use up the
          // same allowance. The 65th nesting level is refused.
          if (++elements > kMaxSafeSvgElements) return std::unexpected(AISvgRejection::tooLarge);
          if (++depth > kMaxSafeSvgDepth) return std::unexpected(AISvgRejection::tooLarge);
          const QString name = reader_.name().toString();
          if (!rootSeen) {
            rootSeen = true;
            if (name != QLatin1String("svg") || reader_.namespaceUri() != kSvgNs)
              return std::unexpected(AISvgRejection::notSvg);
          }
          // Once inside a dropped element, every start tag raises the count, even one with an
          // allowed name, and every end tag lowers it. For <script><g/></script> it goes 1, 2, 1,
          // 0, and copying resumes after the matching end tag.
          if (skipDepth > 0 || reader_.namespaceUri() != kSvgNs || !drawingElements().contains(name)) {
            ++skipDepth;
            break;
          }
          // Only the root finds the list empty. The writer attaches these declarations to the next
          // start element, so they must precede writeStartElement().
          if (open.isEmpty()) {
            writer.writeDefaultNamespace(kSvgNs);
            writer.writeNamespace(kXlinkNs, QStringLiteral("xlink"));
          }
          writer.writeStartElement(kSvgNs, name);
          for (const QXmlStreamAttribute& a : reader_.attributes())
            if (keepAttribute(name, a))
              writer.writeAttribute(a.namespaceUri().toString(), a.name().toString(), a.value().toString());
          open << name;
          break;
        }
        case QXmlStreamReader::EndElement:
          --depth;
          if (skipDepth > 0) {
            --skipDepth;
            break;
          }
          writer.writeEndElement();
          open.removeLast();
          break;
        case QXmlStreamReader::Characters:
          // The isEmpty() test has to come before last(), which needs a non-empty list.
          if (skipDepth > 0 || open.isEmpty() || !keepsText(open.last())) break;
          if (open.last() == QLatin1String("style") && !styleIsLocal(reader_.text())) break;
          // The reader has already decoded the text; writeCharacters() escapes it again, so "&lt;"
          // cannot turn into markup.
          writer.writeCharacters(reader_.text().toString());
          break;
        default: break;  // comments, processing instructions, the XML declaration
      }
    }
    // A parse error also ends the loop above, so the output is not usable until this check has
    // passed.
    if (reader_.hasError()) {
      // An undeclared entity is reported as a well-formedness error, recognisable only by its
      // message. The match merely selects the reason; the document is refused either way.
      if (reader_.error() == QXmlStreamReader::NotWellFormedError &&
          reader_.errorString().contains(QLatin1String("entit"), Qt::CaseInsensitive))
        return std::unexpected(AISvgRejection::declarations);
      return std::unexpected(AISvgRejection::malformed);
    }
    if (!rootSeen) return std::unexpected(AISvgRejection::notSvg);
    writer.writeEndDocument();
    return out;
  }

 private:
  QXmlStreamReader reader_;
};

}  // namespace

QString describe(AISvgRejection rejection) {
  switch (rejection) {
    case AISvgRejection::tooLarge: return QStringLiteral("too large");
    case AISvgRejection::malformed: return QStringLiteral("not well-formed");
    case AISvgRejection::declarations: return QStringLiteral("DTD or entity");
    case AISvgRejection::notSvg: return QStringLiteral("not SVG");
  }
  return {};
}

bool sniffsAsSvg(const QByteArray& bytes) {
  // A prolog longer than these 4096 bytes hides the root and gives false.
  QByteArray head = bytes.left(4096);
  if (head.startsWith("\xEF\xBB\xBF")) head.remove(0, 3);
  // Each pass removes one processing instruction or comment and trims again, so they may come in
  // any number and order.
  for (;;) {
    head = head.trimmed();
    if (head.startsWith("<?")) {
      const qsizetype end = head.indexOf("?>");
      if (end < 0) return false;
      head.remove(0, end + 2);
    } else if (head.startsWith("<!--")) {
      const qsizetype end = head.indexOf("-->");
      if (end < 0) return false;
      head.remove(0, end + 3);
    } else {
      break;
    }
  }
  // A document type comes before the root in some files; the sanitiser refuses it, but the bytes
  // are still meant as SVG.
  if (head.startsWith("<!DOCTYPE svg") || head.startsWith("<!doctype svg")) return true;
  // The character after the name must end it: "<svg>" and "<svg " match, "<svgx" does not.
  return head.startsWith("<svg") && head.size() > 4 &&
         (head[4] == ' ' || head[4] == '>' || head[4] == '\n' || head[4] == '\t' || head[4] == '\r' || head[4] == '/');
}

std::expected<QByteArray, AISvgRejection> safeVectorSvg(const QByteArray& bytes) {
  if (bytes.size() > kMaxSafeSvgBytes) return std::unexpected(AISvgRejection::tooLarge);
  return Cleaner(bytes).run();
}

QImage renderSafeSvg(const QByteArray& cleaned, int maxSide) {
  QSvgRenderer renderer(cleaned);
  if (!renderer.isValid()) return {};
  QSizeF size = renderer.defaultSize();
  if (size.isEmpty()) size = renderer.viewBoxF().size();
  // Written as a negated comparison so that NaN fails as well.
  if (!(size.width() > 0 && size.height() > 0) || !std::isfinite(size.width()) || !std::isfinite(size.height()))
    return {};
  const double longer = std::max(size.width(), size.height());
  // Never enlarges. With maxSide 2048, a 4000 by 1000 drawing gets scale 0.512 and becomes 2048 by
  // 512.
  double scale = std::min(1.0, maxSide / longer);
  const double pixels = size.width() * scale * size.height() * scale;
  // Area grows with the square of the scale, hence the root: four times too many pixels halves
  // both sides.
  if (pixels > static_cast<double>(kMaxDecodedPixels))
    scale *= std::sqrt(static_cast<double>(kMaxDecodedPixels) / pixels);
  // At least one pixel per side: a 5000 by 1 line scales to a height of 0.41, which would round to
  // 0 and give a null image.
  const QSize target(std::max(1, static_cast<int>(std::lround(size.width() * scale))),
                     std::max(1, static_cast<int>(std::lround(size.height() * scale))));
  QImage image(target, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return {};
  // A new QImage has uninitialised pixels, which would show wherever the drawing paints nothing.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(target)));
  return image;
}

}  // namespace kelvane
