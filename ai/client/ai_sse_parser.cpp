/*
 * Turns a byte stream, cut at arbitrary places, into server-sent event frames and retry hints.
 * feed collects bytes into a line, feedLine sorts a finished line into the fields of the current
 * block, and a blank line makes dispatch emit the block. State carries over between calls, and
 * once a line or block is too large feed takes nothing more.
 */
#include "ai_sse_parser.h"

#include <limits>

namespace kelvane {

namespace {

// A retry value: one or more ASCII digits whose number fits a signed 64-bit integer.
std::optional<qint64> retryValue(const QString& value) {
  if (value.isEmpty()) return std::nullopt;
  qint64 number = 0;
  for (const QChar c : value) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    const int digit = c.unicode() - '0';
    // Tested before multiplying, so the sum cannot overflow: 9223372036854775807 passes, and the
    // same number ending in 8 is refused.
    if (number > (std::numeric_limits<qint64>::max() - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  return number;
}

}  // namespace

void AISSEParser::feed(const char* bytes, qsizetype size, std::vector<AISSEOutput>& outputs) {
  for (qsizetype i = 0; i < size && !overflowed_; ++i) {
    const char byte = bytes[i];
    if (byte == '\n') {
      // A carriage return has already ended the line, so the line feed of a CR LF pair is
      // swallowed, even when it arrives in the next call.
      if (lastWasCR_)
        lastWasCR_ = false;
      else
        feedLine(outputs);
    } else if (byte == '\r') {
      lastWasCR_ = true;
      feedLine(outputs);
    } else {
      lastWasCR_ = false;
      if (lineBuffer_.size() >= kMaxLineBytes) {
        overflowed_ = true;
        return;
      }
      lineBuffer_.append(byte);
    }
  }
}

void AISSEParser::feedLine(std::vector<AISSEOutput>& outputs) {
  const char* line = lineBuffer_.constData();
  qsizetype length = lineBuffer_.size();
  if (!strippedBOM_) {
    strippedBOM_ = true;
    if (length >= 3 && static_cast<unsigned char>(line[0]) == 0xEF && static_cast<unsigned char>(line[1]) == 0xBB &&
        static_cast<unsigned char>(line[2]) == 0xBF) {
      line += 3;
      length -= 3;
    }
  }
  // The text is made before the buffer is emptied; resize(0) keeps its capacity for the next line.
  const bool empty = length == 0;
  const bool comment = !empty && line[0] == ':';
  QString text;
  if (!empty && !comment) text = decoder_.decode(QByteArrayView(line, length));
  lineBuffer_.resize(0);
  if (empty) {
    dispatch(outputs);
    return;
  }
  if (comment) return;

  const qsizetype colon = text.indexOf(QLatin1Char(':'));
  const QString name = colon < 0 ? text : text.left(colon);
  QString value;
  if (colon >= 0) {
    value = text.mid(colon + 1);
    // Only one space goes: "data:  x" gives " x".
    if (value.startsWith(QLatin1Char(' '))) value.remove(0, 1);
  }
  if (name == QLatin1String("event")) {
    eventName_ = value;
  } else if (name == QLatin1String("data")) {
    // The extra 1 stands for the line feed that joins the lines.
    dataBytes_ += value.size() + 1;
    if (dataBytes_ > kMaxBlockBytes) {
      overflowed_ = true;
      return;
    }
    dataLines_.append(value);
    hasData_ = true;
  } else if (name == QLatin1String("id")) {
    if (value.contains(QChar(u'\0'))) return;
    // frameId_ lasts for this block only, while idBuffer_ stays for later ones.
    frameId_ = value;
    idBuffer_ = value;
  } else if (name == QLatin1String("retry")) {
    if (auto milliseconds = retryValue(value)) outputs.emplace_back(AISSERetry{*milliseconds});
  }
}

// A block without data emits no frame, yet its id still becomes lastEventId_. Data lines "a" and
// "b" give "a\nb".
void AISSEParser::dispatch(std::vector<AISSEOutput>& outputs) {
  if (idBuffer_) lastEventId_ = idBuffer_;
  if (hasData_) {
    outputs.emplace_back(std::in_place_type<AISSEFrame>, frameId_,
                         eventName_.isEmpty() ? QStringLiteral("message") : eventName_,
                         dataLines_.join(QLatin1Char('\n')));
  }
  dataLines_.clear();
  dataBytes_ = 0;
  hasData_ = false;
  eventName_.clear();
  frameId_.reset();
}

}  // namespace kelvane
