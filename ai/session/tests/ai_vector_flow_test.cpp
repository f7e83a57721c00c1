// The vectorisation mode of the page against the fake cloud image service with the live client:
// sources dropped, picked and replaced, their preparation (limits, SVG refusal, removal while
// preparing), the vectorisation upload and its verdict, the precheck of held pictures, the
// cross-border hold, the redo of a finished turn and the fetch of one vector file with its single
// record refresh. The service's request log is the witness.
#include "ai_vector_flow.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <future>

#include <gtest/gtest.h>

#include "ai_composer_state.h"
#include "ai_gate_consent.h"
#include "ai_page_fixture.h"
#include "ai_send_flow.h"
#include "ai_turn_display.h"
#include "compress_queue.h"
#include "file_environment.h"
#include "l10n.h"

namespace kelvane {
namespace {

// The namespace-scope initialiser runs before main, so the environment is handed over before the
// first test starts.
const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

using Status = AIComposerRef::Status;
constexpr int kLongWait = 300000;  // only a hang ends here: the waits end on the state they wait for

// Expected texts go through the same localisation table as the page's texts, so the tests compare
// by key and do not depend on the wording of a translation.
QString text(const char* key, const QStringList& arguments = {}) {
  return l10n::localizedString(QString::fromLatin1(key), arguments);
}

// Builds the title the user sees for a service error code: the code's row gives a key prefix and
// the title's arguments, and ".title" picks the string. The tests can thus name an error by its
// code alone.
QString codeTitle(const char* code) {
  const AIErrorSpec& row = AIErrorSpec::forCode(QString::fromLatin1(code));
  return localizedFormat(row.keyPrefix() + QStringLiteral(".title"), row.titleArgs, {});
}

// Pictures made by ImageMagick, kept for the program.
QUrl picture(const QStringList& arguments, const QString& name) {
  // The static folder lives until the process ends, so the URLs stay valid across tests and a
  // picture is made once.
  static QTemporaryDir folder;
  const QString out = folder.filePath(name);
  // The file name alone decides whether a picture is made again. A second call with the same name
  // and other arguments gets the first picture, so each distinct picture needs its own name.
  if (!QFile::exists(out)) {
    QProcess tool;
    tool.start(QStringLiteral("convert"), arguments + QStringList{out});
    // The wait has no time limit and also returns false when the tool cannot be started. The
    // failure is recorded without leaving the function, so the caller still gets a URL, to a file
    // that may not exist.
    if (!tool.waitForFinished(-1) || tool.exitCode() != 0) ADD_FAILURE() << "convert failed for " << name.toStdString();
  }
  return QUrl::fromLocalFile(out);
}

// The index sets both the file name and the colour. The product is written as six decimal digits,
// which are valid hex digits too: 0 gives #000000, 1 gives #111111, 3 gives #333333. Index 9 wraps
// to 0 and repeats the first colour, so only 0 to 8 differ in their pixels.
QUrl smallPng(int index) {
  return picture({QStringLiteral("-size"), QStringLiteral("64x48"),
                  QStringLiteral("xc:#%1").arg(index * 111111 % 999999, 6, 10, QLatin1Char('0'))},
                 QStringLiteral("source%1.png").arg(index));
}

// Writes into a folder of its own, apart from the one used for the generated pictures, so equal
// names do not collide. The QFile closes as the function returns, which flushes the bytes before
// the caller uses the URL.
QUrl writeFile(const QString& name, const QByteArray& bytes) {
  static QTemporaryDir folder;
  QFile file(folder.filePath(name));
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) ADD_FAILURE() << "cannot write " << name.toStdString();
  return QUrl::fromLocalFile(file.fileName());
}

// The callers dereference the returned temporary inside the call to acceptDrop, so the data dies
// at the end of that expression and the drop has to take what it needs before it returns.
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

// An enum variable with the default "keep" is what lets the tests tell an untouched background
// from a chosen one: they use "remove" wherever a choice must be seen to carry over. No reference
// limit is set here, and the source limit test counts on that.
AITemplate vectorTemplateOf(qint64 id) {
  AITemplate made = test::templateOf(id, QStringLiteral("vector"));
  AITemplateVariable background;
  background.key = QStringLiteral("background");
  background.type = QStringLiteral("enum");
  background.label = QStringLiteral("Background");
  background.options = std::vector<AIVariableOption>{{QStringLiteral("keep"), QStringLiteral("Keep")},
                                                    {QStringLiteral("remove"), QStringLiteral("Remove")}};
  background.defaultValue = QStringLiteral("keep");
  made.variables = {background};
  return made;
}

// A live page that starts in vectorisation mode: the catalogue holds an image template with id 1
// and the vector template with id 5, and 5 is already selected. Tests that need to enter the mode
// themselves first reset the template id.
struct Vector : test::LivePage {
  Vector() {
    model->publish([](AIImageViewModel::Published& state) {
      state.catalog = AICatalog{QStringLiteral("v1"), {test::templateOf(1, QStringLiteral("image")), vectorTemplateOf(5)}, {}};
      state.composer.templateId = 5;
    });
  }
  // Refers into the published state and so follows every change. Tests that compare a source
  // before and after a change copy its id first.
  const std::vector<AIComposerRef>& refs() const { return model->published().composer.refs; }
  std::vector<QString> toasts() const {
    std::vector<QString> texts;
    for (const auto& toast : model->published().toasts) texts.push_back(toast.text);
    return texts;
  }
  // Waits until no source is preparing or uploading and no precheck is pending.
  bool settle() {
    // Both conditions are needed. A held picture is ready from the start while its precheck still
    // runs, and a new source is pending before it is ready. Empty lists satisfy both, so a dropped
    // source ends the wait as well. A source parked for consent stays in uploading and would keep
    // this waiting.
    return test::waitUntil(
        [this] {
          return std::ranges::none_of(refs(), [](const AIComposerRef& ref) { return ref.status != Status::ready; }) &&
                 std::ranges::none_of(model->vectorController().prechecks(),
                                      [](const auto& entry) { return entry.second.isPending(); });
        },
        kLongWait);
  }
  // Counts requests by exact path, whatever their method or answer, so refused requests count too.
  std::size_t requests(const std::string& path) const {
    std::size_t count = 0;
    for (const auto& seen : server.paths()) count += seen == path;
    return count;
  }
  // Empty both when the source has no precheck entry and when its entry holds no verdict yet. An
  // index past the end throws from at(), so tests check the number of sources first.
  std::optional<AIVectorCheck> verdict(std::size_t index) const {
    const auto status = model->vectorController().precheckStatus(refs().at(index).id);
    return status ? status->checked : std::nullopt;
  }
  // The second member reads the file only when it is called. It captures the path by value, so it
  // can run after this item and the URL are gone.
  AIRefSourceItem item(const QUrl& url) const {
    const QString path = url.toLocalFile();
    return {url.fileName(), [path] { return readReferenceFile(path, kReferenceFileLimit); }, url};
  }
};

TEST(AIVectorFlow, ADroppedPictureIsPreparedAsAPngUploadedForVectorisationAndJudged) {
  Vector page;
  // The verdict has to be in place before the drop, because the upload's answer carries it. The
  // service names its first upload up_1, as the input check further down confirms.
  page.api.setVectorCheck("up_1", R"({"class":"photo","action":"confirm","reason":"photo","hints":[]})");
  EXPECT_TRUE(acceptDrop(*page.model, *filesData({smallPng(0), smallPng(1), smallPng(2)})));
  EXPECT_EQ(page.toasts(), (std::vector<QString>{text("desktop.aiimage.vector.composer.multiImage")}))
      << "three at once: the one-at-a-time notice";
  ASSERT_EQ(page.refs().size(), 1u);
  // The drop returns before the preparation ends. These checks run before any wait, so they see
  // the first state: one source in preparation, with its verdict already shown as pending although
  // nothing has been sent.
  EXPECT_EQ(page.refs()[0].status, Status::preparing);
  EXPECT_TRUE(page.refs()[0].vectorUpload);
  EXPECT_EQ(vectorCheckDisplay(*page.model, page.refs()[0].id), AIVectorCheckDisplay::make(AIVectorPrecheckStatus::pending()));
  ASSERT_TRUE(page.settle());
  ASSERT_EQ(page.refs().size(), 1u);
  EXPECT_EQ(page.refs()[0].name, QStringLiteral("source0.png"));
  EXPECT_EQ(page.refs()[0].input, (AIRefInput{AIRefKind::upload, QStringLiteral("up_1")}));
  EXPECT_FALSE(page.refs()[0].thumbnail.isNull());
  const auto uploads = page.api.uploads();
  ASSERT_EQ(uploads.size(), 1u) << "only the first picture is prepared and sent";
  EXPECT_EQ(uploads[0].purpose, std::optional<std::string>("vectorize"));
  // The service gets a fixed file name; the user's own name stays on the source and in the cache
  // of source names.
  EXPECT_EQ(uploads[0].fileName, "source.png");
  EXPECT_EQ(uploads[0].contentType, "image/png");
  // The bytes themselves are compared with the eight-byte PNG signature, since the content type
  // would not reveal data in another format.
  EXPECT_EQ(uploads[0].data.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  ASSERT_TRUE(page.verdict(0));
  EXPECT_EQ(page.verdict(0)->action, QStringLiteral("confirm"));
  EXPECT_EQ(page.model->store().cache().sourceNames().name(QStringLiteral("up_1")), QStringLiteral("source0.png"))
      << "the user's file name is remembered for the download";
  // The send path asks for the confirmation with the photo texts.
  AIBalance balance;
  // The balance of 100 covers the price of 12, the last of the five prices, so what opens is the
  // question about the photo and not one about missing points.
  balance.available = 100;
  page.fillWallet(balance, AIPrices{0, 0, 0, 0, 12});
  EXPECT_EQ(vectorPoints(*page.model), 12);
  // True means that a question was put and sending has to wait for the answer, which is why the
  // fake service has seen no turn at the end.
  EXPECT_TRUE(confirmVectorIfNeeded(*page.model));
  ASSERT_TRUE(page.model->published().modal);
  const auto* asked = std::get_if<AIModal::VectorConfirm>(&page.model->published().modal->sheet);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->request.ack, QStringLiteral("photo"));
  EXPECT_TRUE(page.api.turnBodies().empty());
}

TEST(AIVectorFlow, TheSourceLimitComesFromTheVectorTemplateElseTheServiceAndIsOneWithoutATemplate) {
  struct Case {
    const char* name;
    bool vectorTemplate;
    std::size_t kept;
  };
  for (const Case& c : std::vector<Case>{{"no vector template", false, 1}, {"maxRefs absent", true, 4}}) {
    Vector page;
    // Publishing a catalogue with only the image template and clearing the selection takes away
    // the vector template the fixture put in place, which leaves the limit of one.
    if (!c.vectorTemplate)
      page.model->publish([](AIImageViewModel::Published& state) {
        state.catalog = AICatalog{QStringLiteral("v2"), {test::templateOf(1, QStringLiteral("image"))}, {}};
        state.composer.templateId.reset();
      });
    // Each call brings a single picture, so the notice can only come from the limit and not from
    // several pictures arriving together. With a limit of 4 the fifth call is refused; with a
    // limit of 1 the second to fifth are.
    for (int i = 0; i < 5; ++i)
      addVectorSources(*page.model, {page.item(smallPng(i))}, AIComposerRef::Source::upload, std::nullopt);
    // Counted before the wait, so sources still in preparation take up places too. The upload
    // count after the wait shows that the refused pictures were not sent.
    EXPECT_EQ(page.refs().size(), c.kept) << c.name;
    EXPECT_EQ(page.toasts().back(), text("desktop.aiimage.vector.composer.multiImage")) << c.name;
    ASSERT_TRUE(page.settle()) << c.name;
    EXPECT_EQ(page.api.uploads().size(), c.kept) << c.name;
  }
}

TEST(AIVectorFlow, PreparationFailuresDropTheSourceWithTheirTexts) {
  // Random pixels do not compress: about 4.3 MB of PNG at 1200 × 1200.
  const QUrl noisy = picture({QStringLiteral("-size"), QStringLiteral("1200x1200"), QStringLiteral("xc:"),
                              QStringLiteral("+noise"), QStringLiteral("Random")},
                             QStringLiteral("noisy.png"));
  const QByteArray svg = "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\"/>";
  // A case sets the configured upload limit, the expected toast and whether the file name alone is
  // enough to refuse the file.
  struct Case {
    const char* name;
    QUrl file;
    qint64 maxUploadBytes;
    QString toast;
    bool refusedByName;
  };
  // The number in the size toast fits whole units of 1048576 bytes, rounded down but not below 1:
  // 3000000 is 2.86 units and reads 2, while 500000 is 0.48 and reads 1. The other cases have a
  // limit of 20 units, so size plays no part in their refusal.
  const std::vector<Case> cases{
      {"over 3 000 000", noisy, 3000000, text("desktop.aiimage.toast.tooLargeUnnamed", {"2"}), false},
      {"over 500 000", noisy, 500000, text("desktop.aiimage.toast.tooLargeUnnamed", {"1"}), false},
      {"svg by name in capitals", writeFile(QStringLiteral("LOGO.SVG"), svg), 20971520,
       text("desktop.aiimage.vector.input.svgRejected"), true},
      {"svg by content under a png name", writeFile(QStringLiteral("logo.png"), svg), 20971520,
       text("desktop.aiimage.vector.input.svgRejected"), false},
      {"too small", picture({QStringLiteral("-size"), QStringLiteral("20x12"), QStringLiteral("xc:red")},
                            QStringLiteral("tiny.png")),
       20971520, text("desktop.aiimage.vector.precheck.tooSmall"), false},
  };
  for (const Case& c : cases) {
    Vector page;
    AIConfig config;
    config.enabled = true;
    config.gate = AIGate{};
    config.gate->state = QStringLiteral("ready");
    AILimits limits;
    limits.maxUploadBytes = c.maxUploadBytes;
    config.limits = limits;
    page.configure(config);
    EXPECT_TRUE(acceptDrop(*page.model, *filesData({c.file}))) << c.name;
    // A refusal by name happens during the drop, so no source ever appears. The other files have
    // to be read first: their source shows up in preparation and is taken away when that fails.
    EXPECT_EQ(page.refs().size(), c.refusedByName ? 0u : 1u) << c.name;
    ASSERT_TRUE(page.settle()) << c.name;
    EXPECT_TRUE(page.refs().empty()) << c.name;
    // A precheck entry left behind for a dropped source would stay pending, so it has to go
    // together with the source.
    EXPECT_TRUE(page.model->vectorController().prechecks().empty()) << c.name;
    EXPECT_EQ(page.toasts(), (std::vector<QString>{c.toast})) << c.name;
    // All these refusals are made locally, before any request to the service.
    EXPECT_EQ(page.requests("/api/ai/uploads"), 0u) << c.name;
  }
}

TEST(AIVectorFlow, ASourceRemovedWhilePreparedIsNeverUploaded) {
  Vector page;
  // The gate holds the preparation inside its read step until the test opens it. The item is
  // copied into the list, so its closure must be copyable; hence a shared_future, as a plain
  // future can only be moved. Being declared after the page, the promise is destroyed before it if
  // an assertion ends the test early, and that releases the waiting reader.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  const QString path = smallPng(0).toLocalFile();
  AIRefSourceItem held{QStringLiteral("held.png"),
                       [opened, path] {
                         opened.wait();
                         return readReferenceFile(path, kReferenceFileLimit);
                       },
                       std::nullopt};
  addVectorSources(*page.model, {held}, AIComposerRef::Source::upload, std::nullopt);
  ASSERT_EQ(page.refs().size(), 1u);
  // The removal has to come before the gate opens; otherwise the preparation could finish first
  // and the test would not cover a removal in the middle of it.
  removeRef(*page.model, page.refs()[0].id);
  EXPECT_TRUE(page.model->vectorController().prechecks().empty());
  gate.set_value();
  // The preparation ends on the pool and its result arrives through the event loop.
  compressQueue().waitForDone();
  // The fixture's own settle would not do here: with no sources and no prechecks left it returns
  // at once, before the late result has been delivered.
  test::settle();
  EXPECT_TRUE(page.refs().empty());
  EXPECT_TRUE(page.toasts().empty());
  EXPECT_EQ(page.requests("/api/ai/uploads"), 0u);
}

TEST(AIVectorFlow, RefusedUploadsDropTheSourceAndKeepTheText) {
  struct Case {
    const char* name;
    std::function<void(test::FakeAIApi&)> arrange;
    QString toast;
  };
  // The first case refuses a single upload with a known error code, which has its own title. The
  // second makes the service answer with something that cannot be decoded, which ends in the
  // generic title.
  const std::vector<Case> cases{
      {"413", [](test::FakeAIApi& api) {
         api.forceNext("POST", "/api/ai/uploads",
                       [](const test::FakeRequest&) { return reply(413, R"({"error":"payload_too_large"})"); });
       },
       codeTitle("payload_too_large")},
      {"garbage", [](test::FakeAIApi& api) { api.mode("garbage"); }, codeTitle("generic")},
  };
  for (const Case& c : cases) {
    Vector page;
    // The text typed beforehand shows that a failed upload takes away the source and nothing else
    // in the draft.
    page.compose([](AIComposerDraft& draft) { draft.text = QStringLiteral("keep me"); });
    c.arrange(page.api);
    EXPECT_TRUE(acceptDrop(*page.model, *filesData({smallPng(0)})));
    ASSERT_TRUE(page.settle()) << c.name;
    EXPECT_TRUE(page.refs().empty()) << c.name;
    EXPECT_EQ(page.toasts(), (std::vector<QString>{c.toast})) << c.name;
    EXPECT_EQ(page.model->published().composer.text, QStringLiteral("keep me")) << c.name;
  }
}

TEST(AIVectorFlow, ACrossBorderRefusalParksTheSourceUntilTheConsentThenItIsUploadedAgain) {
  Vector page;
  // Only the next upload is refused, so the repeat after the consent gets through.
  page.api.forceNext("POST", "/api/ai/uploads", [](const test::FakeRequest&) {
    return reply(403, R"({"error":"consent_required","consent_kind":"cross_border"})");
  });
  EXPECT_TRUE(acceptDrop(*page.model, *filesData({smallPng(0)})));
  const QUuid id = page.refs()[0].id;
  // Waits for the id to be parked rather than for the page to settle, because a parked source
  // stays in uploading with its verdict pending until the consent is given.
  ASSERT_TRUE(test::waitUntil([&] { return page.model->held().pendingCrossBorderVectorUploads.contains(id); }, kLongWait));
  EXPECT_EQ(page.refs()[0].status, Status::uploading);
  EXPECT_TRUE(page.model->vectorController().precheckStatus(id)->isPending());
  EXPECT_TRUE(page.model->published().crossBorderDemanded);
  EXPECT_TRUE(page.toasts().empty());
  // Stands for the moment the consent has been given: the parked upload is sent again for the same
  // source, so its id and its place in the composer are kept.
  test::finish(resumeAfterConsent(QPointer(page.model.get())));
  ASSERT_TRUE(page.settle());
  ASSERT_EQ(page.refs().size(), 1u);
  EXPECT_EQ(page.refs()[0].id, id);
  ASSERT_TRUE(page.refs()[0].input);
  // One upload is listed although two were tried; the refused request is not among them.
  EXPECT_EQ(page.api.uploads().size(), 1u);
  EXPECT_EQ(page.api.uploads()[0].purpose, std::optional<std::string>("vectorize"));
  // No verdict was arranged for this upload, so "flat" is the fake service's own answer.
  EXPECT_EQ(page.verdict(0)->contentClass, QStringLiteral("flat"));
  EXPECT_TRUE(page.model->held().pendingCrossBorderVectorUploads.empty());
}

TEST(AIVectorFlow, HeldPicturesArePrecheckedAnExpiredOneIsDroppedAFailureFallsBackToAllow) {
  struct Case {
    const char* name;
    std::function<void(test::FakeAIApi&)> arrange;
    bool kept;
    bool fallback;
  };
  // The three outcomes of a precheck: a verdict is kept even when it says block; an expired image
  // is of no further use, so the source goes; an answer that cannot be decoded must not hold the
  // user up, so it becomes an allow marked as a fallback.
  const std::vector<Case> cases{
      {"answered", [](test::FakeAIApi& api) { api.setVectorCheck("img_1", R"({"class":"complex","action":"block"})"); },
       true, false},
      {"expired", [](test::FakeAIApi& api) {
         api.forceNext("POST", "/api/ai/vector/precheck",
                       [](const test::FakeRequest&) { return reply(410, R"({"error":"image_expired"})"); });
       },
       false, false},
      {"decoding error", [](test::FakeAIApi& api) { api.mode("garbage"); }, true, true},
  };
  for (const Case& c : cases) {
    Vector page;
    c.arrange(page.api);
    AIComposerRef ref;
    ref.id = QUuid::createUuid();
    // The picture is put into the draft as a finished result with a service id, so there is no
    // local file to prepare and nothing to upload. Nothing judges it until startVectorMode runs.
    ref.source = AIComposerRef::Source::result;
    ref.status = Status::ready;
    ref.input = AIRefInput{AIRefKind::image, QStringLiteral("img_1")};
    page.compose([&](AIComposerDraft& draft) { draft.refs = {ref}; });
    startVectorMode(*page.model);
    EXPECT_TRUE(page.model->vectorController().precheckStatus(ref.id)->isPending()) << c.name;
    ASSERT_TRUE(page.settle()) << c.name;
    EXPECT_EQ(page.requests("/api/ai/vector/precheck"), 1u) << c.name;
    EXPECT_EQ(page.requests("/api/ai/uploads"), 0u) << c.name << ": a delivered image is judged as it is";
    if (!c.kept) {
      EXPECT_TRUE(page.refs().empty()) << c.name;
      EXPECT_EQ(page.toasts(), (std::vector<QString>{codeTitle("image_expired")})) << c.name;
      continue;
    }
    ASSERT_EQ(page.refs().size(), 1u) << c.name;
    EXPECT_EQ(page.verdict(0)->fallback, c.fallback) << c.name;
    EXPECT_EQ(page.verdict(0)->action, c.fallback ? QStringLiteral("allow") : QStringLiteral("block")) << c.name;
  }
}

TEST(AIVectorFlow, ChoosingTheTemplateAddsAnOrdinaryReferenceAgainFromItsFileElsePrechecksIt) {
  for (const bool fileThere : {true, false}) {
    Vector page;
    // Clears the fixture's selection so that selectTemplate below is what enters vectorisation
    // mode.
    page.model->publish([](AIImageViewModel::Published& state) { state.composer.templateId.reset(); });
    AIComposerRef ref = test::readyRef();
    ref.name = QStringLiteral("chat.png");
    ref.sourceURL = fileThere ? smallPng(3) : QUrl::fromLocalFile(QStringLiteral("/nonexistent/chat.png"));
    page.compose([&](AIComposerDraft& draft) { draft.refs = {ref}; });
    // An ordinary reference was not uploaded for vectorisation. If its file can still be read, a
    // new source is made from it, with a new id and an upload of its own; if not, the old
    // reference stays and only its verdict is asked for.
    selectTemplate(*page.model, vectorTemplateOf(5), false, [] {});
    ASSERT_TRUE(page.settle()) << fileThere;
    ASSERT_EQ(page.refs().size(), 1u) << fileThere;
    if (fileThere) {
      EXPECT_NE(page.refs()[0].id, ref.id);
      EXPECT_TRUE(page.refs()[0].vectorUpload);
      EXPECT_EQ(page.api.uploads().size(), 1u);
      EXPECT_EQ(page.requests("/api/ai/vector/precheck"), 0u) << "the upload's answer carries the verdict";
    } else {
      EXPECT_EQ(page.refs()[0].id, ref.id);
      EXPECT_EQ(page.api.uploads().size(), 0u);
      EXPECT_EQ(page.requests("/api/ai/vector/precheck"), 1u);
    }
    EXPECT_TRUE(page.verdict(0)) << fileThere;
    // Nothing has been chosen yet, so this is the template's default.
    EXPECT_EQ(backgroundSelection(*page.model), QStringLiteral("keep"));
  }
}

TEST(AIVectorFlow, APickedPictureReplacesTheSourceInItsPlace) {
  Vector page;
  EXPECT_TRUE(acceptDrop(*page.model, *filesData({smallPng(0)})));
  ASSERT_TRUE(page.settle());
  const QUuid first = page.refs()[0].id;
  std::optional<bool> multiple;
  // With a source already in place the picker is asked for a single file, and the source's id is
  // kept as the target until the panel ends.
  pickReferenceImages(*page.model, [&](bool many) { multiple = many; });
  EXPECT_EQ(multiple, false);
  EXPECT_EQ(page.model->vectorController().replaceTarget(), first);
  referencePanelDidEnd(*page.model, std::vector<QUrl>{smallPng(1)});
  // The target is used up by the panel's end, so a later pick or drop does not replace this source
  // by mistake.
  EXPECT_FALSE(page.model->vectorController().replaceTarget());
  ASSERT_EQ(page.refs().size(), 1u);
  EXPECT_NE(page.refs()[0].id, first);
  EXPECT_EQ(page.refs()[0].name, QStringLiteral("source1.png"));
  // The replacement is a new source with a new id, and the verdict of the old one goes with it.
  EXPECT_FALSE(page.model->vectorController().precheckStatus(first));
  ASSERT_TRUE(page.settle());
  EXPECT_EQ(page.api.uploads().size(), 2u);
  // The picture takes the old one's place instead of being added, so the one-at-a-time notice must
  // not appear.
  EXPECT_TRUE(page.toasts().empty());
}

TEST(AIVectorFlow, PruningKeepsOnlyTheNamedSourcesAndLeavesVariablesAndConfirmations) {
  // The controller is tested without a page. Each kind of state gets one entry, so it can be seen
  // which ones pruning and resetting clear.
  AIVectorController controller;
  const QUuid a = QUuid::createUuid();
  controller.setPrecheck(a, AIVectorPrecheckStatus::pending());
  controller.setFirstFrameOnly(true, a);
  controller.setReplaceTarget(a);
  controller.setComposerVar(QStringLiteral("background"), QStringLiteral("remove"));
  controller.confirmSource(QStringLiteral("up_1"));
  controller.setPreselect(QStringLiteral("img"), AIVectorFormat::pdf);
  // The empty set names no source to keep, so all state tied to a source id goes: prechecks,
  // first-frame marks and the replace target. Variables, confirmations and preselected formats are
  // not keyed by the composer's source ids and stay until reset.
  controller.pruneSources({});
  EXPECT_TRUE(controller.prechecks().empty());
  EXPECT_TRUE(controller.firstFrameOnly().empty());
  EXPECT_FALSE(controller.replaceTarget());
  EXPECT_EQ(controller.composerVars().at(QStringLiteral("background")), QStringLiteral("remove"));
  EXPECT_TRUE(controller.confirmedSources().contains(QStringLiteral("up_1")));
  EXPECT_EQ(controller.takePreselect(QStringLiteral("img")), AIVectorFormat::pdf);
  EXPECT_FALSE(controller.takePreselect(QStringLiteral("img"))) << "taken once";
  controller.confirmSource(QStringLiteral("up_1"));
  controller.reset();
  EXPECT_TRUE(controller.confirmedSources().empty());
  EXPECT_TRUE(controller.composerVars().empty());
}

// An echo holds a turn twice: refs is what the page shows, with thumbnail and expiry, and the
// draft is what was sent. The background is "remove", unlike the template's default, so a refilled
// choice can be told from an untouched one. Without a template id there is no template input
// either.
AIUserEcho vectorEcho(std::optional<qint64> templateId, AIRefInput input, bool expired) {
  AIUserEcho echo;
  echo.text = QStringLiteral("crisp edges");
  echo.templateId = templateId;
  AIEchoRef shown;
  shown.input = input;
  shown.expired = expired;
  shown.thumbURL = QStringLiteral("https://example.invalid/thumb.png");
  echo.refs = {shown};
  echo.draft.text = echo.text;
  echo.draft.refs = {input};
  if (templateId)
    echo.draft.templateInput = AITemplateInput{*templateId, {{QStringLiteral("background"), QStringLiteral("remove")}}};
  return echo;
}

TEST(AIVectorFlow, RedoRefillsTheComposerAndPrechecksButSendsNothing) {
  Vector page;
  page.model->publish([](AIImageViewModel::Published& state) {
    state.composer.templateId.reset();
    state.composer.text = QStringLiteral("draft");
    // Three finished turns: one whose source has expired, one whose template 99 is not in the
    // catalogue, and one made from a delivered image. The open lightbox lets the test see that a
    // redo closes it.
    state.echoes[QStringLiteral("t_expired")] =
        vectorEcho(5, AIRefInput{AIRefKind::upload, QStringLiteral("up_old")}, true);
    state.echoes[QStringLiteral("t_gone_template")] =
        vectorEcho(99, AIRefInput{AIRefKind::upload, QStringLiteral("up_7")}, false);
    state.echoes[QStringLiteral("t_image")] = vectorEcho(5, AIRefInput{AIRefKind::image, QStringLiteral("img_3")}, false);
    state.lightbox = AILightboxState{QStringLiteral("t_image"), 0, false};
  });
  // A copy, since the published draft changes with each redo.
  const AIComposerDraft before = page.model->published().composer;

  const auto expired = vectorRedoPlan(*page.model, QStringLiteral("t_expired"));
  ASSERT_TRUE(expired);
  EXPECT_FALSE(expired->enabled);
  EXPECT_EQ(expired->disabledKey, QStringLiteral("desktop.aiimage.vector.card.sourceExpired"));
  redoVector(*page.model, QStringLiteral("t_expired"));
  EXPECT_EQ(page.model->published().composer, before) << "an expired source: nothing happens";
  EXPECT_TRUE(page.toasts().empty());

  // Recorded with its folder, yet the source is later expected to show just Logo.png.
  page.model->store().cache().sourceNames().record(QStringLiteral("up_7"), QStringLiteral("/home/me/Logo.png"));
  const qint64 focus = page.model->published().focusToken;
  redoVector(*page.model, QStringLiteral("t_gone_template"));
  // The redo replaces the earlier draft text, sources and template as a whole. It takes the name
  // from the cache of source names and the thumbnail from the echo, and needs no new upload.
  const AIComposerDraft& refilled = page.model->published().composer;
  EXPECT_EQ(refilled.templateId, 5) << "a template no longer offered falls back to the vector template";
  EXPECT_EQ(refilled.text, QStringLiteral("crisp edges"));
  ASSERT_EQ(refilled.refs.size(), 1u);
  EXPECT_EQ(refilled.refs[0].source, AIComposerRef::Source::upload);
  EXPECT_EQ(refilled.refs[0].status, Status::ready);
  EXPECT_EQ(refilled.refs[0].name, QStringLiteral("Logo.png"));
  EXPECT_TRUE(refilled.refs[0].vectorUpload);
  EXPECT_EQ(refilled.refs[0].thumbURL, QStringLiteral("https://example.invalid/thumb.png"));
  EXPECT_EQ(page.model->vectorController().composerVars().at(QStringLiteral("background")), QStringLiteral("remove"));
  EXPECT_EQ(page.model->published().focusToken, focus + 1);
  EXPECT_FALSE(page.model->published().lightbox);
  EXPECT_EQ(page.toasts(), (std::vector<QString>{text("desktop.aiimage.vector.toast.redo")}));
  EXPECT_TRUE(page.model->vectorController().precheckStatus(refilled.refs[0].id)->isPending());
  ASSERT_TRUE(page.settle());
  EXPECT_EQ(page.requests("/api/ai/vector/precheck"), 1u);
  EXPECT_TRUE(page.api.turnBodies().empty()) << "redo leaves the sending to the user";

  // A second redo replaces the refilled source instead of adding one. An image input comes back as
  // a result rather than an upload, without a file name.
  redoVector(*page.model, QStringLiteral("t_image"));
  ASSERT_EQ(page.refs().size(), 1u);
  EXPECT_EQ(page.refs()[0].source, AIComposerRef::Source::result);
  EXPECT_FALSE(page.refs()[0].vectorUpload);
  EXPECT_EQ(page.refs()[0].name, QString());
  EXPECT_TRUE(vectorBackgroundChoice(*page.model, QStringLiteral("t_image")));
  // These look-ups read the turn's echo, not the composer, so they still answer for a turn whose
  // source the composer no longer holds.
  EXPECT_EQ(vectorSourceRef(*page.model, QStringLiteral("t_gone_template")),
            (AIRefInput{AIRefKind::upload, QStringLiteral("up_7")}));
  EXPECT_EQ(vectorSourceName(*page.model, QStringLiteral("t_gone_template")), QStringLiteral("Logo.png"));
  EXPECT_FALSE(vectorSourceName(*page.model, QStringLiteral("t_image"))) << "a delivered image has no file name";

  // Without any vector template the redo says "not found" and leaves the composer.
  page.model->publish([](AIImageViewModel::Published& state) {
    state.catalog = AICatalog{QStringLiteral("v2"), {test::templateOf(1, QStringLiteral("image"))}, {}};
  });
  const AIComposerDraft kept = page.model->published().composer;
  redoVector(*page.model, QStringLiteral("t_image"));
  EXPECT_EQ(page.model->published().composer, kept);
  EXPECT_EQ(page.toasts().back(), codeTitle("not_found"));
}

// A delivered vector image whose SVG lies at `svgPath` of the fake service.
AIImageInfo vectorImage(const std::string& base, const char* svgPath) {
  AIImageInfo image;
  image.imageId = QStringLiteral("img_v");
  image.kind = QStringLiteral("vector");
  image.status = QStringLiteral("ready");
  // The image's own address is the good file in every case; only the SVG entry follows svgPath. A
  // fetch that took the wrong address would therefore succeed where a failure is expected.
  image.url = QString::fromStdString(base) + QStringLiteral("/_fake/ai/files/vector/logo.svg");
  image.vector = AIVectorInfo{};
  image.vector->formats.svg = AIVectorFile{QString::fromStdString(base) + QString::fromLatin1(svgPath), 100, std::nullopt};
  return image;
}

// The image's detail record as the service sends it, its SVG at `svgUrl`.
std::string detailJson(const QString& svgUrl) {
  const QJsonObject svg{{QStringLiteral("url"), svgUrl}, {QStringLiteral("bytes"), 100}};
  const QJsonObject image{{QStringLiteral("image_id"), QStringLiteral("img_v")},
                          {QStringLiteral("kind"), QStringLiteral("vector")},
                          {QStringLiteral("status"), QStringLiteral("ready")},
                          {QStringLiteral("url"), svgUrl},
                          {QStringLiteral("expires_at"), 1767225600},
                          {QStringLiteral("vector"), QJsonObject{{QStringLiteral("formats"),
                                                                   QJsonObject{{QStringLiteral("svg"), svg}}}}}};
  return QJsonDocument(QJsonObject{{QStringLiteral("image"), image}}).toJson(QJsonDocument::Compact).toStdString();
}

TEST(AIVectorFlow, AFailedFetchRefreshesTheRecordExactlyOnce) {
  struct Case {
    const char* name;
    const char* first;
    std::optional<const char*> renewed;  // none: the refresh fails
    AIVectorFetchOutcome::Case outcome;
    std::size_t refreshes;
  };
  // A refresh helps only when the address no longer works, so the HTML page is reported as broken
  // without one. "Expired twice" shows the bound: the renewed address fails as well, and the fetch
  // gives up instead of asking again.
  const std::vector<Case> cases{
      {"good at once", "/_fake/ai/files/vector/logo.svg", std::nullopt, AIVectorFetchOutcome::Case::ok, 0},
      {"expired, renewed", "/_fake/ai/files/vector/expired.svg", "/_fake/ai/files/vector/logo.svg",
       AIVectorFetchOutcome::Case::ok, 1},
      {"expired twice", "/_fake/ai/files/vector/expired.svg", "/_fake/ai/files/vector/expired.svg",
       AIVectorFetchOutcome::Case::failed, 1},
      {"expired, refresh fails", "/_fake/ai/files/vector/expired.svg", std::nullopt,
       AIVectorFetchOutcome::Case::failed, 1},
      {"an HTML page as SVG", "/_fake/ai/files/vector/page.svg", std::nullopt, AIVectorFetchOutcome::Case::broken, 0},
  };
  for (const Case& c : cases) {
    // Service, cache and page are new for each case, so request counts and cached files do not
    // carry over. The page is given a bare pointer to the cache, so the cache is declared first
    // and outlives it, as the folder outlives the cache.
    test::FakeService service;
    QTemporaryDir folder;
    AIImageCache cache(folder.path(), 1 << 24, 50, AIImageFetcher::live());
    test::Page page(AIImageClient::live());
    page.remake([&](AIImageViewModel::Parts& parts) { parts.cache = &cache; });
    const AIImageInfo given = vectorImage(service.server.baseUrl(), c.first);
    // The result as the page shows it in a turn.
    AITurnUIState shown;
    shown.phase = AITurnPhase::done;
    AISlotUI slot;
    slot.card = AISlotUI::Card::done;
    slot.image = given;
    shown.imageSlots = {slot};
    // Puts the turn into the store, so that there is a record for the refresh to replace and the
    // test can look it up afterwards.
    page.model->store().promotePlaceholder(QStringLiteral("t_v"), shown);
    const QString renewedUrl = QString::fromStdString(service.server.baseUrl()) + QString::fromLatin1(c.renewed.value_or(""));
    // Without a record set here the refresh request fails, which is what the cases with no renewed
    // path rely on.
    if (c.renewed) service.api.setImage("img_v", detailJson(renewedUrl));
    const AIVectorFetchOutcome outcome =
        test::finish(fetchVectorFile(QPointer(page.model.get()), given, AIVectorFormat::svg));
    EXPECT_EQ(outcome.kind, c.outcome) << c.name;
    std::size_t refreshes = 0;
    for (const auto& path : service.server.paths()) refreshes += path == "/api/ai/images/img_v";
    EXPECT_EQ(refreshes, c.refreshes) << c.name;
    if (c.outcome == AIVectorFetchOutcome::Case::ok) {
      EXPECT_TRUE(outcome.data.contains("<svg")) << c.name;
      if (!c.renewed) {
        EXPECT_EQ(outcome.image, given) << c.name;
      }
    }
    // Covers "expired twice" too: the fetch fails, but the renewed record is still returned and
    // stored.
    if (c.renewed) {
      ASSERT_TRUE(outcome.image) << c.name << ": the renewed record comes back";
      ASSERT_TRUE(outcome.image->vector) << c.name;
      EXPECT_EQ(outcome.image->vector->formats.svg->url, renewedUrl) << c.name;
      EXPECT_EQ(outcome.image->expiresAt, 1767225600) << c.name;
      EXPECT_EQ(page.model->store().turns().at(QStringLiteral("t_v")).imageSlots[0].image, outcome.image)
          << c.name << ": the renewed record replaces the store's";
    } else {
      EXPECT_EQ(page.model->store().turns().at(QStringLiteral("t_v")).imageSlots[0].image, given) << c.name;
    }
    if (c.outcome == AIVectorFetchOutcome::Case::failed && !c.renewed) {
      EXPECT_FALSE(outcome.image) << c.name;
    }
    if (c.outcome == AIVectorFetchOutcome::Case::broken) {
      // The page's bytes must not stay under the SVG's address, or the next fetch would be served
      // the same broken file from the cache.
      EXPECT_FALSE(cache.isCached(given.vector->formats.svg->url)) << c.name << ": no cached copy is left";
    }
  }
}

TEST(AIVectorFlow, TurnLookUpsFindTheFirstTurnOfAnImageAndTellVectorisationTurns) {
  Vector page;
  AIImageInfo image;
  image.imageId = QStringLiteral("img_shared");
  // Both turns carry the same image id and are added in this order, so the look-up must give t_a.
  for (const char* key : {"t_a", "t_b"}) {
    AITurnUIState state;
    state.phase = AITurnPhase::done;
    AISlotUI slot;
    slot.image = image;
    state.imageSlots = {slot};
    page.model->store().promotePlaceholder(QString::fromLatin1(key), state);
  }
  EXPECT_EQ(turnKeyForImage(*page.model, QStringLiteral("img_shared")), QStringLiteral("t_a"))
      << "the first in turn order when two turns show the image";
  EXPECT_FALSE(turnKeyForImage(*page.model, QStringLiteral("img_other")));

  // The two echoes differ in template id: 5 is the vector template in the catalogue and 1 is the
  // image template. The background variable is set in both, so it cannot be what tells a
  // vectorisation turn.
  page.model->publish([](AIImageViewModel::Published& state) {
    state.echoes[QStringLiteral("t_vector")] = vectorEcho(5, AIRefInput{AIRefKind::upload, QStringLiteral("up_1")}, false);
    state.echoes[QStringLiteral("t_image")] = vectorEcho(1, AIRefInput{AIRefKind::upload, QStringLiteral("up_2")}, false);
  });
  EXPECT_TRUE(isVectorTurn(*page.model, QStringLiteral("t_vector")));
  EXPECT_FALSE(isVectorTurn(*page.model, QStringLiteral("t_image")));
  EXPECT_TRUE(vectorBackgroundChoice(*page.model, QStringLiteral("t_vector")));
  // There is no echo under t_none, so no choice can be found.
  EXPECT_FALSE(vectorBackgroundChoice(*page.model, QStringLiteral("t_none")));
}

}  // namespace
}  // namespace kelvane
