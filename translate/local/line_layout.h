// The layout rules the local pipeline shares with the translation renderer: whether a paragraph's
// lines read as separate items, how translated texts are written onto recognised lines, and the
// glossary of short interface texts.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <map>
#include <optional>
#include <vector>

namespace kelvane {

// Translations keyed by the id of the recognised line they belong to.
using LineTranslations = std::map<QUuid, QString>;

// False for fewer than two lines. Otherwise true when every trimmed line ends in sentence
// punctuation, else when every trimmed line is short (not empty; at most 6 CJK characters when it
// has any, else at most 3 words).
bool shouldTranslateLinesSeparately(const QStringList& lines);

// Writes `texts` to `ids` in order (up to the shorter list), each trimmed; nothing at all when
// every text is blank, and no blank text for a single id.
void assignTranslations(const QStringList& texts, const std::vector<QUuid>& ids, LineTranslations& into);

// Fixed translations of short interface texts ("OK", "Cancel", "Settings"), one table per
// direction written "ja>en".
class KVUIGlossary {
 public:
  struct Limits {
    int maxWords = 4;
    int maxCJKCharacters = 8;
  };
  using Table = std::map<QString, QString>;  // normalised source text → translation

  explicit KVUIGlossary(std::map<QString, Table> tables) : KVUIGlossary(std::move(tables), Limits()) {}
  KVUIGlossary(std::map<QString, Table> tables, Limits limits);

  // {"max_words": 4, "max_cjk": 8, "tables": {"ja>en": {"ok": "OK"}}}; none when the text is not
  // such an object. Source keys are normalised on reading.
  static std::optional<KVUIGlossary> fromJson(const QByteArray& json);
  // The application's glossary, read once from its resources; null when that resource is missing
  // or unreadable.
  static const KVUIGlossary* shared();

  // The translation of `text` from `source` to `target`, with the text's trailing punctuation in
  // the target's style; none when the direction has no table, the text is not short or has no entry.
  std::optional<QString> lookup(const QString& text, const QString& source, const QString& target) const;

  // Curly apostrophes made straight, lower case, runs of blanks made one space, trimmed.
  static QString normalized(const QString& text);

 private:
  std::map<QString, Table> tables_;
  Limits limits_;
};

}  // namespace kelvane
