/*
 * Decodes the glossary JSON into one table per direction and answers lookups from it. Loading runs
 * from shared() through loadResource() and fromDataLogged() to fromData(), which checks the whole
 * document before it adds a first entry. Both sides of a match take the same road: addEntry() and
 * lookup() strip trailing marks with splitTrailingPunctuation() and fold the rest with
 * normalized(), so a change to either helper shifts stored keys and queries together. The tables
 * are filled only while fromData() runs; after that lookup() just reads them.
 */
#include "ui_glossary.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>
#include <limits>
#include <mutex>

#include "cjk_text.h"
#include "log.h"
#include "text_units.h"

// Stays outside the namespace because Q_INIT_RESOURCE declares an external function and does not
// work inside one.
static void initTranslateRenderResources() { Q_INIT_RESOURCE(translate_render); }

namespace kelvane::render {

namespace {

const QString kEnglish = QStringLiteral("en");
const QString kChinese = QStringLiteral("zh-Hans");
constexpr qsizetype kMostCharacters = 48;
const QString kCategory = QStringLiteral("translate");

// Strict readers of the file's values: a wrong type is an error naming the key.
std::expected<QJsonValue, QString> required(const QJsonObject& object, const QString& key, const QString& path) {
  const auto found = object.constFind(key);
  if (found == object.constEnd()) return std::unexpected(QStringLiteral("缺少键 ") + path);
  return *found;
}

std::expected<int, QString> integerAt(const QJsonObject& object, const QString& key, const QString& path) {
  const auto value = required(object, key, path);
  if (!value) return std::unexpected(value.error());
  // NaN is only the fallback for a value that is no number; isDouble() rejects that case first.
  // The range is tested before the cast, since converting an out-of-range double to int is
  // undefined. 3.0 is accepted, 3.5 is not.
  const double number = value->toDouble(std::numeric_limits<double>::quiet_NaN());
  if (!value->isDouble() || std::trunc(number) != number || number < std::numeric_limits<int>::min() ||
      number > std::numeric_limits<int>::max())
    return std::unexpected(QStringLiteral("键 ") + path + QStringLiteral(" 不是整数"));
  return static_cast<int>(number);
}

std::expected<QJsonObject, QString> objectAt(const QJsonObject& object, const QString& key, const QString& path) {
  const auto value = required(object, key, path);
  if (!value) return std::unexpected(value.error());
  if (!value->isObject()) return std::unexpected(QStringLiteral("键 ") + path + QStringLiteral(" 不是对象"));
  return value->toObject();
}

// Needs a non-empty string: the last character starts at the boundary before the final one. With
// boundaries 0, 1, 2 for "ab", mid(1) gives "b". Whole graphemes are compared, so a mark carrying
// a combining character does not count as that mark.
QString lastCharacter(const QString& s) {
  const std::vector<qsizetype> bounds = text::graphemeBoundaries(s);
  return s.mid(bounds[bounds.size() - 2]);
}

}  // namespace

std::expected<KVUIGlossary, QString> KVUIGlossary::fromData(const QByteArray& data) {
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
  if (parseError.error != QJsonParseError::NoError)
    return std::unexpected(
        QStringLiteral("JSON 无效（第 %1 字节）：%2").arg(parseError.offset).arg(parseError.errorString()));
  if (!document.isObject()) return std::unexpected(QStringLiteral("顶层不是对象"));
  const QJsonObject root = document.object();

  const auto schema = integerAt(root, QStringLiteral("schema"), QStringLiteral("schema"));
  if (!schema) return std::unexpected(schema.error());
  const auto shortUnit = objectAt(root, QStringLiteral("short_unit"), QStringLiteral("short_unit"));
  if (!shortUnit) return std::unexpected(shortUnit.error());
  const auto maxWords = integerAt(*shortUnit, QStringLiteral("max_words"), QStringLiteral("short_unit.max_words"));
  if (!maxWords) return std::unexpected(maxWords.error());
  const auto maxCJK =
      integerAt(*shortUnit, QStringLiteral("max_cjk_chars"), QStringLiteral("short_unit.max_cjk_chars"));
  if (!maxCJK) return std::unexpected(maxCJK.error());
  const auto entries = required(root, QStringLiteral("entries"), QStringLiteral("entries"));
  if (!entries) return std::unexpected(entries.error());
  if (!entries->isArray()) return std::unexpected(QStringLiteral("键 entries 不是数组"));
  const QJsonArray list = entries->toArray();
  // Each field of an entry must be a string, even one that is not used below, and the error names
  // it, as in entries[3].only.
  for (qsizetype i = 0; i < list.size(); ++i) {
    const QString path = QStringLiteral("entries[%1]").arg(i);
    if (!list[i].isObject()) return std::unexpected(path + QStringLiteral(" 不是对象"));
    const QJsonObject entry = list[i].toObject();
    for (auto field = entry.constBegin(); field != entry.constEnd(); ++field)
      if (!field->isString())
        return std::unexpected(path + QLatin1Char('.') + field.key() + QStringLiteral(" 不是字符串"));
  }
  // Tested after the shapes, so a file of another schema that also lacks a key is reported for the
  // key.
  if (*schema != 1) return std::unexpected(QStringLiteral("未知 schema ") + QString::number(*schema));

  KVUIGlossary glossary(*maxWords, *maxCJK);
  const QString toChinese = kEnglish + QLatin1Char('>') + kChinese;
  const QString toEnglish = kChinese + QLatin1Char('>') + kEnglish;
  for (const QJsonValue& value : list) {
    const QJsonObject entry = value.toObject();
    // An entry without one of the two languages is skipped and does not fail the file.
    if (!entry.contains(kEnglish) || !entry.contains(kChinese)) continue;
    const QString english = entry.value(kEnglish).toString();
    const QString chinese = entry.value(kChinese).toString();
    // Without "only" the pair serves both directions. With "en>zh-Hans" it fills that table alone,
    // and a value that matches neither direction adds nothing.
    const std::optional<QString> only = entry.contains(QStringLiteral("only"))
                                            ? std::optional(entry.value(QStringLiteral("only")).toString())
                                            : std::nullopt;
    if (!only || *only == toChinese) glossary.addEntry(english, chinese, kEnglish, kChinese);
    if (!only || *only == toEnglish) glossary.addEntry(chinese, english, kChinese, kEnglish);
  }
  return glossary;
}

std::optional<KVUIGlossary> KVUIGlossary::loadResource(const QString& name) {
  // Must come before the open below, which looks the file up among the registered resources.
  initTranslateRenderResources();
  QFile file(QStringLiteral(":/kelvane/translate/") + name);
  if (!file.open(QIODevice::ReadOnly)) {
    appLog(KVLogLevel::warn, QStringLiteral("界面术语表缺失（Resources/%1），短条目照常走模型").arg(name), kCategory);
    return std::nullopt;
  }
  return fromDataLogged(file.readAll());
}

std::optional<KVUIGlossary> KVUIGlossary::fromDataLogged(const QByteArray& data) {
  std::expected<KVUIGlossary, QString> glossary = fromData(data);
  if (!glossary) {
    appLog(KVLogLevel::error, QStringLiteral("界面术语表解析失败 \u2014 ") + glossary.error(), kCategory);
    return std::nullopt;
  }
  return std::move(*glossary);
}

const KVUIGlossary* KVUIGlossary::shared() {
  static std::once_flag once;
  static std::optional<KVUIGlossary> glossary;
  // A failed load is remembered too: the optional stays empty, later calls return null and the
  // file is not tried or logged again.
  std::call_once(once, [] { glossary = loadResource(QStringLiteral("ui-glossary.en-zh-Hans.json")); });
  return glossary ? &*glossary : nullptr;
}

// Both texts lose their trailing marks, but only the source is folded: "Open…" with "打开…" is
// stored as "open" → "打开". "Open" and "Open…" therefore share one key. A source made of marks
// alone has an empty key and is dropped.
void KVUIGlossary::addEntry(const QString& sourceText, const QString& targetText, const QString& from,
                            const QString& to) {
  const QString key = normalized(splitTrailingPunctuation(sourceText).first);
  if (key.isEmpty()) return;
  table_[from + QLatin1Char('>') + to].try_emplace(key, splitTrailingPunctuation(targetText).first);
}

std::pair<QString, TrailingMark> KVUIGlossary::splitTrailingPunctuation(const QString& text) {
  QString s = text::trimmedWhitespaceAndNewlines(text);
  TrailingMark mark = TrailingMark::none;
  // Works inwards from the end, one mark per pass. "Really?." first finds a period, which then
  // yields to the question mark, giving "Really" and question. "Wait!?" keeps question, the outer
  // mark, and still loses both. Each pass removes at least one character, so the loop ends.
  while (!s.isEmpty()) {
    const QString c = lastCharacter(s);
    TrailingMark found;
    if (c == u"…") {
      found = TrailingMark::ellipsis;
    } else if (c == u".") {
      found = s.endsWith(u"..") ? TrailingMark::ellipsis : TrailingMark::period;
    } else if (c == u"。") {
      found = TrailingMark::period;
    } else if (c == u":" || c == u"：") {
      found = TrailingMark::colon;
    } else if (c == u"?" || c == u"？") {
      found = TrailingMark::question;
    } else if (c == u"!" || c == u"！") {
      found = TrailingMark::exclamation;
    } else {
      break;
    }
    // The outermost mark decides, except that a final full stop gives way to the mark before it.
    if (mark == TrailingMark::none || mark == TrailingMark::period) mark = found;
    // A run of dots goes in threes, then twos: "Hm....." loses three dots, then two, and stays an
    // ellipsis. Chopping one dot at a time would give the same core in more passes.
    if (found == TrailingMark::ellipsis && s.endsWith(u"..."))
      s.chop(3);
    else if (found == TrailingMark::ellipsis && s.endsWith(u".."))
      s.chop(2);
    else
      s.chop(c.size());
    // Lets the next pass see a mark or core behind a blank, as in "Name :" or "What ? !".
    s = text::trimmedSpacesAndTabs(s);
  }
  return {s, mark};
}

QString KVUIGlossary::punctuation(TrailingMark mark, bool chinese) {
  switch (mark) {
    case TrailingMark::none: return {};
    case TrailingMark::ellipsis: return QStringLiteral("…");
    case TrailingMark::colon: return chinese ? QStringLiteral("：") : QStringLiteral(":");
    case TrailingMark::question: return chinese ? QStringLiteral("？") : QStringLiteral("?");
    case TrailingMark::exclamation: return chinese ? QStringLiteral("！") : QStringLiteral("!");
    case TrailingMark::period: return chinese ? QStringLiteral("。") : QStringLiteral(".");
  }
  return {};
}

QString KVUIGlossary::normalized(const QString& core) {
  QString s = core.normalized(QString::NormalizationForm_C);
  s.replace(QChar(0x2019), QLatin1Char('\''));
  // Composed a second time because lower-casing can leave text that is no longer NFC. "Don’t
  // Save" ends as "don't save".
  return whitespacePieces(text::lowercased(s).normalized(QString::NormalizationForm_C)).join(QLatin1Char(' '));
}

bool KVUIGlossary::hasNonCJKLetter(QStringView text) {
  // Goes by whole scalars, so a letter outside the basic plane is not tested as two surrogate
  // halves.
  for (const char32_t scalar : text.toUcs4())
    if (!isCJKScalar(scalar) && text::isLetter(QString::fromUcs4(&scalar, 1))) return true;
  return false;
}

bool KVUIGlossary::isShort(const QString& text) const {
  const QString t = text::trimmedWhitespaceAndNewlines(text);
  if (t.isEmpty() || text::characterCount(t) > kMostCharacters) return false;
  const qsizetype cjk = cjkScalars(t).size();
  qsizetype words = 0;
  // Pieces without such a letter are not words: "2 files" counts one, "50%" none. In "打开PDF" the
  // single piece counts as one word beside two CJK characters.
  for (const QString& piece : whitespacePieces(t))
    if (hasNonCJKLetter(piece)) ++words;
  if (cjk >= 1) return cjk <= maxCJKChars_ && words <= 1;
  if (words >= 1) return words <= maxWords_;
  // Digits and symbols alone are not short, so lookup() gives no answer for them.
  return false;
}

std::optional<QString> KVUIGlossary::lookup(const QString& text, const QString& source, const QString& target) const {
  const auto direction = table_.find(source + QLatin1Char('>') + target);
  // The length limits apply to the text with its marks still on, before they are split off.
  if (direction == table_.end() || !isShort(text)) return std::nullopt;
  const auto [core, mark] = splitTrailingPunctuation(text);
  const auto entry = direction->second.find(normalized(core));
  if (entry == direction->second.end()) return std::nullopt;
  // With an entry Save/保存, "SAVE…" is cut to "SAVE", found as "save" and answered with "保存…". The
  // stored target keeps its own case whatever the case of the query.
  return entry->second + punctuation(mark, target.startsWith(QStringLiteral("zh")));
}

}  // namespace kelvane::render
