// The page's view model over a scripted client and turn stream, a gate that never fetches, a
// temporary cache and a virtual clock: what it is made of and forwards, the toast queue in virtual
// time, the elapsed drawing time, the conversation search, modal identities, the install id and an
// account change.
#include "ai_image_view_model.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "ai_session_fakes.h"
#include "fake_api_qt.h"
#include "file_environment.h"
#include "preferences.h"

namespace kelvane {
namespace {

// Puts one view model per fixture over parts the test keeps in its own hands, so a test can act on
// a part and look at the view model, or the other way round. The same VirtualClock is handed over
// as clock and as scheduler, and tests move it with advance(), which makes toast and search
// deadlines exact to the millisecond. State is read through published() and set up through
// publish(), while pendingCount() tells whether a timer was left behind. The install id test needs
// no fixture and works on Preferences::standard() instead.
const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

using namespace std::chrono_literals;

AISessionInfo sessionRecord(const QString& id) {
  AISessionInfo info;
  info.sessionId = id;
  return info;
}

struct Model {
  QTemporaryDir folder;
  VirtualClock clock{WallTime{} + 1000h};
  test::FakeAIImageClient fake;
  test::ScriptedStreams streams;
  // The path comes from folder, so folder has to be declared, and therefore built, before the
  // cache; it is also removed after the cache is gone.
  AIImageCache cache{folder.path() + QStringLiteral("/AIImage"), 1 << 20, 50, test::offlineFetcher(), clock};
  AIImageFeatureGate gate{fake.client(), clock};
  // Must stay the last member: make() runs as its initializer and takes the addresses of the
  // members above. Destruction runs in reverse, so the view model goes before the parts it points
  // to.
  std::unique_ptr<AIImageViewModel> model = make();

  // The gate, cache and clock go in as plain pointers and remain the fixture's own, which lets a
  // test still inspect them after the view model is destroyed.
  std::unique_ptr<AIImageViewModel> make() {
    AIImageViewModel::Parts parts;
    parts.gate = &gate;
    parts.client = fake.client();
    parts.cache = &cache;
    parts.streamer = streams.streamer();
    parts.clock = &clock;
    parts.scheduler = &clock;
    return std::make_unique<AIImageViewModel>(std::move(parts));
  }
  std::vector<QString> toastTexts() const {
    std::vector<QString> texts;
    for (const auto& toast : model->published().toasts) texts.push_back(toast.text);
    return texts;
  }
};

TEST(AIImageViewModel, ItOwnsItsPartsAndForwardsTheirChangesInOrder) {
  Model m;
  AIImageViewModel& model = *m.model;
  EXPECT_EQ(&model.store().cache(), &m.cache);
  EXPECT_EQ(&model.gate(), &m.gate);
  // Compares addresses and their order, so adding, dropping or reordering a forwarded source has
  // to be reflected here.
  EXPECT_EQ(model.forwardedSources(),
            (std::vector<const QObject*>{&model.store(), &model.wallet(), &m.gate, &model.vectorController()}));
  EXPECT_EQ(model.published(), AIImageViewModel::Published{});
  EXPECT_EQ(model.published().composer.count, 1);
  EXPECT_EQ(model.published().composer.ratio, AIRatio::autoRatio);

  // Each step below is expected to raise the count by exactly one, so a source connected twice
  // shows up as well as one not connected.
  int told = 0;
  QObject::connect(&model, &AIImageViewModel::changed, [&] { ++told; });
  model.store().clearToast();  // no change: nothing told
  EXPECT_EQ(told, 0);
  model.store().handleStreamOutput(AISSEConnectionState{}, QStringLiteral("t1"));
  EXPECT_EQ(told, 1);
  model.wallet().reset();
  EXPECT_EQ(told, 2);
  m.gate.setEnabled(true);
  EXPECT_EQ(told, 3);
  model.vectorController().reset();
  EXPECT_EQ(told, 4);
  // The store's wallet is the view model's: a created turn's balance reaches it.
  m.fake.script->createTurn = [](const AICreateTurnRequest&) -> AIResult<AICreateTurnResponse> {
    AICreateTurnResponse response;
    response.turnId = QStringLiteral("t9");
    response.sessionId = QStringLiteral("s9");
    response.balance = AIBalance{77, 0, {}, std::nullopt};
    return response;
  };
  // Sends through the store rather than setting the wallet, so the 77 checked below can only have
  // come by way of the scripted answer.
  EXPECT_TRUE(test::finish(model.store().send(AITurnDraft{}, QStringLiteral("zh"))));
  ASSERT_TRUE(model.wallet().balance());
  EXPECT_EQ(model.wallet().balance()->available, 77);

  // Gone: its parts' signals reach nothing, and its toast timers are withdrawn.
  model.pushToast(AIToast::Kind::info, QStringLiteral("late"), AIImageViewModel::kToastShort);
  // The reference named model dangles from here on; only the fixture's own parts may be used.
  m.model.reset();
  EXPECT_EQ(m.clock.pendingCount(), 0u);
}

TEST(AIImageViewModel, ToastsKeepTheThreeNewestAndLeaveAfterTheirOwnDuration) {
  Model m;
  AIImageViewModel& model = *m.model;
  model.pushToast(AIToast::Kind::success, QStringLiteral("a"), AIImageViewModel::kToastShort);
  m.clock.advance(1s);
  model.pushToast(AIToast::Kind::error, QStringLiteral("b"), AIImageViewModel::kToastLong);
  // Same text as the toast before it, yet a separate entry with its own id: equal texts are not
  // merged.
  model.pushToast(AIToast::Kind::info, QStringLiteral("b"), AIImageViewModel::kToastShort);
  EXPECT_NE(model.published().toasts[1].id, model.published().toasts[2].id);
  // The fourth toast pushes out the oldest, a, although a's time is not up.
  model.pushToast(AIToast::Kind::warning, QStringLiteral("d"), AIImageViewModel::kToastShort);
  EXPECT_EQ(m.toastTexts(), (std::vector<QString>{"b", "b", "d"}));
  EXPECT_EQ(model.published().toasts[0].kind, AIToast::Kind::error);
  // a's removal (at 4 s) finds nothing; the short ones pushed at 1 s leave at 5 s, the long one at 7 s.
  m.clock.advance(3s + 999ms);
  // The clock stands at 1 s + 3.999 s = 4.999 s, past a's deadline and 1 ms short of the next.
  // Still three toasts means that a's late timer did not take one of the others in its place.
  EXPECT_EQ(m.toastTexts().size(), 3u);
  m.clock.advance(1ms);
  EXPECT_EQ(m.toastTexts(), (std::vector<QString>{"b"}));
  EXPECT_EQ(model.published().toasts[0].kind, AIToast::Kind::error);
  // From 5 s to 6.999 s; the last millisecond reaches 7 s, which is 6 s after the long toast was
  // pushed at 1 s.
  m.clock.advance(1s + 999ms);
  EXPECT_EQ(m.toastTexts().size(), 1u);
  m.clock.advance(1ms);
  EXPECT_TRUE(model.published().toasts.empty());
  EXPECT_EQ(m.clock.pendingCount(), 0u);
}

TEST(AIImageViewModel, DrawElapsedCountsWholeSecondsSinceDrawingBegan) {
  Model m;
  const WallTime start = m.clock.now();
  m.model->publish([&](AIImageViewModel::Published& state) { state.drawStarts[QStringLiteral("t1")] = start; });
  // Fractions are cut, not rounded: 61700 ms gives 61. A moment before the start, as a clock set
  // back would give, yields 0 and not -5.
  const struct {
    std::chrono::milliseconds after;
    qint64 seconds;
  } cases[] = {{0ms, 0}, {900ms, 0}, {1000ms, 1}, {61700ms, 61}, {-5000ms, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(m.model->drawElapsed(QStringLiteral("t1"), start + c.after), c.seconds) << c.after.count();
  // A turn without a recorded start counts as 0 seconds, even 10 s on.
  EXPECT_EQ(m.model->drawElapsed(QStringLiteral("none"), start + 10s), 0);
}

TEST(AIImageViewModel, TheSearchWaitsAndAppliesOnlyWhileItsQueryIsCurrent) {
  Model m;
  AIImageViewModel& model = *m.model;
  m.fake.script->sessions = [](std::optional<QString> query) -> AIResult<AISessionList> {
    AISessionInfo found;
    found.sessionId = QStringLiteral("found-") + query.value_or(QString());
    return AISessionList{{found}, std::nullopt};
  };
  // runSearch takes no argument and works from the published query, so the text has to be
  // published first.
  auto search = [&](const QString& text) {
    model.publish([&](AIImageViewModel::Published& state) { state.searchQuery = text; });
    model.runSearch();
  };
  search(QStringLiteral("  cat "));
  search(QStringLiteral("cats"));  // cancels the first
  // The wait is 300 ms from the latest search: nothing is asked at 299 ms, and one more
  // millisecond sends the request.
  m.clock.advance(299ms);
  EXPECT_TRUE(m.fake.script->calls.empty());
  m.clock.advance(1ms);
  ASSERT_TRUE(test::waitUntil([&] { return !model.published().searchResults.empty(); }));
  // A single entry shows that the search for "cat" was withdrawn and not merely answered later.
  EXPECT_EQ(m.fake.script->calls, std::vector<QString>{"sessions"});
  EXPECT_EQ(model.published().searchResults[0].sessionId, QStringLiteral("found-cats"));
  // A query changed while the request was out: its answer is dropped.
  auto held = m.fake.hold(QStringLiteral("sessions"));
  search(QStringLiteral("dog"));
  m.clock.advance(300ms);
  // Makes sure the request is really out; otherwise the change of query below would test the wait
  // instead of the answer.
  ASSERT_TRUE(held->waiting());
  // Changes the query without calling runSearch, so no newer search cancels the one in flight; the
  // answer for "dog" has to be dropped because the query now reads "dogs".
  model.publish([](AIImageViewModel::Published& state) { state.searchQuery = QStringLiteral("dogs"); });
  held->release();
  // Gives the released answer its chance to arrive. Without this the old results would still stand
  // simply because nothing had been delivered.
  QCoreApplication::processEvents();
  EXPECT_EQ(model.published().searchResults[0].sessionId, QStringLiteral("found-cats"));
  // Only spaces: the results are cleared at once and nothing is asked.
  search(QStringLiteral("   "));
  // Checked without advancing the clock or running events, so the clearing has to happen inside
  // runSearch itself.
  EXPECT_TRUE(model.published().searchResults.empty());
  EXPECT_FALSE(model.searchRunning());
  EXPECT_EQ(m.clock.pendingCount(), 0u);
}

TEST(AIImageViewModel, ModalIdentitiesNameTheirSubject) {
  AIImageInfo first;
  first.imageId = QStringLiteral("i1");
  AIImageInfo second;
  second.imageId = QStringLiteral("i2");
  AISessionInfo session;
  session.sessionId = QStringLiteral("s1");
  // An id depends on the subject alone: the second Save carries a further argument and is still
  // "save:i2", and Portrait holds a random UUID yet keeps a fixed id.
  const struct {
    AIModal modal;
    const char* id;
  } cases[] = {
      {{AIModal::Save{first, std::nullopt}}, "save:i1"},
      {{AIModal::Save{second, QStringLiteral("s1")}}, "save:i2"},
      {{AIModal::Report{QStringLiteral("i1")}}, "report:i1"},
      {{AIModal::Portrait{{QUuid::createUuid()}}}, "portrait"},
      {{AIModal::DeleteSession{session}}, "delete:s1"},
      {{AIModal::VectorConfirm{
           AIVectorConfirmRequest{QStringLiteral("desktop.aiimage.vector.x"), QString(), std::nullopt, false}}},
       "vectorConfirm:desktop.aiimage.vector.x"},
      {{AIModal::ServiceInfo{}}, "serviceInfo"},
      {{AIModal::WithdrawCrossBorder{}}, "withdrawCrossBorder"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.modal.id().toStdString(), c.id);
}

TEST(AIImageViewModel, TheInstallIdIsMadeOnceAndAnEmptyOneIsReplaced) {
  test::programHome();
  const QString key = QStringLiteral("ai.kelvane.aiimage.installId.v1");
  // Stores an empty value instead of removing the key: an entry that is present but empty has to
  // count as no id.
  Preferences::standard().setString(key, QString());
  const QString made = installIdentifier();
  // Lower-case hex in groups of 8-4-4-4-12 without braces, which QUuid's default text form would
  // add.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                  .match(made)
                  .hasMatch())
      << made.toStdString();
  EXPECT_EQ(Preferences::standard().string(key), made);
  EXPECT_EQ(installIdentifier(), made);
  EXPECT_NE(made, appInstallIdentifier());
}

TEST(AIImageViewModel, AnotherAccountOrASignOutEmptiesTheStore) {
  Model m;
  AIImageViewModel& model = *m.model;
  // The first account is the baseline that later calls are compared with. Sessions are saved after
  // it, so they belong to this account.
  model.accountChanged(QStringLiteral("138****0001"));
  m.cache.saveSessions({sessionRecord(QStringLiteral("s1"))});
  // Repeating the same account is no change, and the saved session survives.
  model.accountChanged(QStringLiteral("138****0001"));
  EXPECT_EQ(m.cache.cachedSessions().size(), 1u);
  model.accountChanged(QStringLiteral("139****0002"));
  EXPECT_TRUE(m.cache.cachedSessions().empty());
  // The cache is filled again, since the previous change emptied it and the sign-out would
  // otherwise have nothing to clear.
  m.cache.saveSessions({sessionRecord(QStringLiteral("s2"))});
  model.accountChanged(std::nullopt);
  EXPECT_TRUE(m.cache.cachedSessions().empty());
}

}  // namespace
}  // namespace kelvane
