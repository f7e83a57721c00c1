// Long animations for the viewer's tests and benchmarks, written here (a tool takes minutes over
// 10,000 frames): frame i paints a square of `block` pixels at blockAt(i), in colour i % 3, and
// leaves the rest of the canvas as it was, so frame i of the file shows every square up to its own.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>

#include <cstdint>

namespace kelvane::test {

inline const QColor kLongAnimationColours[3] = {QColor(230, 20, 20), QColor(20, 200, 40), QColor(30, 40, 230)};

// The top left corner of frame i's square: left to right, then top to bottom, round again.
inline QPoint blockAt(int frame, QSize canvas, int block) {
  const int columns = canvas.width() / block;
  const int rows = canvas.height() / block;
  return QPoint(frame % columns * block, frame / columns % rows * block);
}

inline void putLE16(QByteArray& out, int value) {
  out.append(char(value & 0xFF));
  out.append(char((value >> 8) & 0xFF));
}

// A GIF89a of `frames` frames of 20 ms each, looping.
inline bool writeLongGif(const QString& path, QSize canvas, int frames, int block) {
  QByteArray out("GIF89a");
  putLE16(out, canvas.width());
  putLE16(out, canvas.height());
  out.append(char(0xF1)).append(char(0)).append(char(0));  // a global table of 4 colours
  out.append(QByteArray(3, char(0)));
  for (const QColor& colour : kLongAnimationColours)
    out.append(char(colour.red())).append(char(colour.green())).append(char(colour.blue()));
  out.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
  // The squares' image data, one for each colour: 7-bit LZW codes of 8 bits each, a clear code
  // before the table would need a ninth bit, so every code is one byte.
  QByteArray data[3];
  for (int c = 0; c < 3; ++c) {
    QByteArray codes;
    const int pixels = block * block;
    for (int p = 0; p < pixels; ++p) {
      if (p % 100 == 0) codes.append(char(0x80));  // clear
      codes.append(char(1 + c));
    }
    codes.append(char(0x81));  // end
    data[c].append(char(7));   // the LZW minimum code size
    for (qsizetype at = 0; at < codes.size(); at += 255) {
      const QByteArray part = codes.mid(at, 255);
      data[c].append(char(part.size())).append(part);
    }
    data[c].append(char(0));
  }
  for (int i = 0; i < frames; ++i) {
    out.append("\x21\xF9\x04\x00\x02\x00\x00\x00", 8);  // 2 hundredths, no disposal
    const QPoint at = blockAt(i, canvas, block);
    out.append(char(0x2C));
    putLE16(out, at.x());
    putLE16(out, at.y());
    putLE16(out, block);
    putLE16(out, block);
    out.append(char(0));
    out.append(data[i % 3]);
  }
  out.append(char(0x3B));
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(out) == out.size();
}

inline QByteArray riffChunk(const char* tag, const QByteArray& body) {
  QByteArray out(tag, 4);
  const auto size = std::uint32_t(body.size());
  for (int shift = 0; shift < 32; shift += 8) out.append(char((size >> shift) & 0xFF));
  out.append(body);
  if (body.size() % 2) out.append(char(0));
  return out;
}

inline QByteArray le24(int value) {
  return QByteArray{} + char(value & 0xFF) + char((value >> 8) & 0xFF) + char((value >> 16) & 0xFF);
}

// An animated WebP of `frames` frames of 20 ms each, looping, drawn without blending. `squares`
// holds the three squares as lossless WebP files (cwebp -lossless of block × block pictures); the
// block is even, as frame offsets are.
inline bool writeLongWebP(const QString& path, QSize canvas, int frames, int block, const QByteArray squares[3]) {
  QByteArray bitstreams[3];
  for (int c = 0; c < 3; ++c) {
    const QByteArray& file = squares[c];
    if (file.size() < 20 || file.mid(12, 4) != "VP8L") return false;
    bitstreams[c] = file.mid(12);  // the VP8L chunk as it stands
  }
  QByteArray body("WEBP");
  body += riffChunk("VP8X", QByteArray{} + char(0x12) + QByteArray(3, char(0)) + le24(canvas.width() - 1) +
                                le24(canvas.height() - 1));
  body += riffChunk("ANIM", QByteArray(6, char(0)));
  for (int i = 0; i < frames; ++i) {
    const QPoint at = blockAt(i, canvas, block);
    body += riffChunk("ANMF", le24(at.x() / 2) + le24(at.y() / 2) + le24(block - 1) + le24(block - 1) + le24(20) +
                                  char(0x02) + bitstreams[i % 3]);
  }
  const QByteArray out = riffChunk("RIFF", body);
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(out) == out.size();
}

}  // namespace kelvane::test
