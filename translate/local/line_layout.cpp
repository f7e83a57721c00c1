/*
 * Decides whether a group of lines is translated line by line, writes translated texts back under
 * their line ids, and answers short interface texts from a word table. The glossary is loaded once
 * from a JSON resource by shared() through fromJson(); lookup() then strips trailing punctuation,
 * checks the size limits and searches the table of one source and target pair. Keys pass through
 * normalized() both on loading and on lookup, and the two must stay the same or entries are no
 * longer found.
 */
#include "line_layout.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

#include "cjk_text.h"
#include "text_units.h"

namespace kelvane {

namespace {

bool endsSentence(const QString& trimmed) {
  static const QStringList endings = {QStringLiteral("."),  QStringLiteral("!"),  QStringLiteral("?"),
                                      QStringLiteral("。"), QStringLiteral("！"), QStringLiteral("？"),
                                      QStringLiteral("…")};
  for (const QString& ending : endings)
    if (trimmed.endsWith(ending)) return true;
  return false;
}

// The trailing punctuation a glossary answer carries over, and its form in a CJK target.
struct Punctuation {
  QChar latin;
  QChar cjk;
};
constexpr Punctuation kPunctuation[] = {
    {u'.', u'。'}, {u'!', u'！'}, {u'?', u'？'}, {u':', u'：'}, {u'…', u'…'},
};

std::optional<Punctuation> punctuationOf(QChar c) {
  for (const Punctuation& p : kPunctuation)
    if (c == p.latin || c == p.cjk) return p;
  return std::nullopt;
}

bool cjkTarget(const QString& target) {
  return target.startsWith(QStringLiteral("zh")) || target == QStringLiteral("ja") || target == QStringLiteral("ko");
}

}  // namespace

// An empty line ends no sentence, so it fails the first test and only the second can still answer
// true. One mid-sentence line among long ones keeps the whole group together.
bool shouldTranslateLinesSeparately(const QStringList& lines) {
  if (lines.size() < 2) return false;
  QStringList trimmed;
  for (const QString& line : lines) trimmed << text::trimmedWhitespaceAndNewlines(line);
  if (std::all_of(trimmed.begin(), trimmed.end(), endsSentence)) return true;
  return std::all_of(trimmed.begin(), trimmed.end(), [](const QString& line) { return isShortLine(line); });
}

void assignTranslations(const QStringList& texts, const std::vector<QUuid>& ids, LineTranslations& into) {
  QStringList trimmed;
  for (const QString& text : texts) trimmed << text::trimmedWhitespaceAndNewlines(text);
  if (std::all_of(trimmed.begin(), trimmed.end(), [](const QString& t) { return t.isEmpty(); })) return;
  const std::size_t count = std::min(static_cast<std::size_t>(trimmed.size()), ids.size());
  for (std::size_t i = 0; i < count; ++i) {
    const QString& text = trimmed[static_cast<qsizetype>(i)];
    // With a single id, an empty first text leaves the map as it was. With several ids an empty
    // text is written, as long as another text has content.
    if (text.isEmpty() && ids.size() == 1) continue;
    into[ids[i]] = text;
  }
}

KVUIGlossary::KVUIGlossary(std::map<QString, Table> tables, Limits limits)
    : tables_(std::move(tables)), limits_(limits) {}

std::optional<KVUIGlossary> KVUIGlossary::fromJson(const QByteArray& json) {
  const QJsonDocument document = QJsonDocument::fromJson(json);
  if (!document.isObject()) return std::nullopt;
  const QJsonObject root = document.object();
  Limits limits;
  // A missing or non-integer limit keeps the default from Limits.
  limits.maxWords = root.value(QStringLiteral("max_words")).toInt(limits.maxWords);
  limits.maxCJKCharacters = root.value(QStringLiteral("max_cjk")).toInt(limits.maxCJKCharacters);
  std::map<QString, Table> tables;
  const QJsonObject directions = root.value(QStringLiteral("tables")).toObject();
  for (auto direction = directions.begin(); direction != directions.end(); ++direction) {
    Table& table = tables[direction.key()];
    const QJsonObject entries = direction.value().toObject();
    for (auto entry = entries.begin(); entry != entries.end(); ++entry)
      if (entry.value().isString()) table[normalized(entry.key())] = entry.value().toString();
  }
  return KVUIGlossary(std::move(tables), limits);
}

const KVUIGlossary* KVUIGlossary::shared() {
  // Initialised once, even with several threads calling, and a failed load is remembered too:
  // later calls return null without another try.
  static const std::optional<KVUIGlossary> glossary = []() -> std::optional<KVUIGlossary> {
    QFile file(QStringLiteral(":/translate/ui_glossary.json"));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return fromJson(file.readAll());
  }();
  return glossary ? &*glossary : nullptr;
}

QString KVUIGlossary::normalized(const QString& text) {
  QString result = text;
  result.replace(QChar(0x2019), QLatin1Char('\''));
  return text::lowercased(result).simplified();
}

std::optional<QString> KVUIGlossary::lookup(const QString& text, const QString& source, const QString& target) const {
  const auto table = tables_.find(source + QLatin1Char('>') + target);
  if (table == tables_.end()) return std::nullopt;

  QString body = text::trimmedWhitespaceAndNewlines(text);
  QString trailing;
  while (!body.isEmpty() && punctuationOf(body.back())) {
    // Prepending keeps the order: "Really?!" leaves "Really" and "?!".
    trailing.prepend(body.back());
    body.chop(1);
  }
  const qsizetype cjk = cjkScalars(body).size();
  if (cjk > limits_.maxCJKCharacters) return std::nullopt;
  // The word limit is for text without CJK scalars; with even one, the CJK limit alone applies.
  if (cjk == 0 && wordCount(body) > limits_.maxWords) return std::nullopt;

  const auto entry = table->second.find(normalized(body));
  if (entry == table->second.end()) return std::nullopt;
  QString answer = entry->second;
  // Each mark takes the target's form whichever form the source had: "保存：" gets an answer ending
  // in ":" for English. The dereference is valid because trailing holds only characters that
  // punctuationOf accepted.
  for (const QChar c : trailing) answer += cjkTarget(target) ? punctuationOf(c)->cjk : punctuationOf(c)->latin;
  return answer;
}

}  // namespace kelvane
