// The feedback records: the multipart body byte for byte and as the fake server's parser reads it,
// screenshot sniffing, the list and thread decoding with their fallbacks, the text rules and the
// system version.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "desktop_testing.h"
#include "fake_feedback_api.h"
#include "feedback_records.h"

namespace kelvane {
namespace {

// Checks the plain functions behind the feedback client, with fixed input and no server: one group
// builds the multipart body and reads it back, others sniff image formats, decode list and thread
// answers, and measure text. Decoding follows two levels throughout: a missing or mistyped field
// takes a fallback or drops its item, while an unusable whole answer gives server(-1). The tests
// share no state, but QCoreApplication has to exist while they run, so this constant registers its
// environment during static initialisation, before main starts the tests.
const bool kApplication = test::addApplicationEnvironment<QCoreApplication>("feedback_records_test");

// The size is given because the data contains zero bytes; without it the array would end at the
// first one, after 8 bytes instead of 16.
QByteArray pngHead() { return QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16); }

TEST(FeedbackMultipart, BodyIsExactlyTheFieldsImagesLogAndClosingLine) {
  // The image's id is random and yet the body can be compared whole, since the id does not appear
  // in it.
  const std::vector<KVFeedbackImage> images{
      {QUuid::createUuid(), QStringLiteral("shot.png"), QByteArray("PNGDATA"), KVFeedbackImageFormat::png}};
  const QByteArray body = buildFeedbackMultipartBody("BOUND",
                                                     {{QStringLiteral("install_id"), QStringLiteral("abc")},
                                                      {QStringLiteral("content"), QStringLiteral("第一行\n第二行")}},
                                                     images, QByteArray("GZ"));
  // The order is fixed: fields as given, then images, then the log. Text is sent as UTF-8, written
  // here as escapes, and the line feed inside the content stays a bare \n while the framing uses
  // \r\n. The log part gets its name, file name and type from the builder, as the caller passes
  // only its bytes.
  const QByteArray expected =
      "--BOUND\r\nContent-Disposition: form-data; name=\"install_id\"\r\n\r\nabc\r\n"
      "--BOUND\r\nContent-Disposition: form-data; name=\"content\"\r\n\r\n"
      "\xE7\xAC\xAC\xE4\xB8\x80\xE8\xA1\x8C\n\xE7\xAC\xAC\xE4\xBA\x8C\xE8\xA1\x8C\r\n"
      "--BOUND\r\nContent-Disposition: form-data; name=\"images\"; filename=\"shot.png\"\r\n"
      "Content-Type: image/png\r\n\r\nPNGDATA\r\n"
      "--BOUND\r\nContent-Disposition: form-data; name=\"log\"; filename=\"kelvane-logs.gz\"\r\n"
      "Content-Type: application/gzip\r\n\r\nGZ\r\n"
      "--BOUND--\r\n";
  EXPECT_EQ(body, expected);
}

// A quote would end the quoted file name early and a line break would end the header, so the first
// becomes an underscore and the second is dropped. "image" stands in for what is empty after that
// cleaning: "\r\n" loses both characters and gets it too.
TEST(FeedbackMultipart, ParserFindsTheSameFieldsFilesAndTypesWithCleanedFileNames) {
  struct Case {
    QString given;
    std::string sent;
  } cases[] = {{QStringLiteral("a\"b.png"), "a_b.png"},
               {QStringLiteral("line\r\nbreak.jpg"), "linebreak.jpg"},
               {QStringLiteral(""), "image"},
               {QStringLiteral("\r\n"), "image"},
               {QStringLiteral("截图.webp"), "截图.webp"}};
  std::vector<KVFeedbackImage> images;
  // The data starts like a delimiter line and ends in two zero bytes, the written one and the
  // literal's own terminator, which makes 14. It comes through whole only if the parser looks for
  // the full boundary and no step treats the data as a C string.
  for (const Case& c : cases)
    images.push_back({QUuid::createUuid(), c.given, QByteArray("\r\n--x binary\0", 14), KVFeedbackImageFormat::webp});
  const QByteArray boundary = "kelvane-feedback-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
  // Without a log there is no log part at all, not an empty one; the body has 1 field and 5
  // images, 6 parts together.
  const QByteArray body =
      buildFeedbackMultipartBody(boundary, {{QStringLiteral("type"), QStringLiteral("quality")}}, images, std::nullopt);
  const auto parts =
      test::parseMultipart("multipart/form-data; boundary=" + boundary.toStdString(), body.toStdString());
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 1 + std::size(cases));
  EXPECT_EQ((*parts)[0].name, "type");
  EXPECT_EQ((*parts)[0].data, "quality");
  // A plain field carries no file name, which is what tells it from a file part.
  EXPECT_FALSE((*parts)[0].fileName);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const test::MultipartPart& part = (*parts)[i + 1];
    EXPECT_EQ(part.name, "images");
    EXPECT_EQ(part.fileName, cases[i].sent);
    EXPECT_EQ(part.contentType, "image/webp");
    EXPECT_EQ(part.data, std::string("\r\n--x binary\0", 14));
  }
}

// Eleven bytes are too few even with a full PNG signature. RIFF alone is not enough: bytes 8 to 11
// must read WEBP, so WAVE is refused. For HEIC the brand after ftyp decides, with heic and mif1
// accepted and avif not.
TEST(FeedbackImageFormat, SniffsByTheFirstTwelveBytesOnly) {
  auto bytes = [](const char* text, int size) { return QByteArray(text, size); };
  // Some literals below are split because a hex escape takes in all hex digits that follow:
  // unsplit, \xE0 would swallow the digits and \x18 the f of ftyp.
  struct Case {
    QByteArray data;
    std::optional<KVFeedbackImageFormat> format;
  } cases[] = {
      {pngHead().left(11), std::nullopt},
      {bytes("\x89PNG"
             "anything",
             12),
       KVFeedbackImageFormat::png},
      {bytes("\xFF\xD8\xFF\xE0"
             "12345678",
             12),
       KVFeedbackImageFormat::jpeg},
      {bytes("RIFF\x10\0\0\0WEBP", 12), KVFeedbackImageFormat::webp},
      {bytes("RIFF\x10\0\0\0WAVE", 12), std::nullopt},
      {bytes("\0\0\0\x18"
             "ftypheic",
             12),
       KVFeedbackImageFormat::heic},
      {bytes("\0\0\0\x18"
             "ftypmif1",
             12),
       KVFeedbackImageFormat::heic},
      {bytes("\0\0\0\x18"
             "ftypavif",
             12),
       std::nullopt},
      {bytes("GIF89a......", 12), std::nullopt},
      {bytes("BM..........", 12), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(sniffFeedbackImageFormat(c.data), c.format) << c.data.toHex().toStdString();
}

TEST(FeedbackDecoding, ListItemsTakeTheirFallbacksAndSkipItemsWithoutAnIntegerId) {
  const auto list = decodeFeedbackList(
      R"({"items":[{"type":"quality"},{"id":7},{"id":"8"},{"id":17.9},{"id":9,"type":"client_bug","status":"REPLIED",
          "content":"c","last_message":{"id":3,"sender":"admin","body":"hi","created_at":5},"images":2,
          "unread_replies":1,"created_at":100},{"id":10,"status":"done","last_message":{"id":4},"images":"2"}]})");
  ASSERT_TRUE(list);
  // Of six items three are left: those with no id, the text "8" and the fraction 17.9 are skipped
  // without failing the list.
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0], (KVFeedbackListItem{7, {}, KVFeedbackStatus::open, {}, std::nullopt, 0, 0, 0}));
  EXPECT_EQ((*list)[1].typeRaw, QStringLiteral("client_bug"));
  // Status names are matched by case, so "REPLIED" is unknown and falls back to open; the type is
  // kept as the raw text it came in.
  EXPECT_EQ((*list)[1].status, KVFeedbackStatus::open);
  EXPECT_EQ((*list)[1].lastMessage, (KVFeedbackMessage{3, KVFeedbackSender::admin, QStringLiteral("hi"), 5}));
  EXPECT_EQ((*list)[1].imageCount, 2);
  EXPECT_EQ((*list)[1].unreadReplies, 1);
  EXPECT_EQ((*list)[1].createdAt, 100);
  EXPECT_EQ((*list)[2].status, KVFeedbackStatus::done);
  EXPECT_FALSE((*list)[2].lastMessage);  // no "sender" and no "body"
  // The text "2" is not taken as a number, so the count falls back to 0.
  EXPECT_EQ((*list)[2].imageCount, 0);

  // An element that is no object empties the whole list, unlike an object without a usable id,
  // which is skipped alone. A missing "items" is an empty list and no error.
  struct Whole {
    const char* body;
    std::optional<std::size_t> count;  // none: server(-1)
  } wholes[] = {{"[]", std::nullopt}, {"not json", std::nullopt}, {"{}", 0}, {R"({"items":[{"id":1},2]})", 0}};
  for (const Whole& w : wholes) {
    const auto decoded = decodeFeedbackList(w.body);
    if (w.count) {
      ASSERT_TRUE(decoded) << w.body;
      EXPECT_EQ(decoded->size(), *w.count) << w.body;
    } else {
      EXPECT_EQ(decoded.error(), KVFeedbackError::server(-1)) << w.body;
    }
  }
}

TEST(FeedbackDecoding, ThreadSortsOldestFirstKeepingEqualTimesAndCountsImageObjects) {
  const auto thread = decodeFeedbackThread(
      R"({"feedback":{"id":5,"type":"other","status":"replied","content":"x","created_at":9,"images":[{},{}]},
          "items":[{"id":3,"body":"c","created_at":30},{"id":1,"body":"a","created_at":10},
                   {"id":2,"sender":"robot","body":"b1","created_at":20},{"id":4,"sender":"admin","body":"b2","created_at":20},
                   {"id":99},{"body":"only body"}]})");
  ASSERT_TRUE(thread);
  EXPECT_EQ(thread->id, 5);
  EXPECT_EQ(thread->status, KVFeedbackStatus::replied);
  EXPECT_EQ(thread->imageCount, 2);
  // The message without a time counts as 0 and comes first. b1 and b2 share time 20 and stay in
  // the order of the answer. Id 99 has neither sender nor body and is dropped, while a body alone
  // is enough to be kept.
  QStringList bodies;
  for (const auto& m : thread->messages) bodies << m.body;
  EXPECT_EQ(bodies, (QStringList{QStringLiteral("only body"), QStringLiteral("a"), QStringLiteral("b1"),
                                 QStringLiteral("b2"), QStringLiteral("c")}));
  EXPECT_EQ(thread->messages[0], (KVFeedbackMessage{0, KVFeedbackSender::user, QStringLiteral("only body"), 0}));
  // An unknown sender such as "robot" is taken as the user.
  EXPECT_EQ(thread->messages[2].sender, KVFeedbackSender::user);
  EXPECT_EQ(thread->messages[3].sender, KVFeedbackSender::admin);

  // Only objects are counted as images; two strings give 0.
  EXPECT_EQ(decodeFeedbackThread(R"({"feedback":{"id":5,"images":["a","b"]}})")->imageCount, 0);
  // A thread cannot do without its "feedback" object and an integer id in it, so here the whole
  // answer fails where a list would skip the item.
  for (const char* bad : {"{}", R"({"feedback":{"id":"5"}})", R"({"feedback":[]})", "[1]", ""})
    EXPECT_EQ(decodeFeedbackThread(bad).error(), KVFeedbackError::server(-1)) << bad;
}

TEST(FeedbackText, TrimsUnicodeWhiteSpaceAndCountsUserPerceivedCharacters) {
  EXPECT_EQ(trimmedText(QStringLiteral("\u3000\n\t 你好 \u00A0\r\n\u2029")), QStringLiteral("你好"));
  EXPECT_EQ(characterCount(QStringLiteral(" \n\r\n ").trimmed()), 0);
  // A family emoji (joined code points), a flag, e with a combining accent, CRLF: four characters.
  const QString text = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\U0001F1E8\U0001F1F3e\u0301\r\n");
  EXPECT_EQ(characterCount(text), 4);
  // Cutting by characters keeps joined sequences whole: two characters are 12 code units here, 8
  // for the family and 4 for the flag.
  EXPECT_EQ(leadingCharacters(text, 2),
            QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\U0001F1E8\U0001F1F3"));
  // A limit beyond the length returns the text unchanged.
  EXPECT_EQ(leadingCharacters(QStringLiteral("abc"), 100), QStringLiteral("abc"));
}

TEST(FeedbackSystemVersion, ReadsVersionIdAsThreeNumbers) {
  QTemporaryDir folder;
  struct Case {
    const char* content;
    const char* version;
  } cases[] = {{"NAME=Debian\nVERSION_ID=\"12\"\n", "12.0.0"},
               {"VERSION_ID=22.04\n", "22.4.0"},
               {"VERSION_ID='3.19.1'\n", "3.19.1"},
               {"NAME=Arch\n", "0.0.0"},
               {"VERSION_ID=rolling\n", "0.0.0"}};
  for (const Case& c : cases) {
    const QString path = folder.filePath(QStringLiteral("os-release"));
    QFile file(path);
    // The cases reuse one path, so the file is emptied each time, or the tail of a longer earlier
    // content would remain.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(c.content);
    // Closing writes out the buffered text; the function opens the file by its path and could
    // otherwise read it empty.
    file.close();
    EXPECT_EQ(operatingSystemVersion({path}), QString::fromLatin1(c.version)) << c.content;
  }
  EXPECT_EQ(operatingSystemVersion({folder.filePath(QStringLiteral("missing"))}), QStringLiteral("0.0.0"));
}

}  // namespace
}  // namespace kelvane
