/*
 * Turns the text of a QR code into a typed content chosen by its prefix. parse trims the payload,
 * tests prefixes on a lowercased copy and hands the remainder, with its case kept, to the parser
 * for that scheme. The parsers share the helpers for splitting, escaped fields and
 * percent-decoding. A parser that returns nothing declines the payload, which then ends as plain
 * text, so unusable input is still shown as it was read.
 */
#include "qr_content.h"

#include <QStringDecoder>

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "text_units.h"

namespace kelvane {

namespace {

KVQRContent content(KVQRContent::Value v) { return KVQRContent{std::move(v)}; }

// `s` without its first `n` characters (grapheme clusters).
QString dropCharacters(QStringView s, qsizetype n) {
  // The entry at index n is used as the offset where the remainder starts. A combining mark
  // directly after a prefix belongs to the cluster of the colon and is dropped with it.
  const auto bounds = text::graphemeBoundaries(s);
  if (static_cast<qsizetype>(bounds.size()) <= n) return {};
  return s.mid(bounds[static_cast<std::size_t>(n)]).toString();
}

// Pieces of `s` split at any of `separators`, empty pieces dropped.
std::vector<QString> splitDroppingEmpty(QStringView s, QStringView separators) {
  std::vector<QString> out;
  QString piece;
  for (QChar c : s) {
    if (separators.contains(c)) {
      if (!piece.isEmpty()) out.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.isEmpty()) out.push_back(piece);
  return out;
}

// Splits at the first `separator` into at most two pieces, empty pieces dropped.
std::vector<QString> splitOnceDroppingEmpty(QStringView s, QChar separator) {
  std::vector<QString> out;
  const qsizetype at = s.indexOf(separator);
  const QStringView first = at < 0 ? s : s.first(at);
  if (!first.isEmpty()) out.push_back(first.toString());
  // Splitting "a=b=c" at '=' gives "a" and "b=c". Both "a=" and "=b" give a single piece, so
  // callers that ask for exactly two pieces skip pairs without a key or a value.
  if (at >= 0 && at + 1 < s.size()) out.push_back(s.mid(at + 1).toString());
  return out;
}

// Gives 0 to 15 for a digit in either case and -1 for any other character.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-escapes decoded; none when an escape is malformed or the bytes are not UTF-8.
std::optional<QString> percentDecoded(QStringView s) {
  // Works on bytes, because one character may be spread over several escapes, such as %C3%A9 for
  // é. Unescaped non-ASCII text passes through as its own UTF-8 bytes.
  const QByteArray utf8 = s.toUtf8();
  QByteArray bytes;
  for (qsizetype i = 0; i < utf8.size(); ++i) {
    if (utf8[i] != '%') {
      bytes += utf8[i];
      continue;
    }
    // Two digits must follow the sign. In "50%" the sign is at index 2 of 3 bytes, so 4 >= 3 and
    // the text is refused.
    if (i + 2 >= utf8.size()) return std::nullopt;
    const int hi = hexValue(utf8[i + 1]);
    const int lo = hexValue(utf8[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // %2F gives 2 * 16 + 15 = 47, the slash.
    bytes += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // Stateless makes a sequence cut off at the end an error, instead of keeping it for a further
  // call.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The conversion runs when the result is assigned to the string, so hasError means something
  // only after this line.
  QString out = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return out;
}

// Parses the whole of `s` as a floating-point number.
std::optional<double> parseDouble(const QString& s) {
  // std::from_chars ignores the locale, so the decimal separator is a point on any system.
  // Trailing characters, as in "12abc", make the whole text fail.
  const std::string ascii = s.toStdString();
  if (ascii.empty()) return std::nullopt;
  double value = 0;
  const char* begin = ascii.data();
  const char* end = begin + ascii.size();
  if (*begin == '+') ++begin;  // strtod-style leading plus
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

bool equalsIgnoringCase(QStringView a, QStringView b) { return text::lowercased(a) == text::lowercased(b); }

// Keeps a missing field apart from one that is present but empty, which a plain value() would not.
std::optional<QString> optionalField(const QHash<QString, QString>& fields, const QString& key) {
  const auto it = fields.constFind(key);
  if (it == fields.constEnd()) return std::nullopt;
  return *it;
}

}  // namespace

// Accepts a text only as an http or https URL with a host. Any white space refuses it at once;
// otherwise the strict reading is tried first and the percent-encoded, tolerant one second.
std::optional<QUrl> KVQRContent::httpURL(QStringView text) {
  for (const char32_t c : text.toUcs4())
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE)) return std::nullopt;
  // A strict URL holds only the characters the URL grammar allows; anything else (non-ASCII
  // text, blanks, brackets outside a host) goes through percent-encoding first.
  static const QByteArray grammar = "-._~:/?#[]@!$&'()*+,;=%";
  const bool strict = std::all_of(text.begin(), text.end(), [](QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
           (u < 0x80 && grammar.contains(static_cast<char>(u)));
  });
  QUrl url;
  if (strict) url = QUrl(text.toString(), QUrl::StrictMode);
  // A default QUrl is invalid, so this branch takes both the texts that were not strict and those
  // the strict parser refused.
  if (!url.isValid()) {
    // The listed separators stay as they are, so the scheme, host and path can still be told
    // apart, while é becomes %C3%A9. Square brackets are not listed and are encoded.
    const QByteArray encoded = QUrl::toPercentEncoding(text.toString(), "!$&'()*+,-./:;=?_~@#");
    // Percent-encoded host names are legal in the grammar; the tolerant reader turns them into
    // their international form where the strict one refuses them.
    url = QUrl(QString::fromLatin1(encoded), QUrl::TolerantMode);
    if (!url.isValid()) return std::nullopt;
  }
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
  if (url.host().isEmpty()) return std::nullopt;
  return url;
}

// Reads "KEY:value;" lists as used by the Wi-Fi, MATMSG and MECARD forms. A backslash makes the
// next character literal: S:my\;net;P:a:b;; gives S = "my;net" and P = "a:b", and the empty piece
// at the end is skipped for lack of a colon.
QHash<QString, QString> KVQRContent::fields(QStringView text) {
  std::vector<QString> pieces;
  QString field;
  bool escaped = false;
  for (QChar c : text) {
    if (escaped) {
      field += c;
      escaped = false;
    } else if (c == u'\\') {
      escaped = true;
    } else if (c == u';') {
      pieces.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  // The last field counts even without a closing semicolon.
  if (!field.isEmpty()) pieces.push_back(field);

  QHash<QString, QString> out;
  for (const QString& piece : pieces) {
    // Only the first colon separates key and value, so values may contain more of them.
    const qsizetype colon = piece.indexOf(u':');
    if (colon < 0) continue;
    const QString key = text::uppercased(piece.first(colon));
    // The first occurrence of a key wins. Keys are compared in upper case, so "s" and "S" are the
    // same key.
    if (out.contains(key)) continue;
    out.insert(key, piece.mid(colon + 1));
  }
  return out;
}

std::optional<KVQRContent> KVQRContent::parseWifi(QStringView text) {
  const auto f = fields(text);
  const QString ssid = f.value(QStringLiteral("S"));
  // A network without a name is declined, and parse then falls back to plain text.
  if (ssid.isEmpty()) return std::nullopt;
  std::optional<QString> password = optionalField(f, QStringLiteral("P"));
  // An empty password and the type "nopass" both end as no password, even when a P field was
  // filled in alongside "nopass".
  if (password && password->isEmpty()) password.reset();
  if (text::lowercased(f.value(QStringLiteral("T"))) == QLatin1String("nopass")) password.reset();
  return content(Wifi{ssid, password});
}

// Reads "address?subject=...&body=...". Unknown keys are ignored, and a repeated subject or body
// replaces the earlier one, unlike in fields().
KVQRContent KVQRContent::parseMailto(QStringView text) {
  const auto pieces = splitOnceDroppingEmpty(text, u'?');
  QString address;
  // If the escapes cannot be decoded, the raw text is used instead of losing the address. The
  // subject and body do the same.
  if (!pieces.empty()) address = percentDecoded(pieces[0]).value_or(pieces[0]);
  std::optional<QString> subject, body;
  if (pieces.size() > 1) {
    for (const QString& item : splitDroppingEmpty(pieces[1], u"&")) {
      const auto kv = splitOnceDroppingEmpty(item, u'=');
      if (kv.size() != 2) continue;
      QString raw = kv[1];
      // Plus signs become spaces before decoding, so an escaped plus survives: "a+b%2Bc" gives "a
      // b+c". In the opposite order both would turn into spaces.
      raw.replace(u'+', u' ');
      const QString value = percentDecoded(raw).value_or(raw);
      if (equalsIgnoringCase(kv[0], u"subject"))
        subject = value;
      else if (equalsIgnoringCase(kv[0], u"body"))
        body = value;
    }
  }
  // Without an address the result is plain text. The prefix was cut off by the caller, so it is
  // put back, in lower case.
  if (address.isEmpty()) return content(Text{QStringLiteral("mailto:") + text.toString()});
  return content(Email{address, subject, body});
}

// Understands two forms: "555?body=Hi%20you" and "555:Hi you". Escapes are decoded in the query
// form, while the text after a colon is taken literally. Without a number the result is none.
std::optional<KVQRContent> KVQRContent::parseSMS(QStringView text) {
  QString number;
  std::optional<QString> body;
  if (const qsizetype q = text.indexOf(u'?'); q >= 0) {
    number = text.first(q).toString();
    for (const QString& item : splitDroppingEmpty(text.mid(q + 1), u"&")) {
      const auto kv = splitOnceDroppingEmpty(item, u'=');
      if (kv.size() != 2) continue;
      if (equalsIgnoringCase(kv[0], u"body")) body = percentDecoded(kv[1]).value_or(kv[1]);
    }
  } else if (const qsizetype c = text.indexOf(u':'); c >= 0) {
    number = text.first(c).toString();
    body = text.mid(c + 1).toString();
  } else {
    number = text.toString();
  }
  number = text::trimmedSpacesAndTabs(number);
  if (number.isEmpty()) return std::nullopt;
  // An empty message is treated as no message.
  if (body && body->isEmpty()) body.reset();
  return content(Sms{number, body});
}

std::optional<KVQRContent> KVQRContent::parseGeo(QStringView text) {
  // Cuts off parameters and queries: "52.5,13.4?z=12" leaves "52.5,13.4". A third number in the
  // head, such as an altitude, is read but not used.
  const auto pieces = splitDroppingEmpty(text, u"?;");
  const QString head = pieces.empty() ? text.toString() : pieces[0];
  std::vector<double> numbers;
  for (const QString& piece : splitDroppingEmpty(head, u",")) {
    if (const auto n = parseDouble(text::trimmedSpacesAndTabs(piece))) numbers.push_back(*n);
  }
  if (numbers.size() < 2) return std::nullopt;
  const double lat = numbers[0], lon = numbers[1];
  // The comparisons are negated so that NaN, which std::from_chars accepts as a number, fails them
  // and is refused with the values out of range.
  if (!(std::abs(lat) <= 90) || !(lon >= -180 && lon <= 180)) return std::nullopt;
  return content(Geo{lat, lon});
}

// Takes the first non-empty FN, N, TEL and EMAIL and ignores other properties. A line without a
// colon is skipped.
KVQRContent KVQRContent::parseVCard(QStringView text) {
  std::optional<QString> formatted, structured, phone, email;
  // The separators are single characters, so lines ending in CR, LF or both are split alike, and
  // the empty pieces between them vanish.
  for (const QString& line : splitDroppingEmpty(text, u"\r\n")) {
    const qsizetype colon = line.indexOf(u':');
    if (colon < 0) continue;
    QString name = line.first(colon);
    // Drops property parameters, so "TEL;TYPE=cell:555" is read as TEL with the value "555".
    if (const qsizetype semi = name.indexOf(u';'); semi >= 0) name.truncate(semi);
    name = text::uppercased(name);
    const QString value = text::trimmedSpacesAndTabs(QStringView(line).mid(colon + 1));
    if (value.isEmpty()) continue;
    if (name == QLatin1String("FN") && !formatted) {
      formatted = value;
    } else if (name == QLatin1String("N") && !structured) {
      // N lists the family name first, so the filled parts are reversed: "Family;Given;;;" becomes
      // "Given Family".
      const auto parts = splitDroppingEmpty(value, u";");
      QStringList reversed;
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) reversed << *it;
      structured = text::trimmedWhitespaceAndNewlines(reversed.join(u' '));
    } else if (name == QLatin1String("TEL") && !phone) {
      phone = value;
    } else if (name == QLatin1String("EMAIL") && !email) {
      email = value;
    }
  }
  // FN is preferred over N as the name, and a phone number over an email address as the detail.
  // Either may be absent.
  return content(Contact{formatted ? formatted : structured, phone ? phone : email});
}

// Turns the comma-separated parts into a display name. ASCII names are reversed and spaced, so
// "Family,Given" gives "Given Family"; others keep their order and are joined without spaces, so
// "山田,太郎" gives "山田太郎".
QString KVQRContent::mecardName(QStringView value) {
  QStringList parts;
  for (const QString& part : splitDroppingEmpty(value, u",")) {
    const QString trimmed = text::trimmedSpacesAndTabs(part);
    if (!trimmed.isEmpty()) parts << trimmed;
  }
  bool ascii = true;
  // One character outside ASCII anywhere in the value is enough to choose the unspaced form.
  for (QChar c : value) ascii = ascii && c.unicode() < 0x80;
  if (!ascii) return parts.join(QString());
  QStringList reversed;
  for (auto it = parts.crbegin(); it != parts.crend(); ++it) reversed << *it;
  return reversed.join(u' ');
}

KVQRContent KVQRContent::parse(QStringView payload) {
  const QString t = text::trimmedWhitespaceAndNewlines(payload);
  // Used for prefix tests alone. Lowercasing can change the length of a text, so offsets found
  // here must not be applied to t.
  const QString l = text::lowercased(t);
  auto starts = [&](const char* prefix) { return l.startsWith(QLatin1String(prefix)); };

  if (starts("http://") || starts("https://")) {
    // A refused URL falls through. No later prefix matches it, so it ends as plain text.
    if (auto url = httpURL(t)) return content(Url{*url});
  } else if (starts("www.")) {
    // The scheme is added for the URL only; if that is refused, the text is kept without it.
    if (auto url = httpURL(QStringLiteral("https://") + t)) return content(Url{*url});
  }
  if (starts("wifi:"))
    if (auto wifi = parseWifi(dropCharacters(t, 5))) return *wifi;
  if (starts("mailto:")) return parseMailto(dropCharacters(t, 7));
  if (starts("matmsg:")) {
    const auto f = fields(dropCharacters(t, 7));
    const QString to = f.value(QStringLiteral("TO"));
    // Without a recipient the message form is not used and the payload stays plain text.
    if (!to.isEmpty())
      return content(Email{to, optionalField(f, QStringLiteral("SUB")), optionalField(f, QStringLiteral("BODY"))});
  }
  if (starts("tel:")) {
    const QString number = text::trimmedSpacesAndTabs(dropCharacters(t, 4));
    if (!number.isEmpty()) return content(Phone{number});
  }
  // The two prefixes differ in length, so the remainder is cut after the first colon, which is the
  // one that ends the prefix.
  if (starts("smsto:") || starts("sms:"))
    if (auto sms = parseSMS(QStringView(t).mid(t.indexOf(u':') + 1))) return *sms;
  if (starts("geo:"))
    if (auto geo = parseGeo(dropCharacters(t, 4))) return *geo;
  if (starts("begin:vcard")) return parseVCard(t);
  // Gives a contact even when name and detail are both missing. The email address is looked up
  // only if there is no TEL field.
  if (starts("mecard:")) {
    const auto f = fields(dropCharacters(t, 7));
    std::optional<QString> name;
    if (auto n = optionalField(f, QStringLiteral("N"))) name = mecardName(*n);
    std::optional<QString> detail = optionalField(f, QStringLiteral("TEL"));
    if (!detail) detail = optionalField(f, QStringLiteral("EMAIL"));
    return content(Contact{name, detail});
  }
  // Reached by unknown prefixes and by payloads whose parser declined. The trimmed text is
  // returned with its original case.
  return content(Text{t});
}

}  // namespace kelvane
