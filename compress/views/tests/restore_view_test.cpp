// The restore view over a real history in a temporary home: runs recorded through the archive with
// real backup copies, restored and deleted from the view, checked with sha256sum and sqlite3.
#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QUuid>

#include "buttons.h"
#include "history_testing.h"
#include "l10n.h"
#include "preferences.h"
#include "restore_view.h"
#include "task_archive.h"

namespace kelvane {
namespace {

using l10n::localizedString;
using test::sha256sum;
using test::sqlite;
using test::waitUntil;
using test::writeFile;

// Expected texts are built from localization keys, not literals, so the assertions do not depend
// on which language is active.
QString zh(const char* key, QStringList args = {}) { return localizedString(QString::fromLatin1(key), args); }

// Drives a RestoreView through its own buttons and dialog. The archive, the database and the
// virtual clock come from HistoryTest; this class adds the record store over that archive and the
// view over that store.
class RestoreViewTest : public test::HistoryTest {
 protected:
  void TearDown() override {
    // Teardown runs against the order of construction: the view was built on the record store and
    // the store on the base's archive, so each goes before what it was given.
    view.reset();
    records.reset();
    HistoryTest::TearDown();
  }

  // Reads the history as it stands, so a test records its runs first, or changes the data and
  // calls reload(). The returned reference is valid until the next makeView() or view.reset().
  RestoreView& makeView(RestoreView::Inputs inputs = {}) {
    records = std::make_unique<KVRecordStore>(*archive, std::vector<KVArchivedTask>());
    // Replaces whatever scheduler the caller passed, so toast times run on the virtual clock and
    // tests move them with clock.advance().
    inputs.scheduler = &clock;
    view = std::make_unique<RestoreView>(*records, inputs);
    view->resize(900, 700);
    view->show();
    return *view;
  }
  // The index is a position on the page now shown. A failed ASSERT in here returns from this
  // helper, not from the calling test.
  void restoreFromCard(int index) {
    ASSERT_LT(index, static_cast<int>(view->cards().size()));
    ui::KVSecondaryButton* button = view->cards()[index]->restoreButton();
    ASSERT_NE(button, nullptr);
    // The id is taken before the click and used afterwards, because the restore is tracked by task
    // and not by card.
    const QString id = view->cards()[index]->taskID();
    button->click();
    // Still restoring right after click() returns, so the work finishes later and the helper has
    // to wait for it below.
    EXPECT_TRUE(view->isRestoring(id));
    // Both of the card's buttons wait for the restore.
    EXPECT_FALSE(view->cards()[index]->restoreButton()->isEnabled());
    // Looked up again through cards() and not through a pointer kept from before the click, so the
    // check holds even if the click rebuilt the cards.
    EXPECT_FALSE(view->cards()[index]->deleteButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !view->isRestoring(id); }));
  }
  // Goes through the whole dialog but says nothing about the outcome, so it serves both deletions
  // that succeed and the one the database refuses.
  void confirmDeletion(int index) {
    view->cards()[index]->deleteButton()->click();
    ASSERT_TRUE(view->pendingDelete().has_value());
    // The click has already returned while the dialog is open, so the view does not block in a
    // nested event loop and the test can reach the buttons from here.
    QMessageBox* box = view->confirmationDialog();
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->buttons().size(), 2);
    QAbstractButton* remove = nullptr;
    // The button is found by its role, so neither the wording nor the platform's button order
    // matters.
    for (QAbstractButton* b : box->buttons())
      if (box->buttonRole(b) == QMessageBox::DestructiveRole) remove = b;
    ASSERT_NE(remove, nullptr);
    remove->click();
    // The pending deletion is cleared as soon as the click returns, whether or not the rows could
    // be removed.
    EXPECT_FALSE(view->pendingDelete().has_value());
  }

  // Declared before the view: members are destroyed in reverse order, so the view goes first here
  // too.
  std::unique_ptr<KVRecordStore> records;
  std::unique_ptr<RestoreView> view;
};

// Takes the page size at its borders: no runs, exactly one full page, and one run more than fits.
TEST_F(RestoreViewTest, PagesOfTwentyAndThePager) {
  struct Case {
    int runs;
    bool empty, pager;
    int cards;
    QString indicator;
  };
  const Case cases[] = {{0, true, false, 0, ""}, {20, false, false, 20, "1 / 1"}, {21, false, true, 20, "1 / 2"}};
  int recorded = 0;
  for (const Case& c : cases) {
    // Adds just the runs still lacking: 0, then 20, then 21 - 20 = 1 numbered from 20. The names
    // therefore go from "run 0" to "run 20" without a repeat.
    recordRuns(c.runs - recorded, recorded);
    recorded = c.runs;
    makeView();
    EXPECT_EQ(view->showsEmptyState(), c.empty) << c.runs;
    EXPECT_EQ(view->showsPager(), c.pager) << c.runs;
    EXPECT_EQ(static_cast<int>(view->cards().size()), c.cards) << c.runs;
    // The indicator is split into the two arguments of the text, "1 / 2" giving 1 and 2. The empty
    // history has no indicator to compare.
    if (!c.indicator.isEmpty()) {
      EXPECT_EQ(view->pageIndicatorText(), zh("desktop.restore.pageIndicator", c.indicator.split(" / ")));
    }
  }
  // From here on the view is the one of the last case, 21 runs on two pages, standing on the
  // first.
  EXPECT_FALSE(view->previousButton()->isEnabled());
  EXPECT_TRUE(view->nextButton()->isEnabled());
  // Newest first.
  EXPECT_EQ(view->pageItems().front()->displayName, "run 0");
  view->nextButton()->click();
  ASSERT_EQ(view->cards().size(), 1u);
  // Higher numbers are older runs, so the twenty-first, "run 20", is alone on the second page.
  EXPECT_EQ(view->pageItems().front()->displayName, "run 20");
  EXPECT_EQ(view->pageIndicatorText(), zh("desktop.restore.pageIndicator", {"2", "2"}));
  EXPECT_TRUE(view->previousButton()->isEnabled());
  EXPECT_FALSE(view->nextButton()->isEnabled());
}

// 41 runs make pages of 20, 20 and 1. Deleting the single run of the third page leaves 40 on two
// pages, so the page the view stood on no longer exists.
TEST_F(RestoreViewTest, DeletingTheLastRunOfTheLastPageShowsTheNewLastPage) {
  recordRuns(41);
  makeView();
  view->nextButton()->click();
  view->nextButton()->click();
  // Pages count from 0 in the code and from 1 in the indicator, so 2 is the third page.
  ASSERT_EQ(view->currentPage(), 2);
  ASSERT_EQ(view->cards().size(), 1u);
  confirmDeletion(0);
  EXPECT_EQ(view->page(), 2);  // kept
  // page() still holds the page that was asked for, while currentPage() is limited to those that
  // exist: with two pages left, 2 becomes 1.
  EXPECT_EQ(view->currentPage(), 1);
  EXPECT_EQ(view->cards().size(), 20u);
  EXPECT_EQ(view->pageIndicatorText(), zh("desktop.restore.pageIndicator", {"2", "2"}));
  EXPECT_FALSE(view->nextButton()->isEnabled());
  EXPECT_EQ(*view->toast(), zh("desktop.restore.deletedToast"));
}

// A retention that is missing, zero or negative falls back to 30 days; a positive one is shown as
// stored.
TEST_F(RestoreViewTest, TheSubtitleShowsTheRetentionOr30) {
  // The unset case has to come first, since the later ones leave a value in the preferences.
  const std::pair<std::optional<qint64>, QString> cases[] = {{std::nullopt, "30"}, {0, "30"}, {-5, "30"}, {7, "7"}};
  makeView();
  for (const auto& [stored, days] : cases) {
    if (stored) Preferences::standard().setInteger("ai.kelvane.retentionDays.v1", *stored);
    // The preference is written behind the view's back, so the view has to be told to read it
    // again.
    view->reload();
    EXPECT_EQ(view->subtitleText(), zh("desktop.restore.subtitle", {days}));
    EXPECT_EQ(view->titleText(), zh("desktop.restore.title"));
  }
  view.reset();
  // Both overrides replace the localized texts as they are, even though a retention of 7 is still
  // stored from the loop above.
  makeView({.titleOverride = "回收站", .subtitleOverride = "保留 7 天"});
  EXPECT_EQ(view->titleText(), "回收站");
  EXPECT_EQ(view->subtitleText(), "保留 7 天");
}

TEST_F(RestoreViewTest, CardsShowCountsSizesAndWhatCanBeDone) {
  // Newest first: the order of the cards is the reverse of the minutes.
  record("grew", {{"a.png", "12", "1234"}}, 1);
  // The original has no bytes, so there is nothing to take a percentage of, and the card is
  // expected to leave the rate out.
  record("empty input", {{"b.png", "", "", KVArchivedFileStatus::skipped, false}}, 2);
  record("mixed",
         {{"c.png", "1111", "11", KVArchivedFileStatus::failed},
          {"d.png", "2222", "22"},
          {"e.png", "3333", "3333", KVArchivedFileStatus::skipped},
          {"f.png", "4444", "44"}},
         3);
  record("expired, no files", {}, 4, false);
  record("never replaced", {{"g.png", "5555", "55", KVArchivedFileStatus::done, false}}, 5, false);
  // A run a minute old whose only file failed, with the copy earlier versions kept for it.
  record("failed", {{"h.png", "6666", "6666", KVArchivedFileStatus::failed}}, 6, false);
  makeView();
  ASSERT_EQ(view->cards().size(), 6u);
  const auto& cards = view->cards();

  // Finds a metric by its localized name. An absent metric gives nullopt, which keeps "not shown"
  // apart from an empty value.
  const auto metricValue = [](RestoreTaskCard* card, const char* key) -> std::optional<QString> {
    for (const auto& [name, value] : card->metrics())
      if (name == zh(key)) return value;
    return std::nullopt;
  };
  // The file grew from 2 to 4 bytes. The saved amount stops at 0 and does not go negative, while
  // the rate still tells of the growth with a plus.
  EXPECT_EQ(metricValue(cards[0], "desktop.restore.metricSaved"), "0 B");
  EXPECT_TRUE(metricValue(cards[0], "desktop.restore.metricSaveRate")->startsWith("+"));
  EXPECT_EQ(metricValue(cards[1], "desktop.restore.metricSaveRate"), std::nullopt);
  EXPECT_EQ(metricValue(cards[2], "desktop.restore.metricFiles"), zh("desktop.restore.metricFilesValue", {"4"}));
  // The four files save 2, 2, 0 and 2 bytes, so the failed one counts in the sizes too: 6 of 16
  // bytes is 37.5%, rounded to 38. The expected text has a true minus sign, not a hyphen.
  EXPECT_EQ(metricValue(cards[2], "desktop.restore.metricSaved"), "6 B");
  EXPECT_EQ(metricValue(cards[2], "desktop.restore.metricSaveRate"), QStringLiteral("−38%"));

  EXPECT_EQ(cards[2]->badgeTexts(),
            (QStringList{zh("desktop.restore.badgeSuccess", {"2"}), zh("desktop.restore.badgeSkipped", {"1"}),
                         zh("desktop.restore.badgeFailed", {"1"})}));
  // A run without files has zero of everything, and zero counts get no badge.
  EXPECT_EQ(cards[3]->badgeTexts(), QStringList());

  EXPECT_NE(cards[0]->restoreButton(), nullptr);
  EXPECT_EQ(cards[0]->statusText(), std::nullopt);
  // The last three runs are all recorded with a final false and offer no restore. Just the one
  // without files reads as expired; those that hold a file which was not replaced get the
  // non-destructive text.
  EXPECT_EQ(cards[3]->restoreButton(), nullptr);
  EXPECT_EQ(cards[3]->statusText(), zh("desktop.restore.expiredNonRestorable"));
  EXPECT_EQ(cards[4]->statusText(), zh("desktop.restore.nonDestructive"));
  EXPECT_EQ(cards[5]->statusText(), zh("desktop.restore.nonDestructive"));
}

// The name is 308 characters long. Cutting it in the middle keeps the start and the extension
// readable, with one ellipsis character (U+2026) in the gap.
TEST_F(RestoreViewTest, ALongNameIsCutInTheMiddle) {
  const QString name = "开头" + QString(300, 'x') + "结尾.png";
  record(name, {{"a.png", "1", "1"}});
  makeView();
  const QString shown = view->cards()[0]->displayedName();
  EXPECT_LT(shown.size(), name.size());
  EXPECT_TRUE(shown.startsWith("开头")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith("结尾.png")) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QChar(0x2026)));
}

TEST_F(RestoreViewTest, RestoringWritesTheOriginalsBackByteForByte) {
  // 40,000 and 8,000 bytes, both of them much longer than the "small" contents now standing in the
  // source files.
  const QByteArray first(40'000, 'a'), second = QByteArray("second original ").repeated(500);
  const KVArchivedTask run = record("two files", {{"one.png", first, "small 1"}, {"sub/two.png", second, "small 2"}});
  makeView();
  QStringList expected;
  for (const QByteArray& bytes : {first, second}) {
    // The same scratch file is overwritten on the second pass, so each digest is taken before the
    // next write.
    writeFile(home.at("expected.bin"), bytes);
    expected << sha256sum(home.at("expected.bin"));
  }
  // A SHA-256 digest has 64 hex digits. Without this check a tool that failed to run could give
  // equal empty strings and the comparisons below would pass for nothing.
  ASSERT_EQ(sha256sum(run.files[0].sourcePath).size(), 64);
  // The source must differ from the original before the restore, or the test would pass without a
  // byte being written.
  ASSERT_NE(sha256sum(run.files[0].sourcePath), expected[0]);

  restoreFromCard(0);
  EXPECT_EQ(sha256sum(run.files[0].sourcePath), expected[0]);
  EXPECT_EQ(sha256sum(run.files[1].sourcePath), expected[1]);
  EXPECT_EQ(*view->toast(), zh("desktop.restore.restoredToast", {"2"}));
  // The record stays, so it can be restored again.
  EXPECT_EQ(view->cards().size(), 1u);
  EXPECT_TRUE(view->cards()[0]->restoreButton()->isEnabled());
}

// Two ways for a backup to be unusable. Both are counted per file in the partial toast, as
// restored and then failed.
TEST_F(RestoreViewTest, MissingOrEscapingBackupsCountAsFailed) {
  const KVArchivedTask gone = record("removed", {{"a.png", "AAAA", "a"}, {"b.png", "BBBB", "b"}});
  ASSERT_TRUE(QDir(store.originalsDirectory() + "/" + gone.id).removeRecursively());
  // A stored backup path that leads out of the Originals folder is refused.
  KVArchivedTask escaping = record("escaping", {{"c.png", "CCCC", "c"}, {"d.png", "DDDD", "d"}}, 1);
  // The file is really written, so the refusal is tried with something present in the home and not
  // just with a missing copy.
  writeFile(home.at("secret.png"), "not an original");
  escaping.files[1].backupRelPath = "../../../secret.png";
  // Recording the changed copy under its old id puts the altered path into the history before the
  // view is made.
  ASSERT_TRUE(archive->record(escaping).has_value());
  makeView();

  restoreFromCard(0);
  EXPECT_EQ(*view->toast(), zh("desktop.restore.restoredPartialToast", {"0", "2"}));
  // Lets the first toast run out, so the next text is seen on a toast of its own.
  clock.advance(RestoreView::kToastDuration);
  restoreFromCard(1);
  // One bad path does not stop the run: c.png comes back and d.png counts as failed.
  EXPECT_EQ(*view->toast(), zh("desktop.restore.restoredPartialToast", {"1", "1"}));
  QFile d(escaping.files[1].sourcePath);
  ASSERT_TRUE(d.open(QIODevice::ReadOnly));
  // The refused file still has its compressed content, so a failure leaves the source as it was.
  EXPECT_EQ(d.readAll(), "d");
}

// The second text takes over the toast but not a fresh duration. The first toast appears at 0 ms
// and the second at 1000; both are gone at 2500, where a restarted timer would have lasted until
// 3500.
TEST_F(RestoreViewTest, ASecondToastKeepsTheFirstTimer) {
  record("one", {{"a.png", "AAAA", "a"}});
  record("two", {{"b.png", "BBBB", "b"}}, 1);
  makeView();
  restoreFromCard(0);
  EXPECT_EQ(*view->toast(), zh("desktop.restore.restoredToast", {"1"}));
  EXPECT_TRUE(view->toastWidget()->isVisible());
  clock.advance(std::chrono::milliseconds(1000));
  // A run that expired meanwhile.
  ASSERT_TRUE(db->execute("UPDATE tasks SET restorable = 0 WHERE display_name = ?1", QString("two")).has_value());
  // The card was built before the update and still offers its button, so the expiry can be noticed
  // only by reading the row again when the restore starts.
  restoreFromCard(1);
  EXPECT_EQ(*view->toast(), zh("desktop.restore.expiredToast"));
  // 1000 + 1499 = 2499 ms, the last moment before the toast ends; the next millisecond ends it.
  clock.advance(std::chrono::milliseconds(1499));
  EXPECT_TRUE(view->toast().has_value());
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(view->toast().has_value());
  // It fades out.
  EXPECT_TRUE(waitUntil([&] { return !view->toastWidget()->isVisible(); }, 3000));
}

// Cancels once, then deletes for real, and checks the rows and folders of both the deleted run and
// the one that has to stay.
TEST_F(RestoreViewTest, DeletingRemovesTheRowsAndTheOriginals) {
  const KVArchivedTask keep = record("keep", {{"a.png", "AAAA", "a"}});
  const KVArchivedTask doomed = record("doomed", {{"b.png", "BBBB", "b"}, {"c.png", "CCCC", "c"}}, 1);
  ASSERT_TRUE(QFileInfo::exists(store.originalsDirectory() + "/" + doomed.id));
  makeView();
  ASSERT_EQ(view->cards()[1]->taskID(), doomed.id);

  // Cancelled: nothing changes.
  view->cards()[1]->deleteButton()->click();
  QMessageBox* box = view->confirmationDialog();
  ASSERT_NE(box, nullptr);
  for (QAbstractButton* b : box->buttons())
    if (box->buttonRole(b) == QMessageBox::RejectRole) b->click();
  EXPECT_FALSE(view->pendingDelete().has_value());
  // The dialog is gone once answered, so the next deletion has to open a new one.
  EXPECT_EQ(view->confirmationDialog(), nullptr);
  EXPECT_EQ(view->cards().size(), 2u);

  confirmDeletion(1);
  // %1 takes the column and %2 the id, since the run's id is "id" in tasks and "task_id" in
  // task_files.
  const QString where = QStringLiteral(" WHERE %1 = '%2'");
  // Counted by the separate sqlite3 program from the file on disk, so the check does not rely on
  // the view or on the archive's own connection.
  EXPECT_EQ(sqlite(store.databasePath(), "SELECT COUNT(*) FROM tasks" + where.arg("id", doomed.id)), "0");
  EXPECT_EQ(sqlite(store.databasePath(), "SELECT COUNT(*) FROM task_files" + where.arg("task_id", doomed.id)), "0");
  EXPECT_EQ(sqlite(store.databasePath(), "SELECT COUNT(*) FROM tasks" + where.arg("id", keep.id)), "1");
  EXPECT_FALSE(QFileInfo::exists(store.originalsDirectory() + "/" + doomed.id));
  EXPECT_TRUE(QFileInfo::exists(store.originalsDirectory() + "/" + keep.id));
  EXPECT_EQ(view->cards().size(), 1u);
  EXPECT_EQ(*view->toast(), zh("desktop.restore.deletedToast"));
}

// The trigger aborts every DELETE on the tasks table, so the view meets a real database error. The
// card has to stay and the toast must not claim success.
TEST_F(RestoreViewTest, ADeletionThatDidNotHappenSaysSo) {
  const KVArchivedTask run = record("kept by the database", {{"a.png", "AAAA", "a"}});
  QProcess p;
  p.start("sqlite3", {store.databasePath(),
                      "CREATE TRIGGER keep_tasks BEFORE DELETE ON tasks BEGIN SELECT RAISE(ABORT, 'kept'); END;"});
  // The trigger must be in place before the deletion, so a missing tool or an SQL error ends the
  // test here with the tool's own message.
  ASSERT_TRUE(p.waitForFinished(10000) && p.exitCode() == 0) << p.readAllStandardError().toStdString();
  makeView();
  confirmDeletion(0);
  EXPECT_EQ(view->cards().size(), 1u);
  EXPECT_EQ(*view->toast(), zh("desktop.restore.deleteFailedToast"));
}

TEST_F(RestoreViewTest, AHistoryThatCannotBeOpenedShowsTheEmptyState) {
  // Archive without a database. It is replaced before makeView(), because the record store is
  // built on whichever archive is there at that time.
  archive = std::make_unique<KVTaskArchive>(store, nullptr, KVHistorySource::finder);
  makeView();
  EXPECT_TRUE(view->showsEmptyState());
  EXPECT_FALSE(view->showsPager());
  // There is no card to click, so restore() is called directly. An id that cannot be looked up
  // still ends the restoring state and gives a toast.
  view->restore("anything");
  ASSERT_TRUE(waitUntil([&] { return !view->isRestoring("anything"); }));
  EXPECT_EQ(*view->toast(), zh("desktop.restore.noBackupToast"));
}

}  // namespace
}  // namespace kelvane
