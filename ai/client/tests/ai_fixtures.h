// The JSON fixtures beside the tests (fixtures/<name>.json) and the re-encodings they expect
// (fixtures/<name>.out.json): a record decodes to the value a test expects and writes back to
// exactly the expected text.
#pragma once

#include <QFile>
#include <QJsonDocument>
#include <QString>

#include <gtest/gtest.h>

#include "ai_json.h"
#include "locations.h"

namespace kelvane::test {

inline QString fixturePath(const QString& name) {
  return QString::fromUtf8(location("KELVANE_SOURCE_DIR")) + QStringLiteral("/ai/client/tests/fixtures/") + name;
}

inline QByteArray fixtureBytes(const QString& name) {
  QFile file(fixturePath(name));
  if (!file.open(QIODevice::ReadOnly)) ADD_FAILURE() << "no fixture " << name.toStdString();
  return file.readAll();
}

// Decodes fixtures/<name>.json as T, compares it with `expected`, and compares its re-encoding with
// fixtures/<name>.out.json (as compact text, so the fixture's layout does not matter).
template <class T>
void expectFixture(const QString& name, const T& expected) {
  SCOPED_TRACE(name.toStdString());
  const auto decoded = aijson::decode<T>(fixtureBytes(name + QStringLiteral(".json")));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().description().toStdString();
  EXPECT_TRUE(*decoded == expected);
  const auto wanted = aijson::parseDocument(fixtureBytes(name + QStringLiteral(".out.json")));
  ASSERT_TRUE(wanted.has_value());
  EXPECT_EQ(aijson::encode(*decoded).toStdString(), aijson::compactText(*wanted).toStdString());
  // What is written reads back as the same value.
  const auto again = aijson::decode<T>(aijson::encode(*decoded));
  ASSERT_TRUE(again.has_value()) << again.error().description().toStdString();
  EXPECT_TRUE(*again == *decoded);
}

// Decoding fixtures/<name>.json as T fails at `path`.
template <class T>
void expectFixtureFails(const QString& name, const QString& path) {
  SCOPED_TRACE(name.toStdString());
  const auto decoded = aijson::decode<T>(fixtureBytes(name + QStringLiteral(".json")));
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().path.toStdString(), path.toStdString());
}

// Decoding `body` as T fails at `path` (an empty path: the body itself).
template <class T>
void expectFails(const QByteArray& body, const QString& path) {
  SCOPED_TRACE(body.toStdString());
  const auto decoded = aijson::decode<T>(body);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().path.toStdString(), path.toStdString());
}

template <class T>
T decodeOrFail(const QByteArray& body) {
  auto decoded = aijson::decode<T>(body);
  if (!decoded) {
    ADD_FAILURE() << body.toStdString() << ": " << decoded.error().description().toStdString();
    return T{};
  }
  return *decoded;
}

}  // namespace kelvane::test
