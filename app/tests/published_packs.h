// Language packs published on the fake pack storage, for the desktop tests of screenshot
// translation: the directions given (folders of the local engine's fixtures by name, zh-Hans to
// English by default, or model folders by path) signed with a key made for the test and served under /langpacks/v1/ of
// a fake API server. A program trusts that key through KELVANE_LANGPACK_PUBLIC_KEY (read when KELVANE_TEST_HOST is set)
// and looks there through its pack base preference.
#pragma once

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include "fake_api_qt.h"
#include "fake_langpack_storage.h"
#include "locations.h"

namespace kelvane::test {

// The preference that names where the pack manager finds the pointer file and catalogs.
inline const QString kLangPackBaseKey = QStringLiteral("ai.kelvane.translate.langpackBaseURL.v1");

class PublishedPacks {
 public:
  explicit PublishedPacks(const QStringList& directions = {QStringLiteral("zh-Hans-en")}) {
    const QString key = dir_.filePath(QStringLiteral("key.pem"));
    const QString served = dir_.filePath(QStringLiteral("served"));
    storage_ = std::make_unique<FakeLangPackStorage>(server_, served.toStdString());
    const QString fixture = QString::fromUtf8(location("KELVANE_LANGPACK_FIXTURE"));
    const QString fixtures = QString::fromUtf8(location("KELVANE_PACK_FIXTURES"));
    const QString fileBase = QString::fromStdString(storage_->baseUrl()) + QStringLiteral("packs/");
    QStringList arguments{QStringLiteral("--key"),       key,
                          QStringLiteral("--out"),       served,
                          QStringLiteral("--serial"),    QStringLiteral("1"),
                          QStringLiteral("--file-base"), fileBase};
    for (const QString& direction : directions)
      arguments << (direction.contains(QLatin1Char('/')) ? direction : fixtures + QLatin1Char('/') + direction);
    made_ = QProcess::execute(QStringLiteral("openssl"),
                              QStringLiteral("ecparam -name prime256v1 -genkey -noout -out").split(QLatin1Char(' '))
                                  << key) == 0 &&
            QProcess::execute(fixture, arguments) == 0;
    if (!made_) return;
    QFile publicKey(served + QStringLiteral("/public-key.b64"));
    made_ = publicKey.open(QIODevice::ReadOnly);
    publicKey_ = QString::fromLatin1(publicKey.readAll().trimmed());
  }
  bool made() const { return made_; }
  // The key the catalog is signed with, base64 DER, as KELVANE_LANGPACK_PUBLIC_KEY takes it.
  const QString& publicKey() const { return publicKey_; }
  // What the pack base preference is set to.
  QString baseUrl() const { return QString::fromStdString(server_.baseUrl()); }
  FakeApiServer& server() { return server_; }
  // Serves the files; a fault set for "packs/<direction>/<file>.gz" slows or breaks that download.
  FakeLangPackStorage& storage() { return *storage_; }

 private:
  QTemporaryDir dir_;
  FakeApiServer server_;
  std::unique_ptr<FakeLangPackStorage> storage_;
  QString publicKey_;
  bool made_ = false;
};

}  // namespace kelvane::test
