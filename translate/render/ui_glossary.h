// The glossary of short interface texts (button titles, menu items, labels) in English and
// Simplified Chinese, which a translation model handles badly on their own. The local pipeline asks
// it before sending a unit to the model: a short unit with an entry for the direction gets the
// entry, with the unit's own trailing punctuation in the target language's style.
//
// The file is compiled into the program as the resource :/kelvane/translate/ui-glossary.en-zh-Hans.json
// and read once per process, from there only. It is decoded strictly: a missing key, a value of
// another type or a schema other than 1 fails the whole file, which is logged, and then there is
// no glossary.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <expected>
#include <map>
#include <optional>
#include <utility>

namespace kelvane::render {

enum class TrailingMark { none, ellipsis, colon, question, exclamation, period };

class KVUIGlossary {
 public:
  // Builds a glossary from the file's bytes; the error is a description for the log.
  static std::expected<KVUIGlossary, QString> fromData(const QByteArray& data);
  // The glossary of the program's resource, made on first use (safely from any thread) and never
  // replaced; null when the resource is missing or fails to decode.
  static const KVUIGlossary* shared();
  // Reads the glossary resource `name` (under :/kelvane/translate/), logging a missing or bad one
  // as shared() does.
  static std::optional<KVUIGlossary> loadResource(const QString& name);
  // fromData, logging a failure as shared() does.
  static std::optional<KVUIGlossary> fromDataLogged(const QByteArray& data);

  // The entry for `text` from `source` to `target` ("en", "zh-Hans"), followed by the text's
  // trailing mark in the target's style; none for a direction without a table, a text that is not
  // short, or no entry.
  std::optional<QString> lookup(const QString& text, const QString& source, const QString& target) const;

  // Trimmed, at most 48 characters; with CJK characters at most maxCJKChars of them and one word
  // of other letters, else 1 to maxWords words with letters.
  bool isShort(const QString& text) const;
  int maxWords() const { return maxWords_; }
  int maxCJKChars() const { return maxCJKChars_; }

  // The text trimmed and stripped of its trailing marks (…, ..., .., ., 。, :, ：, ?, ？, !, ！), and
  // the outermost mark, where a final full stop gives way to the mark before it.
  static std::pair<QString, TrailingMark> splitTrailingPunctuation(const QString& text);
  // The mark's text for a Chinese target (full-width) or any other.
  static QString punctuation(TrailingMark mark, bool chinese);
  // The key form of a core text: NFC, U+2019 as an apostrophe, fully lower-cased, blank runs made
  // one space, trimmed.
  static QString normalized(const QString& core);
  // True when the text holds a scalar with the Alphabetic property outside the CJK ranges.
  static bool hasNonCJKLetter(QStringView text);

 private:
  KVUIGlossary(int maxWords, int maxCJKChars) : maxWords_(maxWords), maxCJKChars_(maxCJKChars) {}
  // Adds the pair under from>to unless its key is empty or already taken (the first entry wins).
  void addEntry(const QString& sourceText, const QString& targetText, const QString& from, const QString& to);

  int maxWords_;
  int maxCJKChars_;
  // Direction ("en>zh-Hans") → normalised source core → target core.
  std::map<QString, std::map<QString, QString>> table_;
};

}  // namespace kelvane::render
