// The bytes of a server-sent event stream (text/event-stream) as frames. Lines end at LF, CR or
// CRLF, also when a chunk boundary splits the pair or a UTF-8 sequence; every block that carried
// data becomes one frame, every valid `retry` field a reconnection hint. Where this parser differs
// from the standard's event source:
//   - a frame carries only the id given inside its own block (the stream's last id is kept in
//     lastEventId() but is never copied into a later frame);
//   - an id in a block without data updates lastEventId() and reaches no frame;
//   - `retry` is reported as an output, and only when its digits fit a signed 64-bit integer;
//   - the bytes EF BB BF are removed from the start of the first line only.
// A block left unfinished when the stream ends is dropped with the parser. A line longer than
// kMaxLineBytes, or a block whose data grows beyond kMaxBlockBytes, stops the parser for good
// (overflowed()): the stream's reader ends that connection, so an endless line cannot take all
// the memory. One parser per connection, owned by its one reader.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <optional>
#include <variant>
#include <vector>

namespace kelvane {

struct AISSEFrame {
  std::optional<QString> id;
  QString event = QStringLiteral("message");
  QString data;
  bool operator==(const AISSEFrame&) const = default;
};

// A reconnection time the server asked for, in milliseconds.
struct AISSERetry {
  qint64 milliseconds = 0;
  bool operator==(const AISSERetry&) const = default;
};

using AISSEOutput = std::variant<AISSEFrame, AISSERetry>;

class AISSEParser {
 public:
  static constexpr qsizetype kMaxLineBytes = qsizetype{1} << 20;
  static constexpr qsizetype kMaxBlockBytes = qsizetype{1} << 20;

  // Processes the bytes in order, appending every output they complete. Nothing more is read
  // once the parser has overflowed.
  void feed(const char* bytes, qsizetype size, std::vector<AISSEOutput>& outputs);
  void feed(const QByteArray& chunk, std::vector<AISSEOutput>& outputs) {
    feed(chunk.constData(), chunk.size(), outputs);
  }

  bool overflowed() const { return overflowed_; }
  // The stream's last event id at the last dispatch (the standard's last event ID).
  const std::optional<QString>& lastEventId() const { return lastEventId_; }

 private:
  void feedLine(std::vector<AISSEOutput>& outputs);
  void dispatch(std::vector<AISSEOutput>& outputs);

  // Line by line, bad bytes as U+FFFD; a mark at the start of a later line stays in it as U+FEFF.
  QStringDecoder decoder_{QStringDecoder::Utf8,
                          QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom};
  QByteArray lineBuffer_;
  bool lastWasCR_ = false;
  bool strippedBOM_ = false;
  QStringList dataLines_;
  qsizetype dataBytes_ = 0;
  bool hasData_ = false;
  QString eventName_;
  std::optional<QString> frameId_;
  std::optional<QString> idBuffer_;
  std::optional<QString> lastEventId_;
  bool overflowed_ = false;
};

}  // namespace kelvane
