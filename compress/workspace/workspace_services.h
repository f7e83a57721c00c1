// The application-wide services the workspace model creates and hands on: the account session and
// the message centre. Their own areas implement them; until those exist the model uses the forms
// below (signed out, no messages), which do nothing on the network. The updater is the update
// area's KVUpdaterService, made by the application.
#pragma once

#include <QObject>
#include <QString>

namespace kelvane {

class KVAccountSession : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  virtual bool isSignedIn() const = 0;
  // The server ended the session; the user has to sign in again.
  virtual bool sessionRevoked() const = 0;
  // The user has seen the notice of a revoked session.
  virtual void clearSessionRevoked() = 0;

 signals:
  void changed();
};

class KVMessageCenter : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  virtual int unreadCount() const = 0;
  virtual bool isLoading() const = 0;

 signals:
  void changed();
};

// A session that is signed out and was never revoked.
class KVSignedOutSession final : public KVAccountSession {
  Q_OBJECT
 public:
  using KVAccountSession::KVAccountSession;
  bool isSignedIn() const override { return false; }
  bool sessionRevoked() const override { return false; }
  void clearSessionRevoked() override {}
};

// A message centre of this installation with no messages and nothing loading.
class KVEmptyMessageCenter final : public KVMessageCenter {
  Q_OBJECT
 public:
  KVEmptyMessageCenter(QString installId, QObject* parent = nullptr)
      : KVMessageCenter(parent), installId_(std::move(installId)) {}
  const QString& installId() const { return installId_; }
  int unreadCount() const override { return 0; }
  bool isLoading() const override { return false; }

 private:
  QString installId_;
};

}  // namespace kelvane
