/*
 * Reads the feed as a stream, collecting the raw text of one item at a time and checking it when
 * the item closes. A fault in the document fails the whole parse, while a fault in an item drops
 * just that item. Choosing is a separate step over the parsed list, with the ordering of versions
 * left to the comparator.
 */
#include "appcast.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

namespace kelvane {

namespace {

struct ItemFields {
  QString version, shortVersion, platform, sha256, signature, url, length;
};

// Turns raw text into a checked item, or none at the first field that fails. Missing fields are
// empty strings here and fail the same checks as malformed ones, except shortVersion, which falls
// back to version.
std::optional<KVAppcastItem> toItem(const ItemFields& f) {
  static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
  KVAppcastItem item;
  item.version = f.version.trimmed();
  item.shortVersion = f.shortVersion.trimmed().isEmpty() ? item.version : f.shortVersion.trimmed();
  item.platform = f.platform.trimmed();
  item.sha256 = f.sha256.trimmed().toLower();
  if (!isSafeVersionName(item.version) || item.platform.isEmpty() || !hex.match(item.sha256).hasMatch())
    return std::nullopt;
  // Decoding stops at any invalid character instead of skipping it, and the result must be 64
  // bytes, so a truncated signature is refused here.
  auto decoded =
      QByteArray::fromBase64Encoding(f.signature.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.size() != 64) return std::nullopt;
  item.edSignature = decoded.decoded;
  item.enclosureUrl = QUrl(f.url.trimmed(), QUrl::StrictMode);
  // A relative address can be a valid QUrl, so the scheme is required as well.
  if (!item.enclosureUrl.isValid() || item.enclosureUrl.scheme().isEmpty()) return std::nullopt;
  bool ok = false;
  item.length = f.length.trimmed().toLongLong(&ok);
  // ok is false for empty text, non-numbers and values too large for 64 bits.
  if (!ok || item.length <= 0) return std::nullopt;
  return item;
}

}  // namespace

bool isSafeVersionName(const QString& version) {
  static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
  // Both "." and ".." pass the character pattern, so they are excluded by name.
  return allowed.match(version).hasMatch() && version != QLatin1String(".") && version != QLatin1String("..");
}

std::expected<QList<KVAppcastItem>, QString> parseAppcast(const QByteArray& document) {
  // Checked before parsing starts; a feed of exactly the limit is still accepted.
  if (document.size() > kMaxAppcastBytes) return std::unexpected(QStringLiteral("feed over 1 MiB"));
  QXmlStreamReader xml(document);
  const QString ns = QString::fromLatin1(kAppcastNamespace);
  QList<KVAppcastItem> items;
  bool sawRss = false;
  // Set only between an item's start and end tags, so an enclosure or a field elsewhere in the
  // channel is ignored.
  std::optional<ItemFields> item;
  // Counts open elements so that the root can be told apart: rss is 1, channel 2, item 3, and a
  // field 4 until its text is read.
  int depth = 0;
  while (!xml.atEnd()) {
    const auto token = xml.readNext();
    if (token == QXmlStreamReader::DTD)
      return std::unexpected(QStringLiteral("feed holds a document type declaration"));
    if (token == QXmlStreamReader::EntityReference) return std::unexpected(QStringLiteral("feed uses entities"));
    if (token == QXmlStreamReader::StartElement) {
      ++depth;
      const QStringView name = xml.name();
      if (depth == 1) {
        if (name != QLatin1String("rss") || xml.attributes().value(QLatin1String("version")) != QLatin1String("2.0"))
          return std::unexpected(QStringLiteral("not an RSS 2.0 document"));
        sawRss = true;
      } else if (name == QLatin1String("item") && xml.namespaceUri().isEmpty()) {
        item = ItemFields{};
      } else if (item && name == QLatin1String("enclosure") && xml.namespaceUri().isEmpty()) {
        item->url = xml.attributes().value(QLatin1String("url")).toString();
        item->length = xml.attributes().value(QLatin1String("length")).toString();
      } else if (item && xml.namespaceUri() == ns) {
        const QString field = name.toString();
        // Reads up to the field's end tag, leaving out child elements and their text. The main
        // loop therefore never sees that end tag.
        const QString text = xml.readElementText(QXmlStreamReader::SkipChildElements);
        --depth;  // readElementText consumed the end element
        if (field == QLatin1String("version"))
          item->version = text;
        else if (field == QLatin1String("shortVersion"))
          item->shortVersion = text;
        else if (field == QLatin1String("platform"))
          item->platform = text;
        else if (field == QLatin1String("sha256"))
          item->sha256 = text;
        else if (field == QLatin1String("edSignature"))
          item->signature = text;
      }
    } else if (token == QXmlStreamReader::EndElement) {
      --depth;
      if (item && xml.name() == QLatin1String("item") && xml.namespaceUri().isEmpty()) {
        if (auto parsed = toItem(*item)) items << *parsed;
        item.reset();
      }
    }
  }
  // The loop also ends on a parse error, so this check has to come before the return; items read
  // up to then are discarded.
  if (xml.hasError()) return std::unexpected(QStringLiteral("feed is not well-formed: ") + xml.errorString());
  if (!sawRss) return std::unexpected(QStringLiteral("not an RSS 2.0 document"));
  return items;
}

// Makes one pass, keeping the best so far. Versions equal to the host's are skipped, so the
// installed one is not offered again, and of two items that compare equal the earlier in the feed
// stays.
std::optional<KVAppcastItem> chooseAppcastItem(const QList<KVAppcastItem>& items, const QString& platform,
                                               const QString& hostVersion, const UpdateVersionComparator& comparator) {
  std::optional<KVAppcastItem> best;
  for (const KVAppcastItem& item : items) {
    if (item.platform != platform) continue;
    if (comparator.compare(item.version, hostVersion) <= 0) continue;
    if (!best || comparator.compare(item.version, best->version) > 0) best = item;
  }
  return best;
}

}  // namespace kelvane
