// Reference images of the composer against the fake cloud image service with the live client:
// pictures made by ImageMagick in the test are dropped, pasted and picked as QMimeData and URLs;
// the limits and their toasts, failures, removal during preparation, the cross-border hold, and
// the uploaded bytes as the fake service stored them, read back by identify.
#include "ai_reference_intake.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "ai_composer_state.h"
#include "ai_page_fixture.h"
#include "ai_turn_display.h"
#include "compress_queue.h"
#include "fake_ai_api.h"
#include "file_environment.h"
#include "l10n.h"
#include "preferences.h"

namespace kelvane {
namespace {

// Initialised before main, so the environment is registered before any test runs. A core
// application is enough: these tests show no widget but need the event loop, through which
// preparations and uploads report back.
const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

using Status = AIComposerRef::Status;
constexpr int kLongWait = 300000;  // only a hang ends here: the waits end on the state they wait for

// Unlike test::text, this hands the argument list on even when it is empty.
QString text(const char* key, const QStringList& arguments = {}) {
  return l10n::localizedString(QString::fromLatin1(key), arguments);
}

// Runs a tool to its end and returns its trimmed standard output. No shell is involved, so
// arguments such as xc:rgba(0,128,255,0.5) need no quoting. A failure is recorded without ending
// the test, and the caller goes on with an empty string.
QString runTool(const QString& program, const QStringList& arguments, const QByteArray& input = {}) {
  QProcess tool;
  tool.start(program, arguments);
  tool.write(input);
  // The end of input must be signalled: a tool reading from "-" would otherwise wait for more, and
  // the wait below has no time limit.
  tool.closeWriteChannel();
  if (!tool.waitForFinished(-1) || tool.exitCode() != 0) {
    ADD_FAILURE() << program.toStdString() << " failed: " << tool.readAllStandardError().toStdString();
    return {};
  }
  return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

// Pictures made by ImageMagick (the orientation set by exiftool when given), kept for the program.
QUrl picture(const QStringList& arguments, const QString& name, int orientation = 0) {
  // One folder serves all tests and is removed at program exit. The name alone identifies a
  // picture: a second call with the same name but other arguments or another orientation returns
  // the first file unchanged, so each distinct picture needs its own name.
  static QTemporaryDir folder;
  const QString out = folder.filePath(name);
  if (!QFile::exists(out)) {
    runTool(QStringLiteral("convert"), arguments + QStringList{out});
    // With -n the orientation is given as its raw number, and -overwrite_original keeps exiftool
    // from leaving a backup copy beside the picture.
    if (orientation != 0)
      runTool(QStringLiteral("exiftool"), {QStringLiteral("-n"), QStringLiteral("-Orientation=%1").arg(orientation),
                                           QStringLiteral("-overwrite_original"), out});
  }
  return QUrl::fromLocalFile(out);
}

// A 40x30 picture in one flat colour, written as six decimal digits that also read as hex: index 1
// gives #111111 and 8 gives #888888. Index 9 wraps to #000000, the colour of index 0, though the
// file names still differ.
QUrl smallPng(int index) {
  return picture({QStringLiteral("-size"), QStringLiteral("40x30"),
                  QStringLiteral("xc:#%1").arg(index * 111111 % 999999, 6, 10, QLatin1Char('0'))},
                 QStringLiteral("small%1.png").arg(index));
}

// A file that cannot be opened gives an empty array, not a test failure.
QByteArray bytesOf(const QUrl& url) {
  QFile file(url.toLocalFile());
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Carries only URLs, no image bytes. Callers often pass the temporary straight on, so the object
// is gone once that expression ends and the intake must have taken what it needs by then.
std::unique_ptr<QMimeData> filesData(const std::vector<QUrl>& urls) {
  auto data = std::make_unique<QMimeData>();
  data->setUrls(QList<QUrl>(urls.begin(), urls.end()));
  return data;
}

test::FakeResponse reply(int status, const char* body) {
  test::FakeResponse made;
  made.status = status;
  made.body = body;
  return made;
}

// The page as the tests of the intake see it. refs() is a view into the published state, which
// changes as the event loop runs, so the tests copy an id before waiting and read the list afresh
// afterwards.
struct Intake : test::LivePage {
  const std::vector<AIComposerRef>& refs() const { return model->published().composer.refs; }
  std::vector<QString> toasts() const {
    std::vector<QString> texts;
    for (const auto& toast : model->published().toasts) texts.push_back(toast.text);
    return texts;
  }
  // Waits until no reference is still preparing or uploading (failed ones are gone).
  bool settle() {
    return test::waitUntil(
        [this] {
          // An empty list passes at once, so tests that expect a reference to fail first check
          // that it was there. A reference held for consent stays uploading and would keep this
          // waiting until the time limit.
          return std::ranges::none_of(refs(), [](const AIComposerRef& ref) { return ref.status != Status::ready; });
        },
        kLongWait);
  }
  // Counts requests by their path, so zero shows that a picture failed or was removed before
  // anything was sent.
  std::size_t uploadRequests() const {
    std::size_t count = 0;
    for (const auto& path : server.paths()) count += path.find("/api/ai/uploads") != std::string::npos;
    return count;
  }
};

// The draft holds one reference and the limit is 4, so of six dropped files the first three are
// taken, in order, and land at positions 1 to 3.
TEST(AIReferenceIntake, DroppedFilesAreTrimmedToTheLimitAndUploaded) {
  Intake page;
  page.compose([](AIComposerDraft& draft) { draft.refs.push_back(test::readyRef()); });
  std::vector<QUrl> six;
  for (int i = 0; i < 6; ++i) six.push_back(smallPng(i));
  EXPECT_TRUE(acceptDrop(*page.model, *filesData(six)));
  EXPECT_EQ(page.toasts(), (std::vector<QString>{text("desktop.aiimage.toast.refsTrimmed", {"4", "3"})}));
  ASSERT_EQ(page.refs().size(), 4u);
  EXPECT_EQ(page.refs()[1].name, QStringLiteral("small0.png"));
  EXPECT_EQ(page.refs()[1].sourceURL, six[0]);
  // The event loop has not run since the drop, so no result of the preparation can have arrived
  // yet.
  EXPECT_EQ(page.refs()[1].status, Status::preparing);
  EXPECT_FALSE(page.model->published().modal) << "the draft held a reference: no portrait question";
  ASSERT_TRUE(page.settle());
  ASSERT_EQ(page.refs().size(), 4u);
  // Starts at 1 because position 0 is the reference put in by hand, which was never prepared or
  // uploaded and has no thumbnail.
  for (std::size_t i = 1; i < 4; ++i) {
    ASSERT_TRUE(page.refs()[i].input) << i;
    EXPECT_EQ(page.refs()[i].input->kind, AIRefKind::upload);
    EXPECT_FALSE(page.refs()[i].thumbnail.isNull());
  }
  const auto uploads = page.api.uploads();
  ASSERT_EQ(uploads.size(), 3u);
  // The service gets a fixed name. The file's own name stays on this side, kept in the cache under
  // the upload's id, as checked next.
  for (const auto& upload : uploads) EXPECT_EQ(upload.fileName, "reference.jpg");
  EXPECT_EQ(page.model->store().cache().sourceNames().name(page.refs()[1].input->id), QStringLiteral("small0.png"));

  // Full: drops, pastes and a delivered image are refused with the limit.
  page.model->publish([](AIImageViewModel::Published& state) { state.toasts.clear(); });
  // True means the drop was handled, even though nothing was added.
  EXPECT_TRUE(acceptDrop(*page.model, *filesData({smallPng(7)})));
  QMimeData pasted;
  pasted.setData(QStringLiteral("image/png"), bytesOf(smallPng(8)));
  EXPECT_TRUE(pasteReferences(*page.model, pasted));
  editAsReference(*page.model, AIImageInfo{});
  EXPECT_EQ(page.refs().size(), 4u);
  // Each of the three refusals adds its own toast; equal texts are not merged into one.
  EXPECT_EQ(page.toasts(), std::vector<QString>(3, text("desktop.aiimage.toast.refsFull", {"4"})));
}

// The template allows one reference, yet a drop of two is taken whole, since drops are measured
// against the service's limit. The picker measures against the template: with two held and one
// allowed it does not open and names the limit 1.
TEST(AIReferenceIntake, TheIntakeUsesTheServiceLimitAndThePickerTheTemplates) {
  Intake page;
  AITemplate single = test::templateOf(1, QStringLiteral("image"));
  single.maxRefs = 1;
  page.model->publish([&](AIImageViewModel::Published& state) {
    state.catalog = AICatalog{QStringLiteral("v1"), {single}, {}};
    state.composer.templateId = 1;
  });
  EXPECT_TRUE(acceptDrop(*page.model, *filesData({smallPng(0), smallPng(1)})));
  EXPECT_EQ(page.refs().size(), 2u);
  EXPECT_TRUE(page.toasts().empty());
  ASSERT_TRUE(page.model->published().modal) << "the first references of an empty draft";
  EXPECT_EQ(page.model->published().modal->id(), QStringLiteral("portrait"));
  int opened = 0;
  // The callback stands for opening the file panel, so a count of zero means the picker refused
  // before asking for one.
  pickReferenceImages(*page.model, [&](bool) { ++opened; });
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(page.toasts(), (std::vector<QString>{text("desktop.aiimage.toast.refsFull", {"1"})}));
  EXPECT_FALSE(canAddReference(*page.model));
  // Lets both uploads finish while the page and its server still exist.
  ASSERT_TRUE(page.settle());
}

// A drop without images is consumed with a toast, whereas a paste without images returns false and
// shows nothing, so the caller can still treat it as text.
TEST(AIReferenceIntake, WhatIsNoImageIsRefusedOrLeftToTheTextPaste) {
  Intake page;
  QTemporaryDir folder;
  const QString pdf = folder.filePath(QStringLiteral("paper.pdf"));
  {
    // The block closes the file, so its contents are on disk before the drop looks at it.
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n");
  }
  EXPECT_TRUE(acceptDrop(*page.model, *filesData({QUrl::fromLocalFile(pdf)})));
  EXPECT_EQ(page.toasts(), (std::vector<QString>{text("desktop.aiimage.toast.notImage")}));
  EXPECT_TRUE(page.refs().empty());

  QMimeData words;
  words.setText(QStringLiteral("a cat"));
  EXPECT_FALSE(pasteReferences(*page.model, words));
  EXPECT_FALSE(pasteReferences(*page.model, *filesData({QUrl::fromLocalFile(pdf)}))) << "no image among the files";

  // Bytes that claim to be a PNG and are none: read failed, the reference goes.
  QMimeData broken;
  // The eight signature bytes of a PNG followed by ten letters, 18 in all. Type and signature both
  // look right, so the reference is added first and fails only when the picture is decoded.
  broken.setData(QStringLiteral("image/png"), QByteArray("\x89PNG\r\n\x1a\nnot really", 18));
  EXPECT_TRUE(pasteReferences(*page.model, broken));
  ASSERT_EQ(page.refs().size(), 1u);
  EXPECT_TRUE(page.refs()[0].name.isEmpty());
  ASSERT_TRUE(page.settle());
  EXPECT_TRUE(page.refs().empty());
  ASSERT_FALSE(page.toasts().empty());
  EXPECT_EQ(page.toasts().back(), text("desktop.aiimage.toast.readFailed"));
  EXPECT_EQ(page.uploadRequests(), 0u);
}

// With the gate asking for a login, the entry points answer differently: a drop is declined, an
// image paste is swallowed so it does not end up as text, and the picker stays shut. None of them
// shows a toast.
TEST(AIReferenceIntake, ALockedComposerTakesNothing) {
  Intake page;
  AIConfig config;
  config.gate = AIGate{QStringLiteral("login_required"), std::nullopt, std::nullopt, std::nullopt};
  page.configure(config);
  EXPECT_FALSE(acceptDrop(*page.model, *filesData({smallPng(0)})));
  QMimeData pasted;
  pasted.setData(QStringLiteral("image/png"), bytesOf(smallPng(0)));
  EXPECT_TRUE(pasteReferences(*page.model, pasted)) << "an image paste is consumed";
  int opened = 0;
  pickReferenceImages(*page.model, [&](bool) { ++opened; });
  EXPECT_EQ(opened, 0);
  EXPECT_TRUE(page.refs().empty());
  EXPECT_TRUE(page.toasts().empty());
}

TEST(AIReferenceIntake, TooLargeAfterEncodingNamesTheLimitInWholeMiB) {
  Intake page;
  // Colour noise stays above 2 MiB as a JPEG at 2048 pixels. (The message names the limit, so
  // the default's 20 is checked through the message rule below.)
  AIConfig config;
  // The fourth value is the byte limit, 2 MiB or 2097152 bytes, which the toast below names as 2.
  // The last is the longest edge in pixels, which the 2048x2048 noise just meets, so it is not
  // made smaller.
  config.limits = AILimits{4, 4, 1000, 2 * 1048576, 2048};
  page.configure(config);
  const QUrl noise =
      picture({QStringLiteral("-size"), QStringLiteral("2048x2048"), QStringLiteral("xc:white"),
               QStringLiteral("+noise"), QStringLiteral("Random"), QStringLiteral("-quality"), QStringLiteral("95")},
              QStringLiteral("noise.jpg"));
  QMimeData pasted;
  pasted.setData(QStringLiteral("image/jpeg"), bytesOf(noise));
  EXPECT_TRUE(pasteReferences(*page.model, pasted));
  ASSERT_TRUE(page.settle());
  EXPECT_TRUE(page.refs().empty());
  ASSERT_FALSE(page.toasts().empty());
  EXPECT_EQ(page.toasts().back(), text("desktop.aiimage.toast.tooLargeUnnamed", {"2"}));
  EXPECT_EQ(page.uploadRequests(), 0u);

  struct Case {
    qint64 limit;
    const char* name;
    QString message;
  };
  // The limit is rounded down to whole MiB but never below 1: 3 * 1048576 + 1048575 is one byte
  // short of 4 MiB and reads 3, and 1000 bytes read 1. An empty name selects the message without a
  // name.
  for (const Case& c : std::vector<Case>{
           {20971520, "", text("desktop.aiimage.toast.tooLargeUnnamed", {"20"})},
           {3 * 1048576 + 1048575, "a.png", text("desktop.aiimage.toast.tooLarge", {"a.png", "3"})},
           {1000, "", text("desktop.aiimage.toast.tooLargeUnnamed", {"1"})},
       })
    EXPECT_EQ(referenceErrorMessage(AIReferenceError::tooLarge(c.limit), QString::fromLatin1(c.name)), c.message);
  // Both kinds of failure show the same text, with neither the file's name nor the encoder's
  // detail.
  EXPECT_EQ(referenceErrorMessage(AIReferenceError::undecodable(), QStringLiteral("a")),
            text("desktop.aiimage.toast.readFailed"));
  EXPECT_EQ(referenceErrorMessage(AIReferenceError::encodeFailed(QStringLiteral("x")), QString()),
            text("desktop.aiimage.toast.readFailed"));
}

TEST(AIReferenceIntake, AFileOverTheReadLimitIsRefusedUnread) {
  Intake page;
  QTemporaryDir folder;
  const QString huge = folder.filePath(QStringLiteral("huge.png"));
  {
    // A sparse file: a PNG's first bytes, then 300 MiB of holes.
    QFile file(huge);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Starts with a complete, valid picture, so neither the name nor the first bytes give a reason
    // to refuse the file; what sets it apart is its length.
    file.write(bytesOf(smallPng(0)));
    ASSERT_TRUE(file.resize(qint64{300} << 20));
  }
  EXPECT_TRUE(acceptDrop(*page.model, *filesData({QUrl::fromLocalFile(huge)})));
  // Checked before settling: the file is accepted as a reference first and refused only during
  // preparation.
  ASSERT_EQ(page.refs().size(), 1u);
  ASSERT_TRUE(page.settle());
  EXPECT_TRUE(page.refs().empty());
  ASSERT_FALSE(page.toasts().empty());
  EXPECT_EQ(page.toasts().back(), text("desktop.aiimage.toast.readFailed"));
  EXPECT_EQ(page.uploadRequests(), 0u);
}

TEST(AIReferenceIntake, RemovingAReferenceWhileItIsPreparedUploadsNothing) {
  Intake page;
  EXPECT_TRUE(acceptDrop(*page.model, *filesData({smallPng(0)})));
  ASSERT_EQ(page.refs().size(), 1u);
  // Removed before the event loop runs again, so the result of the preparation arrives for an id
  // that is no longer in the draft and must be dropped.
  removeRef(*page.model, page.refs()[0].id);
  // The preparation ends on the pool and its result arrives through the event loop.
  compressQueue().waitForDone();
  // Waiting for the pool runs no events, so the result is still queued here. The first pass
  // delivers it and the second handles what that may have posted.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_TRUE(page.refs().empty());
  EXPECT_EQ(page.uploadRequests(), 0u);
  EXPECT_TRUE(page.api.uploads().empty());
}

TEST(AIReferenceIntake, ACrossBorderRefusalHoldsTheUploadUntilItIsResumed) {
  Intake page;
  int refused = 0;
  page.api.force("POST", "/api/ai/uploads", [&](const test::FakeRequest&) {
    ++refused;
    return reply(403, R"({"error":"consent_required","consent_kind":"cross_border"})");
  });
  EXPECT_TRUE(acceptDrop(*page.model, *filesData({smallPng(0)})));
  const QUuid id = page.refs()[0].id;
  // Waits on the held map instead of settle(), because a held reference keeps the status
  // uploading.
  ASSERT_TRUE(test::waitUntil([&] { return page.model->held().pendingCrossBorderUploads.contains(id); }, kLongWait));
  EXPECT_EQ(page.refs()[0].status, Status::uploading);
  EXPECT_TRUE(page.model->published().crossBorderDemanded);
  EXPECT_TRUE(page.toasts().empty());
  EXPECT_EQ(refused, 1);

  int accepted = 0;
  page.api.force("POST", "/api/ai/uploads", [&](const test::FakeRequest&) {
    ++accepted;
    return reply(200, R"({"upload_id":"up_held","width":40,"height":30,"bytes":10,"mime":"image/jpeg"})");
  });
  // A copy, not a reference: resuming removes the entry from the map while the upload still needs
  // the name and the prepared picture.
  const auto [name, prepared] = page.model->held().pendingCrossBorderUploads.at(id);
  test::finish(resumeReferenceUpload(QPointer(page.model.get()), id, name, prepared));
  EXPECT_EQ(accepted, 1);
  // Still 1: the held upload was sent once before the consent and once on resuming, with no retry
  // in between.
  EXPECT_EQ(refused, 1);
  ASSERT_EQ(page.refs().size(), 1u);
  EXPECT_EQ(page.refs()[0].status, Status::ready);
  EXPECT_EQ(page.refs()[0].input, (AIRefInput{AIRefKind::upload, QStringLiteral("up_held")}));
  EXPECT_FALSE(page.model->held().pendingCrossBorderUploads.contains(id));

  // Once the consent is given, any other refusal shows its catalogue title and the reference goes.
  page.model->publish([](AIImageViewModel::Published& state) { state.crossBorderDemanded = false; });
  page.api.force("POST", "/api/ai/uploads",
                 [](const test::FakeRequest&) { return reply(415, R"({"error":"unsupported_media_type"})"); });
  EXPECT_TRUE(acceptDrop(*page.model, *filesData({smallPng(1)})));
  ASSERT_TRUE(page.settle());
  // The one left is the resumed upload; the reference refused with 415 is gone.
  EXPECT_EQ(page.refs().size(), 1u);
  EXPECT_EQ(page.toasts().back(), aiErrorTitle(QStringLiteral("unsupported_media_type")));
}

TEST(AIReferenceIntake, PickerCancelAndSampleAddresses) {
  Intake page;
  AITemplate vector = test::templateOf(4, QStringLiteral("vector"));
  vector.sampleUrl = QStringLiteral("file:///etc/passwd");
  page.model->publish([&](AIImageViewModel::Published& state) {
    state.catalog = AICatalog{QStringLiteral("v1"), {vector}, {}};
    state.composer.templateId = 4;
    state.composer.refs.push_back(test::readyRef());
  });
  // Optional, so that a callback that never ran can be told from one that ran with false.
  std::optional<bool> multiple;
  pickReferenceImages(*page.model, [&](bool many) { multiple = many; });
  ASSERT_EQ(multiple, false) << "a vector template picks one file";
  // The draft already holds a reference, so the next pick is to replace that one instead of adding
  // a second.
  EXPECT_EQ(page.model->vectorController().replaceTarget(), page.refs()[0].id);
  referencePanelDidEnd(*page.model, std::nullopt);
  EXPECT_FALSE(page.model->vectorController().replaceTarget()) << "a cancel clears the replace target";

  // A sample that names a local file is no sample: nothing read, nothing added, no toast.
  test::finish(useTemplateSample(QPointer(page.model.get())));
  EXPECT_EQ(page.refs().size(), 1u);
  EXPECT_TRUE(page.toasts().empty());
  EXPECT_TRUE(page.server.requests().empty());
}

// Each case changes one thing: a 300x200 picture with orientation 6 arrives turned as 200x300,
// CMYK arrives as sRGB, a half-transparent 16-bit PNG stays a PNG, and an opaque PNG of 4096x1024
// becomes a JPEG halved to 2048x512 to fit the 2048 edge.
TEST(AIReferenceIntake, UploadedBytesAreUprightWithinTheEdgeAsIdentifyReadsThem) {
  Intake page;
  struct Case {
    QUrl file;
    const char* format;
    const char* size;
  };
  const std::vector<Case> cases{
      {picture({QStringLiteral("-size"), QStringLiteral("300x200"), QStringLiteral("gradient:red-blue")},
               QStringLiteral("turned.jpg"), 6),
       "JPEG", "200x300"},
      {picture({QStringLiteral("-size"), QStringLiteral("120x80"), QStringLiteral("xc:orange"),
                QStringLiteral("-colorspace"), QStringLiteral("CMYK")},
               QStringLiteral("cmyk.jpg")),
       "JPEG", "120x80"},
      {picture({QStringLiteral("-size"), QStringLiteral("64x48"), QStringLiteral("xc:rgba(0,128,255,0.5)"),
                QStringLiteral("-depth"), QStringLiteral("16")},
               QStringLiteral("deep.png")),
       "PNG", "64x48"},
      {picture({QStringLiteral("-size"), QStringLiteral("4096x1024"), QStringLiteral("xc:green")},
               QStringLiteral("wide.png")),
       "JPEG", "2048x512"},
  };
  for (const Case& c : cases) {
    // One page serves all cases and its uploads add up, so each case checks for exactly one more
    // and reads the last.
    const std::size_t before = page.api.uploads().size();
    page.compose([](AIComposerDraft& draft) { draft.refs.clear(); });
    EXPECT_TRUE(acceptDrop(*page.model, *filesData({c.file})));
    ASSERT_TRUE(page.settle());
    ASSERT_EQ(page.api.uploads().size(), before + 1) << c.format << " " << c.size;
    const QByteArray stored = QByteArray::fromStdString(page.api.uploads().back().data);
    // Reads the stored bytes from standard input and prints four words, for the first case JPEG
    // and 200x300 followed by the orientation and the colour space.
    const QString seen = runTool(
        QStringLiteral("identify"),
        {QStringLiteral("-format"), QStringLiteral("%m %wx%h %[orientation] %[colorspace]"), QStringLiteral("-")},
        stored);
    const QStringList parts = seen.split(QLatin1Char(' '));
    ASSERT_EQ(parts.size(), 4) << seen.toStdString();
    EXPECT_EQ(parts[0], QString::fromLatin1(c.format)) << c.size;
    EXPECT_EQ(parts[1], QString::fromLatin1(c.size)) << c.format;
    // Either no orientation is recorded or it says upright; any other value would make a viewer
    // turn pixels that are already turned.
    EXPECT_TRUE(parts[2] == QLatin1String("Undefined") || parts[2] == QLatin1String("TopLeft")) << seen.toStdString();
    EXPECT_EQ(parts[3], QStringLiteral("sRGB")) << seen.toStdString();
  }
}

}  // namespace
}  // namespace kelvane
