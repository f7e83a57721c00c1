// GCC 12 at -O1 takes the std::function inside <regex>'s compiled states for
// possibly uninitialised; it is not.
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The feedback client against a real local API server: the multipart submission as the server
// parses it, the bounded log package, the centre's list, thread and reply requests, every status
// and transport outcome, and that no cookie value or signed query reaches the log package.
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkCookieJar>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrlQuery>

#include "api_transport.h"
#include "desktop_testing.h"
#include "diagnostics.h"
#include "feedback_client.h"
#include "feedback_testing.h"
#include "log.h"
#include "update_manifest.h"

#include <regex>
#include <set>

namespace kelvane {
namespace {

using Endpoint = test::FakeFeedbackApi::Endpoint;
using test::FakeResponse;
using test::finish;

// The days asked for, and the package each gives.
struct RecordedPacker {
  std::map<int, std::optional<QByteArray>> packages;
  // Shared, because function() copies its captures: the copy inside the client writes to the same
  // list that the test reads.
  std::shared_ptr<std::vector<int>> asked = std::make_shared<std::vector<int>>();
  std::function<std::optional<QByteArray>(int)> function() const {
    return [packages = packages, asked = asked](int days) {
      asked->push_back(days);
      auto found = packages.find(days);
      // A day count without an entry gives no package, as if packing had failed.
      return found == packages.end() ? std::nullopt : found->second;
    };
  }
};

// Text fields only, since parts with a file name are skipped. A repeated name keeps its last
// value.
std::map<std::string, std::string> fieldsOf(const std::vector<test::MultipartPart>& parts) {
  std::map<std::string, std::string> fields;
  for (const auto& part : parts)
    if (!part.fileName) fields[part.name] = part.data;
  return fields;
}

// Keeps the order and the repeats, which the map of fieldsOf loses; two images give "images"
// twice.
std::vector<std::string> namesOf(const std::vector<test::MultipartPart>& parts) {
  std::vector<std::string> names;
  for (const auto& part : parts) names.push_back(part.name);
  return names;
}

class FeedbackSubmit : public test::FeedbackServerTest {};

TEST_F(FeedbackSubmit, SendsTheFieldsInOrderTrimmedWithImagesAndNoLogForOtherTypes) {
  RecordedPacker packer;
  const KVFeedback feedback = KVFeedback::live(packer.function());
  // The first image starts with a byte that is not valid UTF-8, so it would not survive being
  // treated as text on the way. Its length is given explicitly.
  const std::vector<KVFeedbackImage> images{
      {QUuid::createUuid(), QStringLiteral("a.png"), QByteArray("\x89PNG-one", 8), KVFeedbackImageFormat::png},
      {QUuid::createUuid(), QStringLiteral("b.heic"), QByteArray("heic-two"), KVFeedbackImageFormat::heic}};
  const auto result = finish(feedback.submit(KVFeedbackType::quality, QStringLiteral("\n\n  图片发灰\n第二行  \n"),
                                             QStringLiteral("  me@example.com \n"), images, QStringLiteral("id-1")));
  ASSERT_TRUE(result);
  // A type other than client_bug must not even ask for a log package.
  EXPECT_TRUE(packer.asked->empty());
  const auto parts = api_->lastSubmission();
  ASSERT_TRUE(parts);
  EXPECT_EQ(namesOf(*parts), (std::vector<std::string>{"install_id", "type", "content", "platform", "app_version",
                                                       "os_version", "locale", "contact", "images", "images"}));
  auto fields = fieldsOf(*parts);
  EXPECT_EQ(fields["install_id"], "id-1");
  EXPECT_EQ(fields["type"], "quality");
  // Only the outer white space goes; the line break inside the text stays.
  EXPECT_EQ(fields["content"], "图片发灰\n第二行");
  EXPECT_EQ(fields["platform"], "linux-x64");
  EXPECT_EQ(fields["app_version"], appVersionString().toStdString());
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$"))
                  .match(QString::fromStdString(fields["os_version"]))
                  .hasMatch());
  EXPECT_EQ(fields["locale"], "zh");
  EXPECT_EQ(fields["contact"], "me@example.com");
  // Eight text fields come first, so the images are parts 8 and 9, in the order they were given.
  EXPECT_EQ((*parts)[8].contentType, "image/png");
  EXPECT_EQ((*parts)[8].data, std::string("\x89PNG-one", 8));
  EXPECT_EQ((*parts)[9].contentType, "image/heic");
  EXPECT_EQ((*parts)[9].fileName, "b.heic");

  const auto request = api_->lastSubmissionRequest();
  ASSERT_TRUE(request);
  const std::string type = request->headers.find("Content-Type")->second;
  // The whole header value has to match: an unquoted boundary ending in an upper-case UUID without
  // braces, and nothing after it.
  EXPECT_TRUE(
      std::regex_match(type, std::regex("multipart/form-data; boundary=kelvane-feedback-[0-9A-F]{8}-[0-9A-F]{4}-"
                                        "[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
      << type;
  const QString log = test::loggedText(test::programHome());
  EXPECT_TRUE(log.contains(QStringLiteral("[feedback] 意见反馈请求发出 type=quality images=2 log_attached=false")));
  EXPECT_TRUE(log.contains(QStringLiteral("[feedback] 意见反馈响应 status=200 type=quality")));
}

TEST_F(FeedbackSubmit, ContactIsLeftOutWhenBlankAndCutToAHundredCharacters) {
  // Blank contacts are left out. The emoji case shows what the limit counts: each emoji takes two
  // UTF-16 units, so 101 of them are cut to 100 characters, which are 200 units. A cut by units
  // would leave only 50.
  struct Case {
    QString contact;
    std::optional<std::string> sent;
  } cases[] = {{QStringLiteral(" \n\t\r\n "), std::nullopt},
               {QString(150, QChar(u'联')), QString(100, QChar(u'联')).toStdString()},
               {QStringLiteral("\U0001F600").repeated(101), QStringLiteral("\U0001F600").repeated(100).toStdString()}};
  // An empty packer is enough here, as this type is not expected to call it.
  const KVFeedback feedback = KVFeedback::live({});
  for (const Case& c : cases) {
    ASSERT_TRUE(
        finish(feedback.submit(KVFeedbackType::other, QStringLiteral("hello"), c.contact, {}, QStringLiteral("i"))));
    const auto parts = api_->lastSubmission();
    ASSERT_TRUE(parts);
    // Seven fields are sent in any case, without images or a log; the contact is the eighth and
    // comes last.
    EXPECT_EQ(parts->size(), c.sent ? 8u : 7u);
    if (c.sent) {
      EXPECT_EQ(parts->back().name, "contact");
      EXPECT_EQ(parts->back().data, *c.sent);
    }
  }
}

// The limit is 5 * 1024 * 1024 = 5,242,880 bytes, inclusive. In the first case 3 days are too
// large and 2 days fit exactly. In the third each package is one byte over, so no log is sent. In
// the last the packer gives nothing for 3 days, and fewer days are not tried.
TEST_F(FeedbackSubmit, ClientBugSendsThePackageOfTheMostDaysThatFits) {
  struct Case {
    std::map<int, std::optional<QByteArray>> packages;
    std::vector<int> asked;
    std::optional<qsizetype> sentSize;
  } cases[] = {
      {{{3, QByteArray(6'000'000, 'a')}, {2, QByteArray(5'242'880, 'b')}}, {3, 2}, 5'242'880},
      {{{3, QByteArray(100, 'c')}}, {3}, 100},
      {{{3, QByteArray(5'242'881, 'a')}, {2, QByteArray(5'242'881, 'b')}, {1, QByteArray(5'242'881, 'c')}},
       {3, 2, 1},
       std::nullopt},
      {{}, {3}, std::nullopt},
  };
  for (const Case& c : cases) {
    RecordedPacker packer{c.packages};
    const KVFeedback feedback = KVFeedback::live(packer.function());
    // The submission has to succeed in each case, also when no log package could be attached.
    ASSERT_TRUE(
        finish(feedback.submit(KVFeedbackType::clientBug, QStringLiteral("崩溃了"), {}, {}, QStringLiteral("i"))));
    EXPECT_EQ(*packer.asked, c.asked);
    const auto parts = api_->lastSubmission();
    ASSERT_TRUE(parts);
    // The log is the last part when there is one, so looking at the last name is enough.
    const bool hasLog = parts->back().name == "log";
    EXPECT_EQ(hasLog, c.sentSize.has_value());
    if (hasLog) {
      EXPECT_EQ(static_cast<qsizetype>(parts->back().data.size()), *c.sentSize);
      EXPECT_EQ(parts->back().fileName, "kelvane-logs.gz");
      EXPECT_EQ(parts->back().contentType, "application/gzip");
    }
    const QString log = test::loggedText(test::programHome());
    // Earlier cases have written the same line to this log, so the last occurrence is the one of
    // this case.
    const qsizetype line = log.lastIndexOf(QStringLiteral("意见反馈请求发出 type=client_bug"));
    ASSERT_GE(line, 0);
    // Cut at the line's end and compared whole, so that log_attached has to agree with what the
    // server received.
    EXPECT_EQ(log.mid(line).section(QLatin1Char('\n'), 0, 0),
              QStringLiteral("意见反馈请求发出 type=client_bug images=0 log_attached=") +
                  (hasLog ? QStringLiteral("true") : QStringLiteral("false")));
  }
}

// Every outcome of the four requests: the status, a non-HTTP answer, no connection.
TEST_F(FeedbackSubmit, StatusTableOfSubmitListThreadAndReply) {
  // Something listens here but does not speak HTTP, while nothing listens at the closed port. Both
  // have to end as a network error.
  test::NotHttpServer notHttp;
  const QString closed = test::closedPortUrl();
  const QString served = QString::fromStdString(server_->baseUrl());
  // Thread 4 has to exist on the fake server, or the row for 200 would fail on its thread request.
  api_->setThread(4, R"({"feedback":{"id":4},"items":[]})");
  const KVFeedback feedback = KVFeedback::live({});
  const KVFeedbackCenterClient center = KVFeedbackCenterClient::live();
  using E = KVFeedbackError;
  struct Row {
    const char* answer;
    QString base;
    std::optional<int> status;                     // forced status on the fake server
    // One expected error for each request, in the order in which the loop makes them.
    std::optional<E> submit, list, thread, reply;  // none: success
  } rows[] = {
      {"200", served, 200, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"201", served, 201, E::server(201), E::server(201), E::server(201), E::server(201)},
      {"429", served, 429, E::rateLimited(), E::server(429), E::server(429), E::rateLimited()},
      {"500", served, 500, E::server(500), E::server(500), E::server(500), E::server(500)},
      // The HTTP stack sees a closed connection: a failed transfer.
      {"not http", notHttp.baseUrl(), std::nullopt, E::network(), E::network(), E::network(), E::network()},
      {"no connection", closed, std::nullopt, E::network(), E::network(), E::network(), E::network()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.answer);
    // The address is set anew for each row, before its first request.
    test::pointApiAt(row.base);
    for (Endpoint e : {Endpoint::submit, Endpoint::list, Endpoint::thread, Endpoint::reply}) {
      // Forced answers stay in place from one row to the next, so a row that needs the normal ones
      // has to restore them.
      if (row.status && *row.status != 200)
        api_->force(e, FakeResponse::json(R"({"error":"x"})", *row.status));
      else
        api_->restore(e);
    }
    const auto submitted =
        finish(feedback.submit(KVFeedbackType::other, QStringLiteral("hello"), {}, {}, QStringLiteral("i")));
    // Success is turned into an empty optional, so one comparison covers both outcomes and a
    // mismatch prints the error.
    EXPECT_EQ(submitted ? std::nullopt : std::optional<E>(submitted.error()), row.submit);
    const auto listed = finish(center.list(QStringLiteral("i")));
    EXPECT_EQ(listed ? std::nullopt : std::optional<E>(listed.error()), row.list);
    const auto thread = finish(center.thread(4, QStringLiteral("i")));
    EXPECT_EQ(thread ? std::nullopt : std::optional<E>(thread.error()), row.thread);
    const auto replied = finish(center.reply(4, QStringLiteral("ok"), QStringLiteral("i")));
    EXPECT_EQ(replied ? std::nullopt : std::optional<E>(replied.error()), row.reply);
  }
  const QString log = test::loggedText(test::programHome());
  // The same kind of failure is logged at different levels: as an error for a submission, as a
  // warning for the centre's requests.
  EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] [feedback] 意见反馈请求网络失败 \u2014 ")));
  EXPECT_TRUE(log.contains(QStringLiteral("[WARN] [feedback] 反馈中心请求网络失败：")));
}

class FeedbackCenterRequests : public test::FeedbackServerTest {};

TEST_F(FeedbackCenterRequests, ListThreadAndReplyAsTheServerSeesThem) {
  // Full of characters that have a meaning in a query. Without escaping, its "&limit=1" would
  // arrive as a parameter of its own beside the real limit.
  const QString installID = QStringLiteral("a b&limit=1+x/é");
  api_->setList(R"({"items":[{"id":3,"type":"quality"}]})");
  api_->setThread(3, R"({"feedback":{"id":3},"items":[{"id":1,"sender":"admin","body":"已修复","created_at":5}]})");
  const KVFeedbackCenterClient center = KVFeedbackCenterClient::live();
  const auto list = finish(center.list(installID));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 1u);
  const auto thread = finish(center.thread(3, installID));
  ASSERT_TRUE(thread);
  EXPECT_EQ(thread->messages.at(0).body, QStringLiteral("已修复"));
  const auto reply = finish(center.reply(3, QStringLiteral(" 谢谢 \n"), installID));
  ASSERT_TRUE(reply);
  // This id comes from the server's answer; an id made up locally would be negative.
  EXPECT_EQ(reply->id, 1000);

  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 3u);
  // The plus sign has to become %2B, because many servers read a bare one in a query as a space.
  // The accented letter is escaped as its two UTF-8 bytes.
  EXPECT_EQ(requests[0].target, "/api/client/feedback?install_id=a%20b%26limit%3D1%2Bx%2F%C3%A9&limit=50");
  EXPECT_EQ(requests[1].target, "/api/client/feedback/3/messages?install_id=a%20b%26limit%3D1%2Bx%2F%C3%A9");
  EXPECT_EQ(requests[2].method, "POST");
  // A reply carries the install id in its JSON body, so its address has no query.
  EXPECT_EQ(requests[2].target, "/api/client/feedback/3/messages");
  EXPECT_EQ(requests[2].headers.find("Content-Type")->second, "application/json");
  const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(requests[2].body)).object();
  // The spaces and the line break around the text are still there: the client does not trim, its
  // caller does.
  EXPECT_EQ(body, (QJsonObject{{QStringLiteral("content"), QStringLiteral(" 谢谢 \n")},
                               {QStringLiteral("install_id"), installID}}));
  for (const auto& request : requests) EXPECT_FALSE(request.hasHeader("Authorization"));
}

// The server has accepted the reply even though its answer can't be read, so the call succeeds and
// builds the message from the text that was sent.
TEST_F(FeedbackCenterRequests, AReplyWithoutAReadableMessageGetsItsOwnLocalId) {
  const KVFeedbackCenterClient center = KVFeedbackCenterClient::live();
  std::set<qint64> ids;
  // An empty body, text that is not JSON, an object with nothing but an id, and an array. The
  // third shows that an id alone is not enough: 5 is not taken over.
  for (const char* answer : {"", "not json", R"({"id":5})", "[1]"}) {
    api_->force(Endpoint::reply, FakeResponse::json(answer));
    // Taken before the call, so that the local message's time can be checked without knowing it
    // exactly.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const auto reply = finish(center.reply(9, QStringLiteral("再问一句"), QStringLiteral("i")));
    ASSERT_TRUE(reply) << answer;
    // Negative, which tells a local id apart from the positive ones that the server answers with
    // in these tests.
    EXPECT_LT(reply->id, 0) << answer;
    EXPECT_EQ(reply->sender, KVFeedbackSender::user);
    EXPECT_EQ(reply->body, QStringLiteral("再问一句"));
    EXPECT_GE(reply->createdAt, before);
    ids.insert(reply->id);
  }
  // The four ids must differ, or two local messages in one thread could not be told apart.
  EXPECT_EQ(ids.size(), 4u);
}

// Status 307 asks the client to repeat the POST at the new address. It must come back as a plain
// server error instead, and the list of paths shows that no second request went out.
TEST_F(FeedbackCenterRequests, ARedirectedPostIsNotFollowed) {
  api_->force(Endpoint::reply, FakeResponse::redirect("/api/elsewhere", 307));
  const auto reply = finish(KVFeedbackCenterClient::live().reply(8, QStringLiteral("x"), QStringLiteral("i")));
  EXPECT_EQ(reply.error(), KVFeedbackError::server(307));
  EXPECT_EQ(server_->paths(), (std::vector<std::string>{"/api/client/feedback/8/messages"}));
}

// The cookie of the server and a signed query of a failed request never reach the logs that a
// later client-bug feedback packs.
TEST_F(FeedbackCenterRequests, NoCookieValueOrSignedQueryInTheLogPackage) {
  const std::string cookieValue = "c00kie-5ecret-value";
  // Shares a piece of text with the cookie value, which lets the last check of the test look for
  // remains of both at once.
  const QString signedID = QStringLiteral("inst-sig=5ecret-signature");
  FakeResponse withCookie = FakeResponse::json(R"({"items":[]})");
  withCookie.headers.emplace_back("Set-Cookie", "kv_session=" + cookieValue + "; Path=/; HttpOnly");
  server_->set("/api/client/feedback", withCookie);
  api_->force(Endpoint::list, withCookie);
  // This answer puts the cookie into the jar, from where the later requests send it back.
  ASSERT_TRUE(finish(KVFeedbackCenterClient::live().list(QStringLiteral("first"))));
  // The thread request with the signed query fails mid-answer: a transfer error that names its URL.
  FakeResponse cut = FakeResponse::json(std::string(2000, ' '));
  // The answer announces 2000 bytes and breaks off after 10, so the client sees a failed transfer
  // and not a bad status.
  cut.cutAfter = 10;
  api_->force(Endpoint::thread, cut);
  EXPECT_EQ(finish(KVFeedbackCenterClient::live().thread(6, signedID)).error(), KVFeedbackError::network());

  appLog(KVLogLevel::info, QStringLiteral("marker before packing"), QStringLiteral("test"));
  // The real packer, not a recorded one: the package holds what the requests above have actually
  // logged.
  const KVFeedback feedback = KVFeedback::live(&diagnostics::packLogsForFeedback);
  ASSERT_TRUE(
      finish(feedback.submit(KVFeedbackType::clientBug, QStringLiteral("请看日志"), {}, {}, QStringLiteral("i"))));
  const auto request = api_->lastSubmissionRequest();
  ASSERT_TRUE(request);
  EXPECT_NE(request->headers.find("Cookie")->second.find(cookieValue), std::string::npos);  // the jar was used
  const auto parts = api_->lastSubmission();
  ASSERT_TRUE(parts && parts->back().name == "log");

  QTemporaryDir folder;
  // The package goes to a file so that the gzip program, which must be on the path, can test and
  // unpack it independently of the code that made it.
  const QString packed = folder.filePath(QStringLiteral("logs.gz"));
  QFile file(packed);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(parts->back().data.data(), static_cast<qint64>(parts->back().data.size()));
  file.close();
  EXPECT_EQ(QProcess::execute(QStringLiteral("gzip"), {QStringLiteral("-t"), packed}), 0);
  QProcess gunzip;
  gunzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc"), packed});
  ASSERT_TRUE(gunzip.waitForFinished(10000));
  const QString text = QString::fromUtf8(gunzip.readAllStandardOutput());
  // Each packed log starts with a heading line that names its dated file.
  EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("\n===== kelvane-\\d{4}-\\d{2}-\\d{2}\\.log =====\n"))));
  // This line and the next show that the package reaches up to the latest entries and includes the
  // failed request. Without them the checks for missing text would also pass on an empty package.
  EXPECT_TRUE(text.contains(QStringLiteral("marker before packing")));
  EXPECT_TRUE(text.contains(QStringLiteral("反馈中心请求网络失败：")));
  EXPECT_FALSE(text.contains(QString::fromStdString(cookieValue)));
  EXPECT_FALSE(text.contains(QStringLiteral("5ecret-signature")));
  // Catches a value that was only partly removed, which the two searches for longer text would
  // miss.
  EXPECT_FALSE(text.contains(QStringLiteral("5ecret")));
}

}  // namespace
}  // namespace kelvane

namespace kelvane {
namespace {

// The address has a user, a password, a query and a fragment, and none of these may be left in a
// text that goes to the log.
TEST(FeedbackTransport, ErrorTextsLoseTheQueryFragmentAndUserOfTheirAddress) {
  const QUrl url(QStringLiteral("https://user:pw@api.example.com/api/client/messages?install_id=a%20b&sig=XYZ#frag"));
  // The forms in which an error text can quote the address: fully encoded, as Qt displays it,
  // which already drops the password but keeps the user and the query, and the query on its own.
  const QString forms[] = {QStringLiteral("Error transferring ") + url.toString(QUrl::FullyEncoded) +
                               QStringLiteral(" - server replied: Bad Gateway"),
                           QStringLiteral("Host ") + url.toDisplayString() + QStringLiteral(" not found"),
                           QStringLiteral("query was ") + url.query()};
  for (const QString& text : forms) {
    const QString cleaned = withoutUrlSecrets(text, url);
    EXPECT_FALSE(cleaned.contains(QStringLiteral("XYZ"))) << cleaned.toStdString();
    EXPECT_FALSE(cleaned.contains(QStringLiteral("frag"))) << cleaned.toStdString();
    EXPECT_FALSE(cleaned.contains(QStringLiteral("pw"))) << cleaned.toStdString();
  }
  // Compared whole, to show that the cleaning leaves the scheme, host and path and the words on
  // both sides of the address as they were.
  EXPECT_EQ(
      withoutUrlSecrets(forms[0], url),
      QStringLiteral("Error transferring https://api.example.com/api/client/messages - server replied: Bad Gateway"));
}

}  // namespace
}  // namespace kelvane
