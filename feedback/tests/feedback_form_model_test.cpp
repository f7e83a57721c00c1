// The feedback form model: the screenshot checks in their order with the first refusal kept, the
// previews, the text limits, and the submit against the local fake API server with its phases,
// errors, hand-over and log lines.
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include "corpus_location.h"
#include "desktop_testing.h"
#include "feedback_form_model.h"
#include "feedback_testing.h"
#include "test_requirements.h"

namespace kelvane {
namespace {

using Endpoint = test::FakeFeedbackApi::Endpoint;
using ImageError = KVFeedbackImageError;
using test::FakeResponse;

// Drives FeedbackFormModel from outside: tests feed it bytes and text through addImage and the
// setters, then read back errors, previews and phase. The image and text tests never call submit,
// so they need no server; the submit tests derive from FeedbackServerTest, which points the API
// address at a local fake before the model is built. There submit only starts the work, and the
// event loop has to run until the phase or the log changes. pngBytes gives a PNG that decodes,
// paddedPng one that merely sniffs as PNG.
QByteArray pngBytes(int side = 8) {
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// PNG signature followed by zeros up to `size`: sniffs as PNG, does not decode.
QByteArray paddedPng(qsizetype size) {
  QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
  // The fill byte is passed because plain resize() leaves the added bytes uninitialised; with it
  // the content is the same on each run.
  bytes.resize(size, '\0');
  return bytes;
}

TEST(FeedbackFormImages, ChecksCountThenFormatThenSizeAndKeepsTheFirstRefusal) {
  FeedbackFormModel model(KVFeedback::live({}));
  // One byte over the limit, with a valid signature and no image attached yet, so neither the
  // count nor the format check can be the one that refuses.
  model.addImage(paddedPng(kFeedbackMaxImageBytes + 1), QStringLiteral("big.png"));
  EXPECT_EQ(model.imageError(), (ImageError{ImageError::Kind::tooLarge, QStringLiteral("big.png")}));
  model.addImage(QByteArray("just some text here"), QStringLiteral("notes.png"));  // dropped: the first stays
  EXPECT_EQ(model.imageError()->kind, ImageError::Kind::tooLarge);
  EXPECT_TRUE(model.images().empty());

  // The kept refusal has to be cleared first, or the bad format below would be dropped in favour
  // of the tooLarge one.
  model.clearImageError();
  model.addImage(QByteArray("just some text here"), QStringLiteral("notes.png"));
  EXPECT_EQ(model.imageError(), (ImageError{ImageError::Kind::badFormat, {}}));
  // Exactly the limit is still accepted: the size check refuses only what is larger.
  model.addImage(paddedPng(kFeedbackMaxImageBytes), QStringLiteral("exact.png"));
  model.addImage(pngBytes(), QStringLiteral("shot.txt"));
  model.addImage(pngBytes(), QString());
  ASSERT_EQ(model.images().size(), 3u);
  EXPECT_EQ(model.images()[0].data.size(), kFeedbackMaxImageBytes);
  // The bytes decide the format, not the name: shot.txt holds PNG data and is attached as png.
  EXPECT_EQ(model.images()[1].format, KVFeedbackImageFormat::png);
  EXPECT_EQ(model.images()[1].fileName, QStringLiteral("shot.txt"));
  // The undecodable one stays attached without a preview.
  EXPECT_FALSE(model.thumbnails().contains(model.images()[0].id));
  EXPECT_TRUE(model.thumbnails().contains(model.images()[1].id));

  // Three images are attached now. The next bytes would also fail the format check, so getting
  // tooMany shows that the count is looked at first.
  model.clearImageError();
  model.addImage(QByteArray("not an image at all"), QStringLiteral("x.txt"));
  EXPECT_EQ(model.imageError(), (ImageError{ImageError::Kind::tooMany, {}}));
  EXPECT_EQ(model.imageError()->message(), QStringLiteral("最多添加 3 张截图"));
  EXPECT_EQ((ImageError{ImageError::Kind::tooLarge, QStringLiteral("a.png")}).message(),
            QStringLiteral("“a.png”超过 10 MB，未添加"));

  // The id is copied out before the removal, since it is looked up in the previews after its image
  // has left the list.
  const QUuid removed = model.images()[1].id;
  model.removeImage(removed);
  // The tooMany error from the fourth image goes with the removal, although clearImageError was
  // not called.
  EXPECT_FALSE(model.imageError());
  EXPECT_EQ(model.images().size(), 2u);
  EXPECT_FALSE(model.thumbnails().contains(removed));
  // The third image, added with an empty name, has moved up from index 2 to 1; the name is kept
  // empty and not replaced in the model.
  EXPECT_EQ(model.images()[1].fileName, QString());
  // Puts a fresh error in place, so that the removal of an unknown id has something to clear.
  model.addImage(QByteArray("text"), QStringLiteral("t"));
  model.removeImage(QUuid::createUuid());  // unknown: only the error goes
  EXPECT_FALSE(model.imageError());
  EXPECT_EQ(model.images().size(), 2u);
}

TEST(FeedbackFormImages, HeicScreenshotsGetAPreviewThroughLibheifAndACutOneStaysWithout) {
  KELVANE_REQUIRE_TOOLS("heif-enc");
  KELVANE_REQUIRE_CORPUS("heif/park.heic");
  QTemporaryDir folder;
  const QString png = folder.filePath(QStringLiteral("shot.png"));
  const QString heic = folder.filePath(QStringLiteral("shot.heic"));
  QImage picture(64, 48, QImage::Format_RGB32);
  picture.fill(Qt::darkMagenta);
  ASSERT_TRUE(picture.save(png));
  // execute() blocks until the tool ends and returns its exit code, or a negative value if it
  // cannot start or crashes, so 0 means that the file was written.
  ASSERT_EQ(QProcess::execute(QStringLiteral("heif-enc"), {png, QStringLiteral("-o"), heic}), 0);
  QFile made(heic);
  ASSERT_TRUE(made.open(QIODevice::ReadOnly));
  // The corpus file is cut short: its data lies past the end of the file.
  QFile cut(QString::fromStdString((test::corpus_dir() / "heif/park.heic").string()));
  ASSERT_TRUE(cut.open(QIODevice::ReadOnly));

  FeedbackFormModel model(KVFeedback::live({}));
  model.addImage(made.readAll(), QStringLiteral("shot.heic"));
  model.addImage(cut.readAll(), QStringLiteral("park.heic"));
  // Both files are attached, because the format check reads the head of the data and does not
  // decode it; only the preview depends on decoding.
  ASSERT_EQ(model.images().size(), 2u);
  EXPECT_EQ(model.images()[0].format, KVFeedbackImageFormat::heic);
  EXPECT_EQ(model.images()[1].format, KVFeedbackImageFormat::heic);
  // A 64 by 48 picture comes back at its own size. A missing preview would fail here too, as
  // value() then returns a default with another size.
  EXPECT_EQ(model.thumbnails().value(model.images()[0].id).size(), QSize(64, 48));
  EXPECT_FALSE(model.thumbnails().contains(model.images()[1].id));
}

// The length is counted in user-perceived characters after trimming. "  四个字符\n" leaves 4 and is
// refused, "\n五个字符了 " leaves 5 and passes. Four times e with a combining accent is 8 code units
// but 4 characters, so it is refused as well.
TEST(FeedbackFormText, SendingNeedsATypeAndFiveToTwoThousandCharacters) {
  struct Case {
    QString content;
    bool can;
  } cases[] = {{QStringLiteral(" \n\t\r\n "), false},
               {QStringLiteral("  四个字符\n"), false},
               {QStringLiteral("\n五个字符了 "), true},
               {QString(2000, QChar(u'字')), true},
               {QString(2001, QChar(u'字')), false},
               {QStringLiteral("\U0001F44D\U0001F3FD").repeated(2000), true},  // 2000 characters, 8000 code units
               {QStringLiteral("e\u0301").repeated(4), false}};
  FeedbackFormModel model(KVFeedback::live({}));
  for (const Case& c : cases) {
    model.setType(KVFeedbackType::quality);
    model.setContent(c.content);
    EXPECT_EQ(model.canSubmit(), c.can) << c.content.size();
    // Takes the type away while the content stays, so even the texts of valid length must now be
    // refused.
    model.setType(std::nullopt);
    EXPECT_FALSE(model.canSubmit());
  }
  // Empty content alone raises no hint; contentTooShort also needs the field to have been touched.
  // Five characters then turn it off while the touched flag stays set.
  model.setContent(QString());
  EXPECT_FALSE(model.contentTooShort());
  model.setContentTouched(true);
  EXPECT_TRUE(model.contentTooShort());
  model.setContent(QStringLiteral("够五个字了"));
  EXPECT_FALSE(model.contentTooShort());
}

// Adds a ready-to-send form and a wait to the server fixture, which supplies api_ for forcing
// answers and counting requests.
class FeedbackFormSubmit : public test::FeedbackServerTest {
 protected:
  // The blanks around the content are deliberate: the sent text and the logged content_chars=9 are
  // checked against the trimmed nine characters.
  static void fill(FeedbackFormModel& model) {
    model.setType(KVFeedbackType::suggestion);
    model.setContent(QStringLiteral("  希望支持批量重命名  \n"));
    model.setContact(QStringLiteral("qq 123"));
    model.addImage(pngBytes(), QStringLiteral("a.png"));
  }
  // Returns at once if the phase is not submitting, so it is of use only after submit() has
  // started; false means that the wait ran out.
  static bool settled(const FeedbackFormModel& model) {
    return test::waitUntil([&] { return model.phase() != FeedbackFormModel::Phase::submitting; });
  }
};

TEST_F(FeedbackFormSubmit, SuccessWithoutAHandlerKeepsTheFormAndWithOneResetsBeforeItRuns) {
  FeedbackFormModel model(KVFeedback::live({}));
  model.submit();  // no type: nothing
  EXPECT_EQ(model.phase(), FeedbackFormModel::Phase::idle);
  fill(model);
  model.submit();
  // The phase changes inside submit() itself, before the event loop runs, which is what makes the
  // second call below find a submit in flight.
  EXPECT_EQ(model.phase(), FeedbackFormModel::Phase::submitting);
  EXPECT_FALSE(model.canSubmit());
  model.submit();  // in flight: nothing
  ASSERT_TRUE(settled(model));
  EXPECT_EQ(model.phase(), FeedbackFormModel::Phase::success);
  EXPECT_EQ(model.images().size(), 1u);
  EXPECT_EQ(api_->count(Endpoint::submit), 1);
  const auto parts = api_->lastSubmission();
  ASSERT_TRUE(parts);
  // Parts are read by position: index 0 is the install id and index 2 the content, here without
  // its surrounding blanks.
  EXPECT_EQ((*parts)[2].data, "希望支持批量重命名");
  EXPECT_EQ((*parts)[0].data, appInstallIdentifier().toStdString());

  model.reset();
  fill(model);
  bool ranOnEmptyForm = false;
  // The handler looks at the model while it runs, so the flag becomes true only if the reset came
  // before the call.
  model.setOnSuccess([&] {
    ranOnEmptyForm = model.phase() == FeedbackFormModel::Phase::idle && model.content().isEmpty() &&
                     model.images().empty() && !model.type();
  });
  model.submit();
  // settled() would not do here: it ends when the phase leaves submitting, which does not prove
  // that the handler ran. The flag does.
  ASSERT_TRUE(test::waitUntil([&] { return api_->count(Endpoint::submit) == 2 && ranOnEmptyForm; }));

  const QString log = test::loggedText(test::programHome());
  EXPECT_TRUE(
      log.contains(QStringLiteral("[INFO] [feedback] 意见反馈提交开始 type=suggestion content_chars=9 images=1")));
  EXPECT_TRUE(log.contains(QStringLiteral("[INFO] [feedback] 意见反馈提交成功 type=suggestion")));
  // submit() was called four times, but the call without a type and the one in flight leave no
  // start line, so two remain.
  EXPECT_EQ(log.count(QStringLiteral("意见反馈提交开始")), 2);
}

TEST_F(FeedbackFormSubmit, AFailureKeepsTheFormWithItsReasonAndSendingAgainClearsIt) {
  struct Case {
    FakeResponse answer;
    KVFeedbackError error;
  } cases[] = {{FakeResponse::json("{}", 429), KVFeedbackError::rateLimited()},
               {FakeResponse::json("{}", 502), KVFeedbackError::server(502)}};
  for (const Case& c : cases) {
    FeedbackFormModel model(KVFeedback::live({}));
    fill(model);
    api_->force(Endpoint::submit, c.answer);
    model.submit();
    ASSERT_TRUE(settled(model));
    // A failure leads back to idle, not to a phase of its own; the reason is held in submitError,
    // and the form can be sent again as it stands.
    EXPECT_EQ(model.phase(), FeedbackFormModel::Phase::idle);
    EXPECT_EQ(model.submitError(), c.error);
    EXPECT_EQ(model.contact(), QStringLiteral("qq 123"));
    EXPECT_EQ(model.images().size(), 1u);
    api_->restore(Endpoint::submit);
    model.submit();
    // Checked before the wait: the old error goes as soon as the new submit starts, not when its
    // answer arrives.
    EXPECT_FALSE(model.submitError());
    ASSERT_TRUE(settled(model));
    EXPECT_EQ(model.phase(), FeedbackFormModel::Phase::success);
  }
  EXPECT_TRUE(test::loggedText(test::programHome())
                  .contains(QStringLiteral("[WARN] [feedback] 意见反馈提交失败 type=suggestion error=rateLimited")));
}

TEST_F(FeedbackFormSubmit, ASubmitOutlivingItsModelStillLogs) {
  auto model = std::make_unique<FeedbackFormModel>(KVFeedback::live({}));
  fill(*model);
  model->setContent(QStringLiteral("模型先走了，提交还在"));
  const auto successes = [] { return test::loggedText(test::programHome()).count(QStringLiteral("意见反馈提交成功")); };
  // Earlier submits may have written to the same log, so the test waits for one line more than
  // before and not for a fixed number.
  const qsizetype before = successes();
  model->submit();
  // This is the unique_ptr's reset, which destroys the model while its request is under way, not
  // the form's own reset(). From here on only the log and the server can show the outcome.
  model.reset();
  ASSERT_TRUE(test::waitUntil([&] { return successes() == before + 1; }));
  EXPECT_EQ(api_->count(Endpoint::submit), 1);
}

}  // namespace
}  // namespace kelvane
