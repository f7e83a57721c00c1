// A PNG file that says it is `side` by `side` pixels and holds only its first row, for showing that
// a picture too large to decode is refused before its pixels are allocated.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <string>

namespace kelvane::test {

inline std::string oversizedPng(quint32 side = 40000) {
  const auto crc = [](const std::string& bytes) {
    quint32 c = 0xFFFFFFFFu;
    for (const unsigned char b : bytes) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  const auto be = [](quint32 v) {
    return std::string{char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
  };
  const auto chunk = [&](const std::string& type, const std::string& data) {
    return be(static_cast<quint32>(data.size())) + type + data + be(crc(type + data));
  };
  // One row of RGBA pixels with its filter byte, as a zlib stream.
  const QByteArray row = qCompress(QByteArray(static_cast<qsizetype>(1 + side * 4), '\0')).mid(4);
  return std::string("\x89PNG\r\n\x1a\n", 8) +
         chunk("IHDR", be(side) + be(side) + std::string{char(8), char(6), char(0), char(0), char(0)}) +
         chunk("IDAT", row.toStdString()) + chunk("IEND", "");
}

}  // namespace kelvane::test
