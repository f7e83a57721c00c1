// The update feed (see FEED.md): parsing an RSS document and choosing the item to install.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <expected>
#include <optional>

#include "version_comparator.h"

namespace kelvane {

inline constexpr const char* kAppcastNamespace = "https://kelvane.ai/xmlns/update";
inline constexpr qint64 kMaxAppcastBytes = 1 << 20;

struct KVAppcastItem {
  QString version;
  QString shortVersion;
  QString platform;
  QString sha256;          // lower-case hexadecimal
  QByteArray edSignature;  // 64 raw bytes
  QUrl enclosureUrl;
  qint64 length = 0;
};

// The usable items in document order. A document that is no RSS 2.0, holds a DTD or is not
// well-formed is an error; items missing a field, with a malformed field or a version that is not
// one safe path component are left out.
std::expected<QList<KVAppcastItem>, QString> parseAppcast(const QByteArray& document);

// The newest item for `platform` whose version is above `hostVersion`; none when there is none.
std::optional<KVAppcastItem> chooseAppcastItem(const QList<KVAppcastItem>& items, const QString& platform,
                                               const QString& hostVersion, const UpdateVersionComparator& comparator);

// Letters, digits, ".", "_" and "-", not "." or "..": usable as a folder name.
bool isSafeVersionName(const QString& version);

}  // namespace kelvane
