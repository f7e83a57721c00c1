#include "notification_hub.h"

namespace kelvane {

NotificationHub& NotificationHub::shared() {
  static NotificationHub hub;
  return hub;
}

void NotificationHub::post(const QString& name, const QVariant& payload) { emit posted(name, payload); }

QMetaObject::Connection NotificationHub::observe(const QString& name, QObject* context,
                                                 std::function<void(const QVariant&)> observer) {
  return connect(this, &NotificationHub::posted, context,
                 [name, observer = std::move(observer)](const QString& posted, const QVariant& payload) {
                   if (posted == name) observer(payload);
                 });
}

}  // namespace kelvane
