// The event stream parser: one corpus of every line end, the byte-order mark, comments, retry
// hints, ids with and without data and bad UTF-8 gives the same outputs however the bytes are cut
// into chunks; a table of small streams for the field rules; the stream's last id; and the limits
// that stop an endless line or block; and eventsource-parser (npm) reading the corpus alike.
#include "ai_sse_parser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

#include "ai_fixtures.h"

namespace kelvane {
namespace {

using Outputs = std::vector<AISSEOutput>;

AISSEOutput frame(std::optional<QString> id, const char* event, const QString& data) {
  return AISSEFrame{std::move(id), QString::fromUtf8(event), data};
}
AISSEOutput retry(qint64 milliseconds) { return AISSERetry{milliseconds}; }

Outputs parseWhole(const std::string& bytes) {
  AISSEParser parser;
  Outputs outputs;
  parser.feed(bytes.data(), static_cast<qsizetype>(bytes.size()), outputs);
  return outputs;
}

std::string describe(const Outputs& outputs) {
  std::string text;
  for (const auto& output : outputs) {
    if (const auto* f = std::get_if<AISSEFrame>(&output))
      text += "frame(" + (f->id ? "'" + f->id->toStdString() + "'" : std::string("-")) + ", " + f->event.toStdString() +
              ", '" + f->data.toStdString() + "') ";
    else
      text += "retry(" + std::to_string(std::get<AISSERetry>(output).milliseconds) + ") ";
  }
  return text;
}

// BOM first; LF, CR and CRLF ends; comments; a retry; an id carried into no later frame; an id in
// a block without data; an empty id; bad UTF-8; a block cut off by the end of the stream.
const std::string kCorpus =
    "\xEF\xBB\xBF"
    "data: first\n"
    "\n"
    ": a comment\r"
    ":\r\n"
    "event: turn.accepted\r\n"
    "id: 7\r\n"
    "data: {\"a\":1}\r\n"
    "data:  two spaces\r\n"
    "\r\n"
    "data\n"
    "\n"
    "retry: 3000\n"
    "id: 8\n"
    "\n"
    "event: text.delta\r"
    "id\r"
    "data: bad \xFF\xFE byte\r"
    "\r"
    "\xEF\xBB\xBF"
    "data: after a mark\n"
    "\n"
    "data: cut off\n";

const Outputs kCorpusOutputs = {
    frame(std::nullopt, "message", QStringLiteral("first")),
    frame(QStringLiteral("7"), "turn.accepted", QStringLiteral("{\"a\":1}\n two spaces")),
    frame(std::nullopt, "message", QString()),
    retry(3000),
    frame(QString(), "text.delta", QStringLiteral("bad \uFFFD\uFFFD byte")),
};

TEST(AISSEParser, TheCorpusGivesTheSameOutputsAtEverySplit) {
  ASSERT_EQ(parseWhole(kCorpus), kCorpusOutputs) << describe(parseWhole(kCorpus));
  for (std::size_t cut = 0; cut <= kCorpus.size(); ++cut) {
    AISSEParser parser;
    Outputs outputs;
    parser.feed(kCorpus.data(), static_cast<qsizetype>(cut), outputs);
    parser.feed(kCorpus.data() + cut, static_cast<qsizetype>(kCorpus.size() - cut), outputs);
    ASSERT_EQ(outputs, kCorpusOutputs) << "cut at " << cut << ": " << describe(outputs);
  }
  AISSEParser parser;
  Outputs outputs;
  for (char byte : kCorpus) parser.feed(&byte, 1, outputs);
  EXPECT_EQ(outputs, kCorpusOutputs) << "byte by byte: " << describe(outputs);
  // The last id of the stream is the empty one, although the frame after it carried none.
  EXPECT_EQ(parser.lastEventId(), std::optional<QString>(QString()));
}

// The folder of eventsource-parser at the version scripts/node-witnesses pins and fetches.
QString witnessPackage() {
  QString root = qEnvironmentVariable("KELVANE_NODE_WITNESSES");
  if (root.isEmpty()) root = QDir::homePath() + QStringLiteral("/.cache/Kelvane/NodeWitnesses");
  return root + QStringLiteral("/eventsource-parser-3.1.1");
}

// Our outputs in the witness's form: {"id", "event", "data"} per frame (a frame without id has a
// null one), {"retry"} per hint.
QList<QJsonObject> asJson(const Outputs& outputs) {
  QList<QJsonObject> lines;
  for (const auto& output : outputs) {
    if (const auto* f = std::get_if<AISSEFrame>(&output))
      lines.append(QJsonObject{{QStringLiteral("id"), f->id ? QJsonValue(*f->id) : QJsonValue()},
                               {QStringLiteral("event"), f->event},
                               {QStringLiteral("data"), f->data}});
    else
      lines.append(QJsonObject{{QStringLiteral("retry"), std::get<AISSERetry>(output).milliseconds}});
  }
  return lines;
}

// eventsource-parser reads the corpus, decoded as an event source decodes a stream. Where our
// parser departs from the standard, this package does as we do or the corpus cannot tell, except
// for what is normalised here:
//   - ids per block: the package also gives an event the id of its own block only, and reports no
//     id of a block without data;
//   - byte-order mark: the decoder drops the leading one, as our first line does; the later one
//     stays in its line for both, which makes its field unknown;
//   - retry: the package reports every run of digits; one beyond a signed 64-bit integer, which we
//     do not report, is dropped from its lines;
//   - the block cut off by the end of the stream is left in the package's parser, as in ours.
// The package leaves an event without name unnamed; it is "message", as the standard names it.
TEST(AISSEParser, EventsourceParserReadsTheCorpusAlike) {
  const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
  ASSERT_FALSE(node.isEmpty()) << "node is missing (scripts/setup installs it)";
  const QString package = witnessPackage();
  ASSERT_TRUE(QFileInfo::exists(package + QStringLiteral("/dist/index.cjs")))
      << package.toStdString() << " is missing (scripts/setup fetches it through scripts/node-witnesses)";
  QTemporaryDir dir;
  const QString corpus = dir.filePath(QStringLiteral("corpus"));
  QFile file(corpus);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(kCorpus.data(), static_cast<qint64>(kCorpus.size()));
  file.close();

  QProcess witness;
  witness.start(node, {test::fixturePath(QStringLiteral("../sse_witness.js")), package, corpus});
  ASSERT_TRUE(witness.waitForFinished(120000));
  ASSERT_EQ(witness.exitCode(), 0) << witness.readAllStandardError().toStdString();
  QList<QJsonObject> theirs;
  for (const QByteArray& line : witness.readAllStandardOutput().split('\n')) {
    if (line.isEmpty()) continue;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    ASSERT_TRUE(document.isObject()) << error.errorString().toStdString() << ": " << line.toStdString();
    theirs.append(document.object());
  }
  ASSERT_FALSE(theirs.isEmpty());
  EXPECT_EQ(theirs.takeFirst(), (QJsonObject{{QStringLiteral("version"), QStringLiteral("3.1.1")}}));
  QList<QJsonObject> normalised;
  for (QJsonObject line : theirs) {
    if (line.contains(QStringLiteral("retry")) &&
        line.value(QStringLiteral("retry")).toDouble() >= 9223372036854775808.0)
      continue;
    if (line.contains(QStringLiteral("event")) && line.value(QStringLiteral("event")).isNull())
      line.insert(QStringLiteral("event"), QStringLiteral("message"));
    normalised.append(line);
  }
  const QList<QJsonObject> ours = asJson(parseWhole(kCorpus));
  const auto text = [](const QList<QJsonObject>& lines) {
    std::string joined;
    for (const QJsonObject& line : lines)
      joined += QJsonDocument(line).toJson(QJsonDocument::Compact).toStdString() + "\n";
    return joined;
  };
  EXPECT_TRUE(normalised == ours) << "eventsource-parser:\n" << text(normalised) << "ours:\n" << text(ours);
}

TEST(AISSEParser, FieldRules) {
  struct Case {
    const char* what;
    std::string bytes;
    Outputs expected;
  };
  const Case cases[] = {
      {"data lines joined", "data: a\ndata: b\n\n", {frame(std::nullopt, "message", QStringLiteral("a\nb"))}},
      {"named, empty data", "event: x\ndata\n\n", {frame(std::nullopt, "x", QString())}},
      {"a name without data is no frame", "event: x\n\n", {}},
      {"empty event name is message", "event:\ndata: d\n\n", {frame(std::nullopt, "message", QStringLiteral("d"))}},
      {"CR then CR LF: two lines", "data: d\r\r\n", {frame(std::nullopt, "message", QStringLiteral("d"))}},
      {"a mark on a later line makes the field unknown",
       "\n\xEF\xBB\xBF"
       "data: d\n\n",
       {}},
      {"one space removed, the second kept", "data:  d\n\n", {frame(std::nullopt, "message", QStringLiteral(" d"))}},
      {"no space after the colon", "data:d\n\n", {frame(std::nullopt, "message", QStringLiteral("d"))}},
      {"field names are case-sensitive", "Data: d\nDATA: e\n\n", {}},
      {"an id with NUL is ignored",
       std::string("id: 1\0 2\ndata: d\n\n", 18),
       {frame(std::nullopt, "message", QStringLiteral("d"))}},
      {"the last id of the block wins",
       "id: 1\nid: 2\ndata: d\n\n",
       {frame(QStringLiteral("2"), "message", QStringLiteral("d"))}},
      {"ids stay in their block",
       "id: 7\ndata: a\n\ndata: b\n\n",
       {frame(QStringLiteral("7"), "message", QStringLiteral("a")),
        frame(std::nullopt, "message", QStringLiteral("b"))}},
      {"the last event name wins", "event: a\nevent: b\ndata\n\n", {frame(std::nullopt, "b", QString())}},
      {"retry with digits", "retry: 3000\n", {retry(3000)}},
      {"retry at the 64-bit limit", "retry: 9223372036854775807\n", {retry(9223372036854775807)}},
      {"retry beyond the limit", "retry: 9223372036854775808\n", {}},
      {"retry empty", "retry:\n", {}},
      {"retry with a letter", "retry: 30s\n", {}},
      {"retry negative", "retry: -1\n", {}},
      {"retry with a full-width digit", "retry: 3\xEF\xBC\x90\n", {}},
      {"unknown fields", "foo: bar\ndata: d\n\n", {frame(std::nullopt, "message", QStringLiteral("d"))}},
      {"no dispatch without the empty line", "data: d\n", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parseWhole(c.bytes), c.expected) << c.what << ": " << describe(parseWhole(c.bytes));
}

TEST(AISSEParser, ABlockWithoutDataStillMovesTheLastEventId) {
  AISSEParser parser;
  Outputs outputs;
  parser.feed(QByteArray("id: 7\ndata: a\n\ndata: b\n\n"), outputs);
  EXPECT_EQ(parser.lastEventId(), std::optional<QString>(QStringLiteral("7")));
  parser.feed(QByteArray("id: 9\n\n"), outputs);
  EXPECT_EQ(outputs.size(), 2u);
  EXPECT_EQ(parser.lastEventId(), std::optional<QString>(QStringLiteral("9")));
}

TEST(AISSEParser, AnEndlessLineOrBlockStopsTheParser) {
  {
    AISSEParser parser;
    Outputs outputs;
    parser.feed(QByteArray("data: a\n\ndata: "), outputs);
    const QByteArray piece(64 * 1024, 'x');
    for (int i = 0; i < 17 && !parser.overflowed(); ++i) parser.feed(piece, outputs);
    EXPECT_TRUE(parser.overflowed());
    parser.feed(QByteArray("\n\ndata: b\n\n"), outputs);
    EXPECT_EQ(outputs, Outputs{frame(std::nullopt, "message", QStringLiteral("a"))});
  }
  {
    // Many short data lines in one block.
    AISSEParser parser;
    Outputs outputs;
    QByteArray lines;
    for (int i = 0; i < 1100; ++i) lines += "data: " + QByteArray(1020, 'y') + '\n';
    parser.feed(lines, outputs);
    parser.feed(QByteArray("\n"), outputs);
    EXPECT_TRUE(parser.overflowed());
    EXPECT_TRUE(outputs.empty());
  }
  {
    // Just below the limits: a line of 1 MiB is read.
    AISSEParser parser;
    Outputs outputs;
    parser.feed(QByteArray("data:") + QByteArray(AISSEParser::kMaxLineBytes - 5, 'z') + "\n\n", outputs);
    EXPECT_FALSE(parser.overflowed());
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(std::get<AISSEFrame>(outputs[0]).data.size(), AISSEParser::kMaxLineBytes - 5);
  }
}

}  // namespace
}  // namespace kelvane
