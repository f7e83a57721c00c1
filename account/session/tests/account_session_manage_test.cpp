// The session's operations on a signed-in account over a scripted client in virtual time.

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "fake_api_qt.h"
#include "file_environment.h"
#include "session_testing.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using test::failure;
using test::profileOf;
using test::SessionRig;
using test::text;
using Kind = KVAccountError::Kind;

// Provides the QCoreApplication for the whole run; time in these cases comes from the rig's
// virtual clock.
const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

TEST(AccountSessionManage, NicknameAndAvatarChangesReportTheirOutcome) {
  SessionRig rig(profileOf("138****0000", "Ann"));
  // A refusal with a text from the server is shown in the server's words. An error without one,
  // such as the decode failure below, falls back to the app's own message.
  rig.fake.updateNickname.answer = std::unexpected(KVAccountError::server(400, QStringLiteral("昵称含有敏感词")));
  EXPECT_FALSE(test::finish(rig.session->updateNickname(QStringLiteral("bad"))));
  EXPECT_EQ(rig.session->accountMessage(), (KVSessionMessage{QStringLiteral("昵称含有敏感词"), false}));
  rig.fake.updateNickname.answer = std::unexpected(KVAccountError::of(Kind::decode));
  EXPECT_FALSE(test::finish(rig.session->updateNickname(QStringLiteral("x"))));
  EXPECT_EQ(rig.session->accountMessage(), failure("desktop.account.nicknameRejected"));

  rig.fake.updateNickname.answer = profileOf("138****0000", "Annie");
  // The delay holds the request open in virtual time, so the calls below meet a session that is
  // busy.
  rig.fake.updateNickname.delay = 100ms;
  auto changing = rig.session->updateNickname(QStringLiteral("Annie"));
  EXPECT_TRUE(rig.session->accountBusy());
  // While one account operation runs, the others are refused at once: the first two return false,
  // and deletion returns a generic error text because it reports failure through its result.
  EXPECT_FALSE(test::finish(rig.session->updateNickname(QStringLiteral("other"))));
  EXPECT_FALSE(test::finish(rig.session->setAvatar(3)));
  EXPECT_EQ(test::finish(rig.session->deleteAccount()), text("desktop.session.genericError"));
  // Two failed changes and the one still running make three. The refused call is not among them,
  // so it never reached the client.
  EXPECT_EQ(rig.fake.updateNickname.calls, 3);
  EXPECT_EQ(rig.fake.setAvatar.calls + rig.fake.deleteAccount.calls, 0);
  rig.fake.clock.advance(100ms);
  EXPECT_EQ(rig.session->account(), profileOf("138****0000", "Annie"));
  EXPECT_EQ(rig.keptProfile(), profileOf("138****0000", "Annie"));
  EXPECT_EQ(rig.session->accountMessage(), (KVSessionMessage{text("desktop.account.nicknameUpdated"), true}));
  EXPECT_FALSE(rig.session->accountBusy());

  rig.fake.setAvatar.answer = std::unexpected(KVAccountError::network(QStringLiteral("x")));
  EXPECT_FALSE(test::finish(rig.session->setAvatar(3)));
  EXPECT_EQ(rig.session->accountMessage(),
            (KVSessionMessage{KVAccountError::network(QStringLiteral("x")).message(), false}));
  rig.fake.setAvatar.answer = profileOf("138****0000", "Annie");
  EXPECT_TRUE(test::finish(rig.session->setAvatar(3)));
  EXPECT_EQ(rig.session->accountMessage(), (KVSessionMessage{text("desktop.account.avatarUpdated"), true}));
}

// The message depends on whether the account had a phone number before the change. The answer
// already contains the new number, so a choice made afterwards would say "updated" even for a
// first binding.
TEST(AccountSessionManage, PhoneRebindingHasItsOwnCountdownAndChoosesItsMessageBeforeTheRequest) {
  struct Send {
    KVAccountResult<KVSmsSendResult> answer;
    int countdown;
    KVSessionMessage message;
  };
  // A wait of 30 s is raised to 60, and a "too frequent" refusal that names 0 s still blocks for 1
  // s. Other failures start no countdown, and a text from the server is shown unchanged.
  const std::vector<Send> sends = {
      {KVSmsSendResult{30, QStringLiteral("333333")}, 60, {text("desktop.account.codeSent"), true}},
      {std::unexpected(KVAccountError::smsTooFrequent(0)), 1, failure("desktop.session.errTooFrequent")},
      {std::unexpected(KVAccountError::of(Kind::invalidPhone)), 0, failure("desktop.acct.errInvalidPhone")},
      {std::unexpected(KVAccountError::server(400, QStringLiteral("号码受限"))),
       0,
       {QStringLiteral("号码受限"), false}},
  };
  for (const Send& c : sends) {
    // A phone number made only of white space counts as none, which is what makes
    // needsPhoneBinding() true further down.
    SessionRig rig(profileOf(" \n"));
    rig.fake.sendChangePhoneSms.answer = c.answer;
    test::finish(rig.session->sendRebindCode(QStringLiteral("13900000000")));
    EXPECT_EQ(rig.session->rebindCountdown(), c.countdown);
    // The sign-in countdown must stay untouched, so that changing a number never blocks a sign-in
    // code.
    EXPECT_EQ(rig.session->smsCountdown(), 0);
    EXPECT_EQ(rig.session->accountMessage(), c.message);
    test::finish(rig.session->sendRebindCode(QStringLiteral("13900000000")));
    // No virtual time passes between the two sends, so even the 1 s countdown blocks the second
    // one.
    EXPECT_EQ(rig.fake.sendChangePhoneSms.calls, c.countdown > 0 ? 1 : 2);
  }

  SessionRig rig(profileOf(" \n"));
  EXPECT_TRUE(rig.session->needsPhoneBinding());
  rig.fake.sendChangePhoneSms.answer = KVSmsSendResult{60, QStringLiteral("444444")};
  test::finish(rig.session->sendRebindCode(QStringLiteral("13900000000")));
  EXPECT_EQ(rig.session->rebindDevCode(), QStringLiteral("444444"));
  rig.fake.changePhone.answer = std::unexpected(KVAccountError::of(Kind::identifierTaken));
  EXPECT_FALSE(test::finish(rig.session->confirmRebind(QStringLiteral("13900000000"), QStringLiteral("444444"))));
  EXPECT_EQ(rig.session->accountMessage(), failure("desktop.account.errIdentifierTaken"));
  // The failed confirmation left the countdown running: one second later it has gone from 60 to
  // 59.
  rig.fake.clock.advance(1s);
  EXPECT_EQ(rig.session->rebindCountdown(), 59);
  rig.fake.changePhone.answer = std::unexpected(KVAccountError::of(Kind::codeWrongOrExpired));
  EXPECT_FALSE(test::finish(rig.session->confirmRebind(QStringLiteral("13900000000"), QStringLiteral("1"))));
  EXPECT_EQ(rig.session->accountMessage(), failure("desktop.account.errCodeWrong"));

  // The account has no phone until this answer arrives, so this confirmation reports "bound". The
  // next one starts from a bound account and reports "updated".
  rig.fake.changePhone.answer = profileOf("139****0000");
  EXPECT_TRUE(test::finish(rig.session->confirmRebind(QStringLiteral("13900000000"), QStringLiteral("444444"))));
  EXPECT_EQ(rig.session->accountMessage(), (KVSessionMessage{text("desktop.account.phoneBound"), true}));
  EXPECT_TRUE(rig.session->rebindSucceeded());
  // Success ends the countdown early; only one of its 60 seconds has passed.
  EXPECT_EQ(rig.session->rebindCountdown(), 0);
  EXPECT_FALSE(rig.session->needsPhoneBinding());
  EXPECT_TRUE(test::finish(rig.session->confirmRebind(QStringLiteral("13900000001"), QStringLiteral("1"))));
  EXPECT_EQ(rig.session->accountMessage(), (KVSessionMessage{text("desktop.account.phoneUpdated"), true}));
  // The success flag, the code and the message outlive the change until this call clears them
  // together.
  rig.session->resetRebind();
  EXPECT_FALSE(rig.session->rebindSucceeded() || rig.session->rebindDevCode() || rig.session->accountMessage());
}

TEST(AccountSessionManage, DevicesLoadAndSignOutKeepTheirOrderAndFlags) {
  SessionRig rig(profileOf("138****0000", "Ann"));
  // The devices differ only in their id, so comparing whole lists below checks which ones are left
  // and in what order.
  const auto device = [](qint64 id) { return KVDeviceInfo{id, QStringLiteral("d"), {}, {}, false}; };
  rig.fake.consoleDevices.answer = std::unexpected(KVAccountError::network(QStringLiteral("x")));
  test::finish(rig.session->loadDevices());
  EXPECT_TRUE(rig.session->devicesFailed());
  // Before any list has loaded the limit is 5, and a failed load does not change it.
  EXPECT_EQ(rig.session->deviceLimit(), 5);

  rig.fake.consoleDevices.answer = KVDeviceListResult{{device(1), device(2), device(3)}, 3};
  rig.fake.consoleDevices.delay = 10ms;
  // A new load clears the failure flag as soon as it starts, not when its answer comes.
  auto loading = rig.session->loadDevices();
  EXPECT_TRUE(rig.session->devicesLoading());
  EXPECT_FALSE(rig.session->devicesFailed());
  // A second load during the first is dropped: the count of 2 is the failed load plus the one
  // still running.
  rig.session->loadDevices();
  EXPECT_EQ(rig.fake.consoleDevices.calls, 2);
  rig.fake.clock.advance(10ms);
  EXPECT_EQ(rig.session->devices().size(), 3u);
  EXPECT_EQ(rig.session->deviceLimit(), 3);
  EXPECT_FALSE(rig.session->devicesLoading());

  rig.fake.consoleDevices.answer = std::unexpected(KVAccountError::network(QStringLiteral("x")));
  rig.fake.consoleDevices.delay = 0ms;
  test::finish(rig.session->loadDevices());
  // The failure flag and the old list stand side by side, so the user still sees the devices known
  // so far.
  EXPECT_EQ(rig.session->devices().size(), 3u);  // the old list stays
  EXPECT_TRUE(rig.session->devicesFailed());

  rig.fake.revokeDevice.answer = {};
  rig.fake.revokeDevice.delay = 10ms;
  // The id of the device being signed out also serves as the lock: while it is set, signing out
  // another device returns false and sends nothing.
  auto revoking = rig.session->revokeDevice(device(2));
  EXPECT_EQ(rig.session->revokingDeviceID(), 2);
  EXPECT_FALSE(test::finish(rig.session->revokeDevice(device(3))));
  rig.fake.clock.advance(10ms);
  // The list is edited in place, not fetched again: the scripted list request still fails at this
  // point, so a reload could not have produced devices 1 and 3.
  EXPECT_EQ(rig.session->devices(), (std::vector<KVDeviceInfo>{device(1), device(3)}));
  EXPECT_EQ(rig.session->accountMessage(), (KVSessionMessage{text("desktop.device.signOutDone"), true}));
  EXPECT_FALSE(rig.session->revokingDeviceID());
  EXPECT_EQ(rig.fake.log.back(), "revokeDevice 2");

  rig.fake.revokeDevice.answer = std::unexpected(KVAccountError::network(QStringLiteral("x")));
  rig.fake.revokeDevice.delay = 0ms;
  // A failed sign-out leaves the device in the list, so both remaining entries are still there.
  EXPECT_FALSE(test::finish(rig.session->revokeDevice(device(1))));
  EXPECT_EQ(rig.session->accountMessage(), failure("desktop.device.signOutFailed"));
  EXPECT_EQ(rig.session->devices().size(), 2u);
}

TEST(AccountSessionManage, DeletionSignsOutHereWithCookiesTokenAndDevicesGone) {
  SessionRig rig(profileOf("138****0000", "Ann"));
  // The rig starts with a profile but the token is saved by hand, so that there is one for the
  // deletion to remove.
  rig.tokens.save(QStringLiteral("st-1"));
  rig.fake.consoleDevices.answer = KVDeviceListResult{{KVDeviceInfo{1, {}, {}, {}, true}}, 3};
  test::finish(rig.session->loadDevices());
  rig.fake.deleteAccount.answer = std::unexpected(KVAccountError::server(500, QStringLiteral("down")));
  // A failed deletion hands its text to the caller and leaves `accountMessage` empty. The account
  // stays, since nothing was deleted.
  EXPECT_EQ(test::finish(rig.session->deleteAccount()), KVAccountError::server(500, QStringLiteral("down")).message());
  EXPECT_TRUE(rig.session->account());
  EXPECT_FALSE(rig.session->accountMessage());

  rig.fake.deleteAccount.answer = {};
  // No text means that the deletion worked. Only then is the local state cleared, including the
  // kept copy of the profile.
  EXPECT_EQ(test::finish(rig.session->deleteAccount()), std::nullopt);
  EXPECT_FALSE(rig.session->account());
  EXPECT_FALSE(rig.keptProfile());
  EXPECT_FALSE(rig.session->emailCodeSent() || rig.session->globalSuccess() || rig.session->accountBusy());
  EXPECT_FALSE(rig.session->accountMessage());
  EXPECT_TRUE(rig.session->devices().empty());
  // The limit returns from the loaded 3 to the initial 5, so nothing of the old account shows in
  // the next one.
  EXPECT_EQ(rig.session->deviceLimit(), 5);
  // One clear for two attempts: the failed deletion did not touch the cookies.
  EXPECT_EQ(rig.cookieClears, 1);
  EXPECT_FALSE(rig.tokens.token());

  // refreshAccount: a failure keeps what is there.
  SessionRig kept(profileOf("138****0000", "Ann"));
  // A network failure says nothing about whether the session is still valid, so the known profile
  // must survive it. The refresh after it then replaces the profile as usual.
  kept.fake.entitlement.answer = std::unexpected(KVAccountError::network(QStringLiteral("x")));
  test::finish(kept.session->refreshAccount());
  EXPECT_EQ(kept.session->account(), profileOf("138****0000", "Ann"));
  kept.fake.entitlement.answer = profileOf("138****0000", "Ann C");
  test::finish(kept.session->refreshAccount());
  EXPECT_EQ(kept.session->account(), profileOf("138****0000", "Ann C"));
}

}  // namespace
}  // namespace kelvane
