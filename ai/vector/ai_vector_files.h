// The client's rules around the files of a finished vectorisation: a source name's stem, the
// recognition of a downloaded file by its first bytes, the outcome of one fetch, the name of a
// download, the notes on a format's approximations, the one-line summary, the message after
// saving, and the stored preferred format. The client
// never makes vector data: it checks, stores and hands on what the service made.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <optional>
#include <vector>

#include "ai_turn_records.h"
#include "ai_vector_format.h"
#include "preferences.h"

namespace kelvane {

// The part after the last "/" (the whole text without one).
QString lastPathComponent(const QString& name);

// The stem a source name gives a download: trimmed, its last path component without extension,
// "/" and ":" as "-", control characters dropped, trimmed again; none when nothing but dots or
// nothing at all is left.
std::optional<QString> sanitizedVectorSourceName(const std::optional<QString>& name);

// The signatures, one constant each. PDF and AI files must say version 1.4 exactly.
inline constexpr char kVectorSvgSignature[] = "<svg";
inline constexpr char kVectorXmlSignature[] = "<?xml";
inline constexpr char kVectorPdfSignature[] = "%PDF-1.4";
inline constexpr char kVectorEpsSignature[] = "%!PS-Adobe-3.0 EPSF-3.0";
inline constexpr int kVectorSniffBytes = 256;

// Whether the first 256 bytes look like the format: SVG after an optional byte-order mark and
// tabs, line feeds, carriage returns and spaces; PDF, AI and EPS from the first byte.
bool vectorPayloadMatches(const QByteArray& data, AIVectorFormat format);

// The outcome of fetching one vector file of a delivered image.
struct AIVectorFetchOutcome {
  enum class Case { ok, failed, broken };
  Case kind = Case::failed;
  QByteArray data;                   // ok: bytes that match the format
  std::optional<AIImageInfo> image;  // ok: the record they came with; failed: a refreshed one, if any

  static AIVectorFetchOutcome ok(QByteArray data, AIImageInfo image) { return {Case::ok, std::move(data), image}; }
  static AIVectorFetchOutcome failed(std::optional<AIImageInfo> image) { return {Case::failed, {}, std::move(image)}; }
  static AIVectorFetchOutcome broken() { return {Case::broken, {}, std::nullopt}; }
  bool operator==(const AIVectorFetchOutcome&) const = default;
};

// The name of a download: the source's stem, else "Kelvane_AI_Vector_" and the date
// (yyyyMMdd_HHmmss in `zone`), then the format's extension. The stem is cut, at a character's
// edge, so that the name still fits 255 bytes of UTF-8 once the writer numbers it ("-100000").
QString vectorFileName(const std::optional<QString>& sourceName, AIVectorFormat format, const QDateTime& date,
                       const QTimeZone& zone);

// The note on what a format had to approximate; none when nothing was.
std::optional<AIVectorText> vectorSaveNotes(AIVectorFormat format, const std::optional<AIVectorApprox>& approx);

// "W × H · <shapes and SVG size>", or "W × H" without vector information.
QString vectorInfoLine(const AIImageInfo& image);

// The message announced after a save: the file's name and its size in kilobytes.
QString vectorSavedMessage(const QString& fileName, qint64 bytes);

inline constexpr char kVectorFormatPreference[] = "ai.kelvane.aiimage.vectorFormat.v1";
// Stores the format's word, or removes the preference without one.
void saveVectorFormatPreference(Preferences& preferences, std::optional<AIVectorFormat> format);
// The stored format; a word that is no format is none.
std::optional<AIVectorFormat> loadVectorFormatPreference(const Preferences& preferences);
// The preferred format when the result has it, else svg (even when svg is not available).
AIVectorFormat vectorFormatIfAvailable(std::optional<AIVectorFormat> preferred,
                                       const std::vector<AIVectorFormat>& available);

}  // namespace kelvane
