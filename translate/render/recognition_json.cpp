/*
 * Reads the probe's JSON in two steps: every line is parsed into a map by id, then the paragraphs
 * pick their lines from that map. A line listed by several paragraphs goes to the first of them,
 * and lines that none lists follow at the end in file order. A bad line or token ends the whole
 * read with an error that carries the line's index, whereas an unknown id in a paragraph is passed
 * over.
 */
#include "recognition_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <map>
#include <set>

namespace kelvane::render {

namespace {

std::optional<QRectF> rectFrom(const QJsonValue& value) {
  const QJsonArray a = value.toArray();
  // toArray() gives an empty array for a missing or non-array value, so this test refuses those
  // too.
  if (a.size() != 4) return std::nullopt;
  for (const QJsonValue& v : a)
    if (!v.isDouble()) return std::nullopt;
  if (a[2].toDouble() < 0 || a[3].toDouble() < 0) return std::nullopt;
  return QRectF(a[0].toDouble(), a[1].toDouble(), a[2].toDouble(), a[3].toDouble());
}

QPointF pointFrom(const QJsonValue& value) {
  const QJsonArray a = value.toArray();
  return a.size() == 2 ? QPointF(a[0].toDouble(), a[1].toDouble()) : QPointF();
}

// The probe's line: id, text, rect, angle, corners (top-left, top-right, bottom-right,
// bottom-left) and tokens with their rects and ranges.
std::expected<KVOCRLine, QString> lineFrom(const QJsonObject& object, const QString& where) {
  KVOCRLine line;
  line.id = QUuid::fromString(object.value(QStringLiteral("id")).toString());
  line.text = object.value(QStringLiteral("text")).toString();
  const auto rect = rectFrom(object.value(QStringLiteral("rect")));
  // fromString() gives a null id for unreadable text, so isNull() covers a missing and a malformed
  // id alike.
  if (line.id.isNull() || line.text.isEmpty() || !rect)
    return std::unexpected(where + QStringLiteral(": needs an id, a text and a rect [x, y, width, height]"));
  line.pixelRect = *rect;
  line.angle = object.value(QStringLiteral("angle")).toDouble();
  const QJsonArray corners = object.value(QStringLiteral("corners")).toArray();
  // The probe lists corners clockwise, while the line stores them row by row (top-left, top-right,
  // bottom-left, bottom-right), as the fallback from the rect shows. Hence index 3 comes before
  // index 2.
  if (corners.size() == 4)
    line.corners = {pointFrom(corners[0]), pointFrom(corners[1]), pointFrom(corners[3]), pointFrom(corners[2])};
  else
    line.corners = {rect->topLeft(), rect->topRight(), rect->bottomLeft(), rect->bottomRight()};
  for (const QJsonValue& t : object.value(QStringLiteral("tokens")).toArray()) {
    const QJsonObject token = t.toObject();
    const auto tokenRect = rectFrom(token.value(QStringLiteral("rect")));
    if (!tokenRect) return std::unexpected(where + QStringLiteral(": a token without a rect"));
    const QJsonArray range = token.value(QStringLiteral("range")).toArray();
    // The range is optional: without exactly two entries both numbers become 0.
    line.tokens.push_back(
        {token.value(QStringLiteral("text")).toString(),
         *tokenRect,
         {range.size() == 2 ? range[0].toInteger() : 0, range.size() == 2 ? range[1].toInteger() : 0}});
  }
  return line;
}

}  // namespace

std::expected<std::vector<KVOCRParagraph>, QString> paragraphsFromProbeJson(const QByteArray& json) {
  QJsonParseError error;
  const QJsonObject root = QJsonDocument::fromJson(json, &error).object();
  // A failed parse leaves `root` empty, so the error has to be tested before an absent list of
  // lines is taken for an empty recognition.
  if (error.error != QJsonParseError::NoError) return std::unexpected(error.errorString());
  std::map<QUuid, KVOCRLine> lines;
  std::vector<QUuid> order;
  const QJsonArray list = root.value(QStringLiteral("lines")).toArray();
  for (qsizetype i = 0; i < list.size(); ++i) {
    auto line = lineFrom(list[i].toObject(), QStringLiteral("lines[%1]").arg(i));
    if (!line) return std::unexpected(line.error());
    order.push_back(line->id);
    lines.emplace(line->id, std::move(*line));
  }
  std::vector<KVOCRParagraph> paragraphs;
  std::set<QUuid> placed;
  for (const QJsonValue& p : root.value(QStringLiteral("paragraphs")).toArray()) {
    KVOCRParagraph paragraph{QUuid::createUuid(), {}, {}, {}};
    // The lookup must succeed before the id is marked as placed; insert() then reports false when
    // this or an earlier paragraph already took the line.
    for (const QJsonValue& id : p.toObject().value(QStringLiteral("lines")).toArray())
      if (const auto found = lines.find(QUuid::fromString(id.toString()));
          found != lines.end() && placed.insert(found->first).second)
        paragraph.lines.push_back(found->second);
    // Dropped when all its ids were unknown or already taken, so no paragraph without lines is
    // returned.
    if (!paragraph.lines.empty()) paragraphs.push_back(std::move(paragraph));
  }
  for (const QUuid& id : order)
    if (!placed.contains(id)) paragraphs.push_back({QUuid::createUuid(), {}, {lines.at(id)}, lines.at(id).pixelRect});
  return paragraphs;
}

}  // namespace kelvane::render
