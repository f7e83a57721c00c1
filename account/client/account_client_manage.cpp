// The management endpoints: nickname and avatar, phone and e-mail changes with their codes, the
// device list, a device's sign-out and the account's deletion.
#include "account_wire.h"

namespace kelvane::account_wire {

namespace {

using Kind = KVAccountError::Kind;

const QString kPost = QString::fromUtf8("POST");
const OwnStatuses kSignedIn{{{401, Kind::unauthorized}}, false};
const OwnStatuses kCodeChange{{{401, Kind::codeWrongOrExpired}, {409, Kind::identifierTaken}}, true};

// A change answered 200 ends with the profile as it stands now; the change's body is not read, and
// the fetch's error is the operation's, although the server has made the change.
KVAccountTask<KVAccountEntitlement> change(WirePtr wire, QString method, QString path, QJsonObject body,
                                           OwnStatuses own) {
  const auto reply = co_await accepted(wire, std::move(method), std::move(path), compact(body), std::move(own));
  if (!reply) co_return std::unexpected(reply.error());
  co_return co_await fetchEntitlement(wire);
}

// A request without a body whose 200 completes it.
KVAccountTask<void> command(WirePtr wire, QString path) {
  const auto reply = co_await accepted(wire, kPost, std::move(path), std::nullopt, kSignedIn);
  if (!reply) co_return std::unexpected(reply.error());
  co_return {};
}

// "items" in the server's order, "limit" or 3; "created_at" is read for its type only.
std::optional<KVDeviceListResult> deviceList(const QByteArray& body) {
  std::optional<Members> members = objectOf(body);
  if (!members) return std::nullopt;
  KVDeviceListResult result;
  for (const QJsonValue& item : members->array("items")) {
    if (!item.isObject()) return std::nullopt;
    Members device(item.toObject());
    KVDeviceInfo info{device.integer("id"), device.optionalString("device_name"), device.optionalString("platform"),
                      device.optionalInteger("last_active"), device.optionalBoolean("current").value_or(false)};
    device.optionalInteger("created_at");
    if (!device.ok()) return std::nullopt;
    result.devices.push_back(std::move(info));
  }
  result.maxDevices = members->optionalInteger("limit").value_or(3);
  if (!members->ok()) return std::nullopt;
  return result;
}

}  // namespace

void addManagementOperations(KVAccountClient& client, const WirePtr& wire) {
  client.updateNickname = [wire](QString nickname) {
    return change(wire, QString::fromUtf8("PATCH"), QString::fromUtf8("/account/profile"),
                  {{QString::fromUtf8("nickname"), nickname}}, kSignedIn);
  };
  client.setAvatar = [wire](qint64 index) {
    return change(wire, kPost, QString::fromUtf8("/account/avatar"), {{QString::fromUtf8("index"), index}}, kSignedIn);
  };
  client.sendChangePhoneSms = [wire](QString phone) {
    return codeRequest(
        wire, QString::fromUtf8("/auth/sms/send"),
        {{QString::fromUtf8("phone"), phone}, {QString::fromUtf8("purpose"), QString::fromUtf8("change_phone")}});
  };
  client.changePhone = [wire](QString phone, QString code) {
    return change(wire, kPost, QString::fromUtf8("/auth/phone/change"),
                  {{QString::fromUtf8("phone"), phone}, {QString::fromUtf8("code"), code}}, kCodeChange);
  };
  // The e-mail code of a change has the phone change's purpose: there is no purpose of its own.
  client.sendChangeEmailCode = [wire](QString email) {
    return codeRequest(
        wire, QString::fromUtf8("/auth/email/code"),
        {{QString::fromUtf8("email"), email}, {QString::fromUtf8("purpose"), QString::fromUtf8("change_phone")}});
  };
  client.changeEmail = [wire](QString email, QString code) {
    return change(wire, kPost, QString::fromUtf8("/auth/email/change"),
                  {{QString::fromUtf8("email"), email}, {QString::fromUtf8("code"), code}}, kCodeChange);
  };
  client.deleteAccount = [wire] { return command(wire, QString::fromUtf8("/account/delete")); };
  client.consoleDevices = [wire] {
    return exchange(wire, QString::fromUtf8("GET"), QString::fromUtf8("/console/devices"), {}, deviceList, kSignedIn);
  };
  // The id in decimal, with its sign; nothing to escape.
  client.revokeDevice = [wire](qint64 id) {
    return command(wire, QString::fromUtf8("/console/devices/%1/revoke").arg(id));
  };
}

}  // namespace kelvane::account_wire
