// Another program's widgets as assistive technology sees them: the session's accessibility bus
// (AT-SPI, started by the session bus on demand), the program's tree of accessible objects, their
// roles, names, descriptions and places on the screen. A Qt program publishes its tree there when
// QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 is in its environment. Tests find a button of the program this
// way and click it with the real pointer.
#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace kelvane::test {

// One accessible object: the bus name of its program and its path there.
struct AccessibleRef {
  QString service;
  QDBusObjectPath path;
};

inline QDBusArgument& operator<<(QDBusArgument& argument, const AccessibleRef& ref) {
  argument.beginStructure();
  argument << ref.service << ref.path;
  argument.endStructure();
  return argument;
}
inline const QDBusArgument& operator>>(const QDBusArgument& argument, AccessibleRef& ref) {
  argument.beginStructure();
  argument >> ref.service >> ref.path;
  argument.endStructure();
  return argument;
}

}  // namespace kelvane::test

Q_DECLARE_METATYPE(kelvane::test::AccessibleRef)

namespace kelvane::test {

// What a search looks at of each object.
struct AccessibleNode {
  AccessibleRef ref;
  QString role;  // "push button", "frame", …
  QString name;
  QString description;
  QRect extents;  // on the screen
  bool showing = false;
};

class AccessibilityBus {
 public:
  AccessibilityBus() {
    qDBusRegisterMetaType<AccessibleRef>();
    qDBusRegisterMetaType<QList<AccessibleRef>>();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
    bus_ = QDBusConnection::connectToBus(reply.arguments().constFirst().toString(), QStringLiteral("kelvane-a11y"));
  }
  ~AccessibilityBus() { QDBusConnection::disconnectFromBus(QStringLiteral("kelvane-a11y")); }

  bool connected() const { return bus_ && bus_->isConnected(); }

  // The root object of the program with this process id, once it has registered.
  std::optional<AccessibleRef> application(qint64 pid) const {
    for (const AccessibleRef& app :
         children({QStringLiteral("org.a11y.atspi.Registry"), QDBusObjectPath("/org/a11y/atspi/accessible/root")})) {
      const QDBusReply<uint> owner = bus_->interface()->servicePid(app.service);
      if (owner.isValid() && owner.value() == pid) return app;
    }
    return std::nullopt;
  }

  std::vector<AccessibleRef> children(const AccessibleRef& of) const {
    const QDBusMessage reply = call(of, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    const QList<AccessibleRef> list = qdbus_cast<QList<AccessibleRef>>(reply.arguments().constFirst());
    return {list.begin(), list.end()};
  }

  AccessibleNode node(const AccessibleRef& ref) const {
    AccessibleNode n;
    n.ref = ref;
    n.role = first(call(ref, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetRoleName"))).toString();
    n.name = property(ref, QStringLiteral("Name"));
    n.description = property(ref, QStringLiteral("Description"));
    const QDBusMessage extents =
        call(ref, QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GetExtents"), {QVariant::fromValue(0u)});
    if (extents.type() == QDBusMessage::ReplyMessage && !extents.arguments().isEmpty()) {
      const QDBusArgument box = extents.arguments().constFirst().value<QDBusArgument>();
      int x = 0, y = 0, w = 0, h = 0;
      box.beginStructure();
      box >> x >> y >> w >> h;
      box.endStructure();
      n.extents = QRect(x, y, w, h);
    }
    // The state set: two words of flags; "showing" is flag 25.
    const QDBusMessage state = call(ref, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetState"));
    if (state.type() == QDBusMessage::ReplyMessage && !state.arguments().isEmpty()) {
      const QList<uint> words = qdbus_cast<QList<uint>>(state.arguments().constFirst());
      n.showing = !words.isEmpty() && (words.constFirst() & (1u << 25)) != 0;
    }
    return n;
  }

  // The showing objects below `root`, depth first; hidden ones are not entered.
  std::vector<AccessibleNode> showing(const AccessibleRef& root) const {
    std::vector<AccessibleNode> found;
    for (const AccessibleRef& child : children(root)) {
      const AccessibleNode n = node(child);
      if (!n.showing) continue;
      found.push_back(n);
      for (AccessibleNode& below : showing(child)) found.push_back(std::move(below));
    }
    return found;
  }

  // The first showing object of the program with this role and name (or description).
  std::optional<AccessibleNode> find(qint64 pid, const QString& role, const QString& text) const {
    const std::optional<AccessibleRef> app = application(pid);
    if (!app) return std::nullopt;
    for (const AccessibleNode& n : showing(*app))
      if (n.role == role && (n.name == text || n.description == text)) return n;
    return std::nullopt;
  }

 private:
  QDBusMessage call(const AccessibleRef& ref, const QString& interface, const QString& method,
                    const QVariantList& arguments = {}) const {
    QDBusMessage message = QDBusMessage::createMethodCall(ref.service, ref.path.path(), interface, method);
    message.setArguments(arguments);
    return bus_->call(message, QDBus::Block, 5000);
  }
  static QVariant first(const QDBusMessage& reply) {
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() ? reply.arguments().constFirst()
                                                                                      : QVariant();
  }
  QString property(const AccessibleRef& ref, const QString& name) const {
    const QVariant value = first(call(ref, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                      {QStringLiteral("org.a11y.atspi.Accessible"), name}));
    return value.value<QDBusVariant>().variant().toString();
  }

  std::optional<QDBusConnection> bus_;
};

}  // namespace kelvane::test
