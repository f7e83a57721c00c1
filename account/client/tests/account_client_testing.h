// What the account client's tests share: a live client over a base address, and the fake account
// service's fixture (one user with a phone, an e-mail address and two devices elsewhere, a second
// user whose phone is taken, a phone that asks for a captcha).
#pragma once

#include <QUrl>

#include "account_client.h"

namespace kelvane::test {

inline KVAccountClient clientAt(const QUrl& base, KVAccountIdentity identity) {
  auto baseURL = [base] { return base; };
  return KVAccountClient::live(
      [baseURL](QString method, QString path, std::optional<QByteArray> body) {
        return accountSend(std::move(method), std::move(path), std::move(body), {}, baseURL);
      },
      [baseURL](QString method, QString path, std::optional<QByteArray> body, KVHeaderList headers) {
        return accountSend(std::move(method), std::move(path), std::move(body), std::move(headers), baseURL);
      },
      std::move(identity));
}

inline constexpr const char* kAccountFixture = R"({
  "users": [
    {"id": 1, "account_id": 101, "phone": "13800000000", "email": "ann@example.com", "nickname": "Ann",
     "devices": [{"id": 11, "device_name": "Ann's MacBook", "platform": "macos-arm64", "last_active": 1765000000},
                 {"id": 12, "device_name": "DESKTOP-7Q2", "platform": "windows-x64", "last_active": 1765500000}]},
    {"id": 2, "phone": "13900000000", "email": "bo@example.com"}
  ],
  "flagged_phones": ["13700000000"]
})";

}  // namespace kelvane::test
