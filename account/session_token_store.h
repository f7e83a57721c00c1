// Where the session token of an e-mail or browser sign-in is kept: one Secret Service item
// (service "ai.kelvane.desktop", account "ai.kelvane.session") in the default collection. Requests
// never carry the token (the session travels as the server's cookie), and nothing here reads it back.
// Linux keyrings have no "this device only" class; the item is as private as the user's keyring.
#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace kelvane {

class SerialQueue;

class SessionTokenStore {
 public:
  virtual ~SessionTokenStore() = default;
  // Replaces the kept token: every item of ours is deleted, then the new one is added. Returns at
  // once; a failure is logged (without the token) and not reported to the caller, and leaves no
  // token behind. There is no fallback to a file.
  virtual void save(const QString& token) = 0;
  // Deletes the kept token.
  virtual void clear() = 0;
};

// The Secret Service store. Its work runs on the queue "ai.kelvane.keychain", so a locked keyring's
// unlock prompt never holds up the window.
class SecretServiceTokenStore : public SessionTokenStore {
 public:
  SecretServiceTokenStore();
  ~SecretServiceTokenStore() override;
  void save(const QString& token) override;
  void clear() override;
  // Waits for the work queued so far.
  void flush();

 private:
  std::unique_ptr<SerialQueue> queue_;
};

// A store in memory, for tests of the callers.
class InMemoryTokenStore : public SessionTokenStore {
 public:
  void save(const QString& token) override { token_ = refuseAdds ? std::nullopt : std::optional<QString>(token); }
  void clear() override { token_.reset(); }
  const std::optional<QString>& token() const { return token_; }
  bool refuseAdds = false;

 private:
  std::optional<QString> token_;
};

}  // namespace kelvane
