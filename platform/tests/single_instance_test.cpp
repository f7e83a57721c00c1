#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <future>

#include "desktop_testing.h"
#include "single_instance_server.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;

InstanceMessage message(InstanceMessage::Kind kind, std::vector<QByteArray> arguments) {
  return InstanceMessage{kind, QByteArray("/home/u/下载"), std::move(arguments)};
}

TEST(InstanceMessage, EncodesAndDecodesArgumentsAsBytes) {
  const std::vector<InstanceMessage> cases{
      message(InstanceMessage::Kind::arguments, {}),  // "open again"
      message(InstanceMessage::Kind::arguments, {"kelvane://compress?path=%2Fa.png", "/tmp/b c.png", ""}),
      // A file name that is not UTF-8 survives byte for byte.
      message(InstanceMessage::Kind::fileManagerRequest,
              {QByteArray("/tmp/\xff\xfe-\xc3(.png"), QByteArray(70000, 'x')}),
  };
  for (const InstanceMessage& m : cases) {
    const QByteArray bytes = encodeInstanceMessage(m);
    InstanceMessage out;
    qsizetype used = 0;
    ASSERT_EQ(decodeInstanceMessage(bytes, out, used), InstanceDecode::complete);
    EXPECT_EQ(out, m);
    EXPECT_EQ(used, bytes.size());
    // Every shorter prefix asks for more; trailing bytes are left for the caller.
    for (qsizetype n = 0; n < std::min<qsizetype>(bytes.size(), 64); ++n)
      EXPECT_EQ(decodeInstanceMessage(bytes.left(n), out, used), InstanceDecode::needMore) << n;
    EXPECT_EQ(decodeInstanceMessage(bytes + "junk", out, used), InstanceDecode::complete);
    EXPECT_EQ(used, bytes.size());
  }
}

TEST(InstanceMessage, RefusesWhatIsNotAMessageOfOurs) {
  const QByteArray good = encodeInstanceMessage(message(InstanceMessage::Kind::arguments, {"a"}));
  QByteArray badKind = good;
  badKind[8] = 9;
  QByteArray hugeSize = good;
  hugeSize[4] = '\x7f';  // a payload of about 2 GB announced
  QByteArray countTooLarge = good;
  countTooLarge[8 + 1 + 4 + 14 + 3] = 2;  // two arguments announced, one sent
  QByteArray overrun = good;
  overrun[8 + 1 + 3] = '\x40';  // the folder runs past the payload
  InstanceMessage out;
  qsizetype used = 0;
  for (const QByteArray& bad :
       {QByteArray("GET / HTTP/1.1\r\n"), QByteArray("KVI2"), badKind, hugeSize, countTooLarge, overrun})
    EXPECT_EQ(decodeInstanceMessage(bad, out, used), InstanceDecode::invalid) << bad.toHex().toStdString();
}

TEST(InstanceMessage, TheFileManagerFlagCountsOnlyFirst) {
  char program[] = "kelvane";
  char flag[] = "--file-manager-request";
  char url[] = "kelvane://compress?path=/a.png";
  {
    char* argv[] = {program, flag, url};
    const InstanceMessage m = InstanceMessage::fromCommandLine(3, argv);
    EXPECT_EQ(m.kind, InstanceMessage::Kind::fileManagerRequest);
    EXPECT_EQ(m.arguments, std::vector<QByteArray>{url});
    EXPECT_EQ(m.workingDirectory, QFile::encodeName(QDir::currentPath()));
  }
  {
    char* argv[] = {program, url, flag};
    const InstanceMessage m = InstanceMessage::fromCommandLine(3, argv);
    EXPECT_EQ(m.kind, InstanceMessage::Kind::arguments);
    EXPECT_EQ(m.arguments, (std::vector<QByteArray>{url, flag}));
  }
}

class InstanceChannelTest : public ::testing::Test {
 protected:
  InstanceChannelOptions options() const {
    InstanceChannelOptions o;
    o.folder = dir_.path() + QStringLiteral("/runtime/Kelvane");
    o.answerTimeout = 5s;
    return o;
  }
  // A later start runs on another thread while this one serves the event loop.
  std::expected<InstanceClaim, InstanceChannelError> forwardFromAnotherThread(const InstanceMessage& m) {
    auto later = std::async(std::launch::async, [this, m] { return claimOrForward(m, options()); });
    EXPECT_TRUE(test::waitUntil([&] { return later.wait_for(0s) == std::future_status::ready; }));
    return later.get();
  }

  int argc_ = 0;
  QCoreApplication app_{argc_, nullptr};
  QTemporaryDir dir_;
};

mode_t modeOf(const QString& path) {
  struct stat st {};
  ::lstat(QFile::encodeName(path).constData(), &st);
  return st.st_mode & 07777;
}

TEST_F(InstanceChannelTest, ALaterStartHandsItsMessageToTheFirstAndTheSocketIsPrivate) {
  auto first = claimOrForward(message(InstanceMessage::Kind::arguments, {}), options());
  ASSERT_TRUE(first) << first.error().message.toStdString();
  ASSERT_EQ(first->role, InstanceClaim::Role::primary);
  EXPECT_EQ(modeOf(options().folder), 0700u);
  EXPECT_EQ(modeOf(first->socketPath), 0600u);
  // The runtime folder above was missing too: made private as well.
  EXPECT_EQ(modeOf(dir_.path() + QStringLiteral("/runtime")), 0700u);

  InstanceServer server(*first);
  ASSERT_TRUE(server.isListening());
  std::vector<InstanceMessage> received;
  QObject::connect(&server, &InstanceServer::messageReceived, [&](const InstanceMessage& m) { received.push_back(m); });

  const InstanceMessage sent =
      message(InstanceMessage::Kind::fileManagerRequest, {QByteArray("/tmp/\xff.png"), "kelvane://batch?path=/x"});
  const auto second = forwardFromAnotherThread(sent);
  ASSERT_TRUE(second) << second.error().message.toStdString();
  EXPECT_EQ(second->role, InstanceClaim::Role::forwarded);
  ASSERT_TRUE(test::waitUntil([&] { return received.size() == 1; }));
  EXPECT_EQ(received[0], sent);
}

TEST_F(InstanceChannelTest, TheSocketOfAKilledProgramIsReplaced) {
  auto killed = claimOrForward(message(InstanceMessage::Kind::arguments, {}), options());
  ASSERT_TRUE(killed && killed->role == InstanceClaim::Role::primary);
  // What a killed process leaves: the socket file with nobody listening.
  ::close(killed->listeningSocket);
  ASSERT_TRUE(QFile::exists(killed->socketPath));

  auto next = claimOrForward(message(InstanceMessage::Kind::arguments, {}), options());
  ASSERT_TRUE(next) << next.error().message.toStdString();
  EXPECT_EQ(next->role, InstanceClaim::Role::primary);
  InstanceServer server(*next);
  int heard = 0;
  QObject::connect(&server, &InstanceServer::messageReceived, [&] { ++heard; });
  ASSERT_TRUE(forwardFromAnotherThread(message(InstanceMessage::Kind::arguments, {"a"})));
  EXPECT_TRUE(test::waitUntil([&] { return heard == 1; }));
}

// The launcher's half: it hands over to a listening program, and otherwise never takes the
// socket, so that the full program's claim decides.
TEST_F(InstanceChannelTest, AForwardOnlyStartNeverListens) {
  const InstanceMessage sent = message(InstanceMessage::Kind::arguments, {"/tmp/a.png"});
  auto forwardOnly = [&] {
    auto later = std::async(std::launch::async, [&] { return forwardToRunningInstance(sent, options()); });
    EXPECT_TRUE(test::waitUntil([&] { return later.wait_for(0s) == std::future_status::ready; }));
    return later.get();
  };
  // Nobody runs: nothing is handed over and no socket is made.
  const auto none = forwardOnly();
  ASSERT_TRUE(none) << none.error().message.toStdString();
  EXPECT_FALSE(*none);
  const QString socket = options().folder + QStringLiteral("/instance.sock");
  EXPECT_FALSE(QFile::exists(socket));

  // A killed program's socket counts as nobody, and is left for the claim to replace.
  auto killed = claimOrForward(message(InstanceMessage::Kind::arguments, {}), options());
  ASSERT_TRUE(killed && killed->role == InstanceClaim::Role::primary);
  ::close(killed->listeningSocket);
  const auto stale = forwardOnly();
  ASSERT_TRUE(stale);
  EXPECT_FALSE(*stale);

  auto running = claimOrForward(message(InstanceMessage::Kind::arguments, {}), options());
  ASSERT_TRUE(running && running->role == InstanceClaim::Role::primary);
  InstanceServer server(*running);
  std::vector<InstanceMessage> received;
  QObject::connect(&server, &InstanceServer::messageReceived, [&](const InstanceMessage& m) { received.push_back(m); });
  const auto handed = forwardOnly();
  ASSERT_TRUE(handed) << handed.error().message.toStdString();
  EXPECT_TRUE(*handed);
  ASSERT_TRUE(test::waitUntil([&] { return received.size() == 1; }));
  EXPECT_EQ(received[0], sent);
}

TEST_F(InstanceChannelTest, GarbageAndOtherUsersAreTurnedAwayAndTheServerKeepsServing) {
  auto first = claimOrForward(message(InstanceMessage::Kind::arguments, {}), options());
  ASSERT_TRUE(first && first->role == InstanceClaim::Role::primary);
  std::vector<InstanceMessage> received;
  {
    // A server that only serves some other user refuses us: the sender hears a refusal.
    InstanceServer strict(*first, nullptr, ::geteuid() + 1);
    QObject::connect(&strict, &InstanceServer::messageReceived,
                     [&](const InstanceMessage& m) { received.push_back(m); });
    const auto refused = forwardFromAnotherThread(message(InstanceMessage::Kind::arguments, {"a"}));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().runningProgramFound);
    QCoreApplication::processEvents();
    EXPECT_TRUE(received.empty());
  }
  // The strict server removed its socket as it closed; listen again for the second half.
  auto again = claimOrForward(message(InstanceMessage::Kind::arguments, {}), options());
  ASSERT_TRUE(again && again->role == InstanceClaim::Role::primary);
  InstanceServer server(*again);
  QObject::connect(&server, &InstanceServer::messageReceived, [&](const InstanceMessage& m) { received.push_back(m); });

  const int raw = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray path = QFile::encodeName(again->socketPath);
  std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
  ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::write(raw, "GET / HTTP/1.1\r\n\r\n", 18), 18);
  // The server hangs up without an answer.
  char answer = 0;
  ssize_t n = -1;
  ASSERT_TRUE(test::waitUntil([&] {
    n = ::recv(raw, &answer, 1, MSG_DONTWAIT);
    return n >= 0;
  }));
  EXPECT_EQ(n, 0);
  ::close(raw);

  ASSERT_TRUE(forwardFromAnotherThread(message(InstanceMessage::Kind::arguments, {"after"})));
  ASSERT_TRUE(test::waitUntil([&] { return received.size() == 1; }));
  EXPECT_EQ(received[0].arguments, std::vector<QByteArray>{"after"});
}

TEST_F(InstanceChannelTest, AFolderThatIsNotPrivateIsNarrowedAndASymlinkIsRefused) {
  const QString folder = options().folder;
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
  auto claim = claimOrForward(message(InstanceMessage::Kind::arguments, {}), options());
  ASSERT_TRUE(claim);
  EXPECT_EQ(modeOf(folder), 0700u);
  ::close(claim->listeningSocket);

  // Someone else's folder put in place with a link: not ours to use.
  const QString elsewhere = dir_.path() + QStringLiteral("/elsewhere");
  ASSERT_TRUE(QDir().mkpath(elsewhere));
  ASSERT_TRUE(QDir(folder).removeRecursively());
  ASSERT_TRUE(QFile::link(elsewhere, folder));
  auto refused = claimOrForward(message(InstanceMessage::Kind::arguments, {}), options());
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().runningProgramFound);
}

}  // namespace
}  // namespace kelvane
