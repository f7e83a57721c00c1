// The application-wide services the workspace model creates and hands on: the account session and
// the message centre. The message centre is the feedback area's KVMessageCenter; the account
// session's own area implements it, and until then the model uses the signed-out form below. The
// updater is the update area's KVUpdaterService, made by the application.
#pragma once

#include <QObject>
#include <QString>

#include "message_center.h"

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

// A session that is signed out and was never revoked.
class KVSignedOutSession final : public KVAccountSession {
  Q_OBJECT
 public:
  using KVAccountSession::KVAccountSession;
  bool isSignedIn() const override { return false; }
  bool sessionRevoked() const override { return false; }
  void clearSessionRevoked() override {}
};

}  // namespace kelvane
