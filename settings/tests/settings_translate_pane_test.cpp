// The system translation pane offscreen, over the scripted system service on a virtual clock and a
// temporary pack store: the languages card while loading, empty and listed (separators between
// rows only), each row's state view, every download button disabled at half opacity while a
// download is asked for, the leftover packs' row (1 byte shows "1 MB"; deleted, it goes), and a
// pane that leaves the screen before its answers come taking none of them.
#include <QDir>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "clock.h"
#include "fake_system_translation.h"
#include "l10n.h"
#include "pane_parts.h"
#include "settings_testing.h"
#include "settings_translate_pane.h"

namespace kelvane {
namespace {

using Kind = TranslatePrepareEvent::Kind;
using Outcome = TranslatePrepOutcome;

// Creates the missing parent directories first, since opening a file does not. The assertion
// leaves only this helper, not the calling test. The file is flushed and closed when it goes out
// of scope, so its size is right for whoever measures it next.
void write(const QString& path, qint64 bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(bytes, 'x'));
}

// Holds all that a pane needs, with the service and the pane on one virtual clock. A test first
// sets up the service and the store's files, then calls make(), and only then shows the pane.
struct Rig {
  QTemporaryDir dir;
  VirtualClock clock{WallTime(std::chrono::hours(1000))};
  std::shared_ptr<test::FakeSystemTranslation> service;
  std::unique_ptr<SystemTranslateSettingsPane> pane;

  explicit Rig(QStringList languages = {QStringLiteral("ja"), QStringLiteral("en"), QStringLiteral("de"),
                                        QStringLiteral("fr")}) {
    service = std::make_shared<test::FakeSystemTranslation>(languages, &clock);
    // Pairs without an entry of their own count as supported, so they can be downloaded. Only
    // German and English are installed, in both directions.
    service->otherPairs = KVAvailabilityStatus::supported;
    for (const char* pair : {"de>en", "en>de"})
      service->pairs.insert(QString::fromLatin1(pair), KVAvailabilityStatus::installed);
  }
  // The order matters. The pane goes first, so nothing answers into it; the clock then moves 5
  // seconds to let delayed answers run out; last, the pool's workers finish while the temporary
  // directory, a member, still exists.
  ~Rig() {
    pane.reset();
    clock.advance(std::chrono::milliseconds(5000));
    QThreadPool::globalInstance()->waitForDone();
  }
  QString root() const { return dir.filePath(QStringLiteral("Translate")); }
  // Kept apart from the constructor so that a test can set a delay or write pack files before the
  // pane is built.
  void make() {
    SystemTranslateSettingsPane::Services s;
    s.model.service = service;
    s.model.scheduler = &clock;
    // German is the target, so the state of another row depends on its pair with German:
    // installing de>fr is what turns the French row ready.
    s.model.savedTarget = [] { return std::optional<QString>(QStringLiteral("de")); };
    s.model.preferredLanguages = [] { return QStringList{QStringLiteral("zh-Hans")}; };
    s.model.displayLocale = [] { return QStringLiteral("zh-Hans"); };
    s.model.log = [](KVLogLevel, const QString&) {};
    s.prepare.service = service;
    s.prepare.scheduler = &clock;
    s.prepare.clock = &clock;
    s.prepare.sheets = &SheetRegistry::shared();
    s.storeRoot = root();
    pane = std::make_unique<SystemTranslateSettingsPane>(std::move(s));
    pane->resize(640, 720);
  }
  // Looks the row up in the model's present list. For an unknown id the test fails and an empty
  // language is returned, so the caller can go on.
  KVSystemTranslateLanguage row(const char* id) const {
    for (const KVSystemTranslateLanguage& found : pane->model()->rows())
      if (found.id() == QString::fromLatin1(id)) return found;
    ADD_FAILURE() << id;
    return {};
  }
  // Plays the part of the system's answer to the open request, using that request's own id. A
  // request must be open, so it is called only after startDownload().
  void feed(Kind kind, Outcome outcome = Outcome::failed) {
    const TranslatePrepareRequest request = *pane->model()->request();
    pane->model()->handle(request, TranslatePrepareEvent{request.id, kind, {}, outcome});
  }
};

TEST(SystemTranslateSettingsPane, TheLanguagesCardShowsLoadingEmptyOrTheListWithItsStates) {
  {
    Rig rig;
    // The answer is due at 100 ms of virtual time. Until the clock moves the card has to say
    // loading, and 200 ms is past the delay.
    rig.service->languagesDelay = std::chrono::milliseconds(100);
    rig.make();
    rig.pane->show();
    EXPECT_EQ(rig.pane->languagesContent(), QStringLiteral("loading"));
    rig.clock.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(rig.pane->languagesContent(), QStringLiteral("list"));
  }
  {
    Rig empty(QStringList{});
    empty.make();
    empty.pane->show();
    EXPECT_EQ(empty.pane->languagesContent(), QStringLiteral("empty"));
  }
  Rig rig;
  rig.make();
  rig.pane->show();
  ASSERT_EQ(rig.pane->languagesContent(), QStringLiteral("list"));
  EXPECT_EQ(rig.pane->separatorCount(), 3);  // four rows, none after the last
  EXPECT_EQ(rig.pane->stateOf(QStringLiteral("de")), QStringLiteral("ready"));
  EXPECT_EQ(rig.pane->stateOf(QStringLiteral("en")), QStringLiteral("ready"));
  EXPECT_EQ(rig.pane->stateOf(QStringLiteral("ja")), QStringLiteral("download"));

  // Asked: confirming; every download button, of other rows too, disabled at half opacity.
  rig.pane->model()->startDownload(rig.row("ja"));
  EXPECT_EQ(rig.pane->stateOf(QStringLiteral("ja")), QStringLiteral("confirming"));
  // The driver must have taken up the very request the model holds, or the events fed below would
  // belong to a different one.
  EXPECT_EQ(rig.pane->driver()->activeRequest(), rig.pane->model()->request());
  QWidget* other = rig.pane->downloadButtonOf(QStringLiteral("fr"));
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->isEnabled());
  auto* faded = qobject_cast<QGraphicsOpacityEffect*>(other->graphicsEffect());
  ASSERT_TRUE(faded);
  // 0.5 has an exact binary form, so comparing for equality is sound here.
  EXPECT_EQ(faded->opacity(), 0.5);
  rig.feed(Kind::downloadStarted);
  EXPECT_EQ(rig.pane->stateOf(QStringLiteral("ja")), QStringLiteral("downloading"));
  // A failure closes the request. The failed row gets its button back for another try, and the
  // other rows lose both the disabling and the fade.
  rig.feed(Kind::finished, Outcome::failed);
  EXPECT_EQ(rig.pane->stateOf(QStringLiteral("ja")), QStringLiteral("failed"));
  ASSERT_TRUE(rig.pane->downloadButtonOf(QStringLiteral("ja")));
  EXPECT_TRUE(rig.pane->downloadButtonOf(QStringLiteral("ja"))->isEnabled());
  EXPECT_TRUE(rig.pane->downloadButtonOf(QStringLiteral("fr"))->isEnabled());
  EXPECT_FALSE(rig.pane->downloadButtonOf(QStringLiteral("fr"))->graphicsEffect());

  // Installed wins over any activity.
  rig.pane->model()->startDownload(rig.row("fr"));
  // The request ends but the row goes on showing a download, since the system continues without
  // the sheet. What ends it is the poll: the pair is marked installed, and within the next 2000 ms
  // the model reads it.
  rig.feed(Kind::finished, Outcome::downloadingInBackground);
  EXPECT_EQ(rig.pane->stateOf(QStringLiteral("fr")), QStringLiteral("downloading"));
  rig.service->pairs.insert(QStringLiteral("de>fr"), KVAvailabilityStatus::installed);
  rig.clock.advance(std::chrono::milliseconds(2000));
  EXPECT_EQ(rig.pane->stateOf(QStringLiteral("fr")), QStringLiteral("ready"));
}

TEST(SystemTranslateSettingsPane, OneLeftoverByteShowsItsRowAndDeletingRemovesIt) {
  Rig rig;
  // Written before the pane is made and shown, so the file is there when the store is measured.
  write(rig.root() + QStringLiteral("/models/en-de/a1/model.bin"), 1);
  rig.make();
  QSignalSpy measured(rig.pane->leftovers(), &LeftoverLangPacks::measured);
  rig.pane->show();
  ASSERT_TRUE(measured.wait(10000));
  ASSERT_TRUE(rig.pane->leftoverRow());
  auto* text = rig.pane->leftoverRow()->findChild<panes::PaneText*>(QStringLiteral("leftoverText"));
  ASSERT_TRUE(text);
  // A single byte is shown as 1 MB, not 0 MB, so the row never offers to delete nothing.
  EXPECT_EQ(text->text(), l10n::localizedString(QStringLiteral("desktop.settings.translate.local.legacyLocal"),
                                                {QStringLiteral("1 MB")}));
  // The spy is set up before the click, so a quick answer is not missed.
  QSignalSpy removed(rig.pane->leftovers(), &LeftoverLangPacks::removed);
  ASSERT_TRUE(rig.pane->deleteButton());
  static_cast<QAbstractButton*>(rig.pane->deleteButton())->click();
  QCoreApplication::processEvents();
  // One deletion at a time: the row's button is off until the answer.
  if (removed.isEmpty()) {
    // The deletion may have been answered already while the events ran. The disabled button can be
    // seen only if it has not, so the check depends on that.
    ASSERT_TRUE(rig.pane->deleteButton());
    EXPECT_FALSE(rig.pane->deleteButton()->isEnabled());
  }
  // wait() sees only signals that come after it is called, so the count is looked at first.
  ASSERT_TRUE(removed.count() > 0 || removed.wait(10000));
  EXPECT_FALSE(rig.pane->leftoverRow());
  EXPECT_FALSE(QFile::exists(rig.root() + QStringLiteral("/models")));
}

TEST(SystemTranslateSettingsPane, APaneThatLeftTheScreenTakesNoLateAnswer) {
  Rig rig;
  // A leftover pack gives the measuring something to report. Without it, a missing row at the end
  // would prove nothing.
  write(rig.root() + QStringLiteral("/models/en-de/a1/model.bin"), 1);
  rig.service->languagesDelay = std::chrono::milliseconds(100);
  rig.make();
  rig.pane->show();
  rig.pane->model()->watch(QStringLiteral("ja"));
  rig.pane->hide();
  // The worker is allowed to finish, and then the events are run twice, so its answer has had its
  // chance to arrive. Still having no size means that the hidden pane turned it away.
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_FALSE(rig.pane->leftoverBytes());
  EXPECT_FALSE(rig.pane->leftoverRow());
  // watch() gave the model a language to poll for, and hiding the pane has to end that too.
  EXPECT_FALSE(rig.pane->model()->polling());
}

}  // namespace
}  // namespace kelvane
