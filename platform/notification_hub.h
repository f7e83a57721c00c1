// Process-wide notifications, named ai.kelvane.<event>. Anyone may post from any thread; an
// observer's function runs on the thread of its context object (queued when the post came from
// another thread) and stops when the context is destroyed.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

namespace kelvane {

// The notifications the program posts.
inline constexpr const char* kTranslateCapabilityDidChange = "ai.kelvane.translate.capabilityDidChange";
inline constexpr const char* kSessionRevoked = "ai.kelvane.sessionRevoked";
inline constexpr const char* kUnreadCountFetched = "ai.kelvane.unreadCountFetched";
// A setter of Preferences wrote; the payload is the settings file's path.
inline constexpr const char* kPreferencesDidChange = "ai.kelvane.preferencesDidChange";

class NotificationHub : public QObject {
  Q_OBJECT
 public:
  static NotificationHub& shared();

  void post(const QString& name, const QVariant& payload = {});
  QMetaObject::Connection observe(const QString& name, QObject* context, std::function<void(const QVariant&)> observer);

 signals:
  void posted(const QString& name, const QVariant& payload);
};

}  // namespace kelvane
