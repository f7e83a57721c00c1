/*
 * Turns vector results into what the user sees and saves: a file name, notes on approximations, an
 * info line and a remembered format. It also checks that downloaded bytes begin as the chosen
 * format should. A source name is first sanitized, then cut to a byte budget, and a dated name
 * steps in when nothing usable is left. The functions keep no state of their own; the format
 * choice lives in the Preferences passed in.
 */
#include "ai_vector_files.h"

#include <QLocale>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <cstring>

#include "durable_file.h"
#include "formatters.h"
#include "l10n.h"

namespace kelvane {

namespace {

// The length test must come first, as it keeps memcmp within the data. The signature is measured
// with strlen, so it can't contain a zero byte.
bool startsWith(const QByteArray& data, qsizetype from, const char* signature) {
  const qsizetype length = static_cast<qsizetype>(std::strlen(signature));
  return data.size() - from >= length && std::memcmp(data.constData() + from, signature, length) == 0;
}

bool isWhiteOrLineBreak(QChar c) { return c.isSpace(); }

QString trimmed(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isWhiteOrLineBreak(text[begin])) ++begin;
  while (end > begin && isWhiteOrLineBreak(text[end - 1])) --end;
  return text.mid(begin, end - begin);
}

// The longest prefix of `text`, ending at a character's edge, that takes at most `bytes` of UTF-8.
QString cutToUtf8Bytes(const QString& text, qsizetype bytes) {
  if (text.toUtf8().size() <= bytes) return text;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype best = 0;
  // toNextBoundary() returns -1 past the end, which ends the loop. With a limit of 4 bytes, "aéé"
  // has edges at 1, 3 and 5 bytes, so "aé" is kept. If even the first character is too big, the
  // result is empty.
  for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) {
    if (text.left(at).toUtf8().size() > bytes) break;
    best = at;
  }
  return text.left(best);
}

}  // namespace

QString lastPathComponent(const QString& name) {
  const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? name : name.mid(slash + 1);
}

// Gives a stem without folder or extension, or nullopt when nothing usable remains:
// "photos/cat.v2.png" becomes "cat.v2", while "photos/" yields nullopt.
std::optional<QString> sanitizedVectorSourceName(const std::optional<QString>& name) {
  if (!name) return std::nullopt;
  QString text = trimmed(*name);
  if (text.isEmpty()) return std::nullopt;
  text = lastPathComponent(text);
  // The extension starts at the last dot; a leading dot starts a hidden name, not an extension.
  if (const qsizetype dot = text.lastIndexOf(QLatin1Char('.')); dot > 0) text.truncate(dot);
  text.replace(QLatin1Char('/'), QLatin1Char('-')).replace(QLatin1Char(':'), QLatin1Char('-'));
  QString kept;
  for (const QChar c : text)
    if (c.category() != QChar::Other_Control) kept.append(c);
  // Trimmed again because removing the extension or control characters can expose new edge spaces:
  // "cat .png" is "cat " at this point.
  kept = trimmed(kept);
  if (kept.isEmpty()) return std::nullopt;
  // A stem of dots alone is refused: "..." loses its last dot as an extension separator and
  // arrives here as "..".
  if (std::ranges::all_of(kept, [](QChar c) { return c == QLatin1Char('.'); })) return std::nullopt;
  return kept;
}

// Looks only at the first kVectorSniffBytes bytes, so a match says how the data starts, not that
// the rest is well formed.
bool vectorPayloadMatches(const QByteArray& bytes, AIVectorFormat format) {
  const QByteArray data = bytes.left(kVectorSniffBytes);
  switch (format) {
    case AIVectorFormat::svg: {
      // An SVG may start with a UTF-8 byte order mark, three bytes long, and then white space;
      // both are skipped before the signatures are compared.
      qsizetype at = startsWith(data, 0, "\xEF\xBB\xBF") ? 3 : 0;
      while (at < data.size() && (data[at] == '\t' || data[at] == '\n' || data[at] == '\r' || data[at] == ' ')) ++at;
      return startsWith(data, at, kVectorSvgSignature) || startsWith(data, at, kVectorXmlSignature);
    }
    case AIVectorFormat::pdf:
    // PDF and AI share one signature, so this check can't tell them apart.
    case AIVectorFormat::ai: return startsWith(data, 0, kVectorPdfSignature);
    case AIVectorFormat::eps: break;
  }
  return startsWith(data, 0, kVectorEpsSignature);
}

QString vectorFileName(const std::optional<QString>& sourceName, AIVectorFormat format, const QDateTime& date,
                       const QTimeZone& zone) {
  const QString extension = QLatin1Char('.') + aiVectorFormatRaw(format);
  QString stem;
  if (const std::optional<QString> sanitized = sanitizedVectorSourceName(sourceName)) {
    // Room for the number the writer adds to a name already taken.
    const qsizetype numberRoom = 1 + QString::number(durable_file::kMaxNumberedNames).size();
    // The budget counts bytes, not characters. With a three-digit number limit and a
    // four-character extension, 255 - 4 - 4 leaves 247 bytes for the stem.
    stem = cutToUtf8Bytes(*sanitized, 255 - numberRoom - extension.size());
  }
  // Reached without a usable source name, or when the cut left nothing. The C locale keeps the
  // digits the same whatever the user's language.
  if (stem.isEmpty())
    stem = QStringLiteral("Kelvane_AI_Vector_") +
           QLocale::c().toString(date.toTimeZone(zone), QStringLiteral("yyyyMMdd_HHmmss"));
  return stem + extension;
}

std::optional<AIVectorText> vectorSaveNotes(AIVectorFormat format, const std::optional<AIVectorApprox>& approx) {
  if (!approx || format == AIVectorFormat::svg) return std::nullopt;
  if (format == AIVectorFormat::pdf || format == AIVectorFormat::ai) {
    if (approx->blur >= 1) return AIVectorText{QStringLiteral("desktop.aiimage.vector.save.pdfBlur"), {approx->blur}};
    return std::nullopt;
  }
  // The combined case must be tested before the single ones, or an EPS with 2 translucent and 1
  // blurred would report only the translucent ones.
  if (approx->translucent >= 1 && approx->blur >= 1)
    return AIVectorText{QStringLiteral("desktop.aiimage.vector.save.epsBoth"), {approx->translucent, approx->blur}};
  if (approx->translucent >= 1)
    return AIVectorText{QStringLiteral("desktop.aiimage.vector.save.epsTranslucent"), {approx->translucent}};
  if (approx->blur >= 1) return AIVectorText{QStringLiteral("desktop.aiimage.vector.save.epsBlur"), {approx->blur}};
  return std::nullopt;
}

QString vectorInfoLine(const AIImageInfo& image) {
  const auto size = [](qint64 w, qint64 h) {
    return QString::number(w) + QStringLiteral(" \u00D7 ") + QString::number(h);
  };
  if (!image.vector) return size(image.width, image.height);
  const AIVectorInfo& info = *image.vector;
  // Both sides must be at least 1, so width and height come from the same source: a canvas of 800
  // by 0 falls back to the image's own size.
  const bool canvas = info.canvas.w >= 1 && info.canvas.h >= 1;
  const qint64 svgBytes = info.formats.svg ? info.formats.svg->bytes : 0;
  return size(canvas ? info.canvas.w : image.width, canvas ? info.canvas.h : image.height) +
         QStringLiteral(" \u00B7 ") +
         AIVectorText{QStringLiteral("desktop.aiimage.vector.card.info"), {info.shapes, ui::wholeKilobytes(svgBytes)}}
             .resolved();
}

QString vectorSavedMessage(const QString& fileName, qint64 bytes) {
  return l10n::localizedString(QStringLiteral("desktop.aiimage.vector.save.saved"),
                               {fileName, ui::formatKilobytes(bytes)});
}

// No format removes the key, so the next load returns nullopt.
void saveVectorFormatPreference(Preferences& preferences, std::optional<AIVectorFormat> format) {
  const QString key = QString::fromLatin1(kVectorFormatPreference);
  if (format)
    preferences.setString(key, aiVectorFormatRaw(*format));
  else
    preferences.remove(key);
}

std::optional<AIVectorFormat> loadVectorFormatPreference(const Preferences& preferences) {
  const std::optional<QString> stored = preferences.string(QString::fromLatin1(kVectorFormatPreference));
  return stored ? parseAIVectorFormat(*stored) : std::nullopt;
}

AIVectorFormat vectorFormatIfAvailable(std::optional<AIVectorFormat> preferred,
                                       const std::vector<AIVectorFormat>& available) {
  if (preferred && std::ranges::find(available, *preferred) != available.end()) return *preferred;
  // SVG is returned without consulting the list, even when the list is empty.
  return AIVectorFormat::svg;
}

}  // namespace kelvane
