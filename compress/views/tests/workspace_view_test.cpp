// The workspace page as a whole: its two forms, drops, the save toast and locate flash timers, the
// compare sheet's lifetime, removing a card, clearing all and a long list that makes cards only
// where it shows.
#include <QDialog>
#include <QDir>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>

#include "buttons.h"
#include "drop_zone_card.h"
#include "file_card_view.h"
#include "l10n.h"
#include "thumbnail_cache.h"
#include "workspace_task_list.h"
#include "workspace_view.h"
#include "workspace_views_testing.h"

namespace kelvane {
namespace {

using test::TaskState;

// Drives one real page, shown at 1180 x 780, and checks what it and its model hold after each
// action. The fixture builds the model first, then the page over it, with the clock, the file
// chooser and the compare sheet replaced by its own. Tests act through sent drag events, button
// clicks or calls on the model and page. Time for the page's timers passes only when a test
// advances the shared clock. A change in the task list may need settle() before the page shows it,
// and compression and thumbnails run for real, so they have to be waited for.
class Page : public test::PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    makeModel();
    WorkspacePageServices services;
    services.scheduler = &clock;
    services.thumbnails = &thumbnails;
    // Reads the member at the moment of the click, so a test can set it after the page is built;
    // nullopt stands for a cancelled dialog.
    services.chooseFiles = [this](QWidget*) { return picked; };
    // Notes the task each sheet is opened for, so a test can count openings as well as see the
    // current one.
    services.compareSheet = [this](KVFileTask& task, QWidget* parent) {
      sheetsFor.push_back(task.id);
      auto* dialog = new QDialog(parent);
      // The dialog deletes itself once closed, so the page must not go on using it after that.
      dialog->setAttribute(Qt::WA_DeleteOnClose);
      return dialog;
    };
    page = std::make_unique<WorkspaceView>(*model, nullptr, services);
    page->resize(1180, 780);
    page->show();
  }
  void TearDown() override {
    // The page was built on the model and uses the clock, so it goes before the base class tears
    // its part down.
    page.reset();
    PageTest::TearDown();
  }
  // Sends a drag over the page and drops it; answers whether the page took the drag.
  bool drop(QMimeData* mime) {
    QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(page.get(), &enter);
    const bool accepted = enter.isAccepted();
    // Read between the two events, because the drop ends the highlight.
    targetedDuringDrag = page->isDropTargeted();
    // A refused drag gets no drop event, just as Qt sends none to a widget that ignored the enter.
    if (accepted) {
      QDropEvent dropped(QPointF(400, 300), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(page.get(), &dropped);
    }
    // The events only point at the data, so it has to live until both are handled; callers hand
    // over a heap object and must not touch it afterwards.
    delete mime;
    return accepted;
  }
  // Makes missing parent folders too. The file is closed when the function returns, so the bytes
  // are on disk before the caller uses the path.
  QString file(const QString& name, const QByteArray& bytes) {
    const QString path = home.at(name);
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }

  KVThumbnailCache thumbnails{1};
  std::unique_ptr<WorkspaceView> page;
  std::optional<QList<QUrl>> picked;
  std::vector<QUuid> sheetsFor;
  bool targetedDuringDrag = false;
};

TEST_F(Page, EmptyThenWithTasks) {
  EXPECT_TRUE(page->dropZone()->large());
  EXPECT_FALSE(page->taskList()->isVisible());
  EXPECT_FALSE(page->dock()->isVisible());
  EXPECT_FALSE(page->noticeRow()->isVisible());
  addPictures(1);
  EXPECT_FALSE(page->dropZone()->large());
  EXPECT_TRUE(page->taskList()->isVisible());
  EXPECT_TRUE(page->dock()->isVisible());
  EXPECT_EQ(page->taskList()->cards().size(), 1);
  // Its remove button empties the list again.
  page->taskList()->cards()[0]->removeButton()->click();
  // The list change reaches the page through a throttled notification; without this step the page
  // could still show its earlier form.
  settle();
  EXPECT_TRUE(model->tasks().empty());
  EXPECT_TRUE(page->dropZone()->large());
  EXPECT_FALSE(page->dock()->isVisible());
}

TEST_F(Page, DropsOfFilesFoldersAndText) {
  const QString folder = home.at("drop/folder");
  const QImage image(20, 20, QImage::Format_RGB32);
  QDir().mkpath(folder);
  ASSERT_TRUE(image.save(folder + "/inside.png"));
  ASSERT_TRUE(image.save(home.at("drop/one.png")));
  const QString text = file("drop/readme.txt", "not a picture");

  auto* mime = new QMimeData;
  mime->setUrls({QUrl::fromLocalFile(folder), QUrl::fromLocalFile(home.at("drop/one.png")), QUrl::fromLocalFile(text)});
  ASSERT_TRUE(drop(mime));
  EXPECT_TRUE(targetedDuringDrag);
  EXPECT_FALSE(page->isDropTargeted());
  // The folder gives inside.png and one.png comes by itself, which makes two tasks; readme.txt
  // makes none and is counted in the notice instead.
  ASSERT_EQ(model->tasks().size(), 2u);
  EXPECT_EQ(model->ignoredNonImageNotice(), 1);
  EXPECT_EQ(page->noticeText(), l10n::localizedString("desktop.workspace.ignoredNonImage", {"1"}));

  // Plain text and web addresses: not taken, not highlighted, nothing added.
  auto* plain = new QMimeData;
  plain->setText("hello");
  EXPECT_FALSE(drop(plain));
  auto* web = new QMimeData;
  web->setUrls({QUrl("https://example.com/a.png")});
  EXPECT_FALSE(drop(web));
  // Each drop() overwrites the flag, so this is the value from the web address, no longer the true
  // left by the first drag.
  EXPECT_FALSE(targetedDuringDrag);
  EXPECT_EQ(model->tasks().size(), 2u);
}

TEST_F(Page, TheAddFilesPanelAddsWhatWasPickedOnce) {
  page->dropZone()->click();  // cancelled
  EXPECT_TRUE(model->tasks().empty());
  const QImage image(20, 20, QImage::Format_RGB32);
  ASSERT_TRUE(image.save(home.at("a.png")));
  ASSERT_TRUE(image.save(home.at("b.jpg")));
  picked = QList<QUrl>{QUrl::fromLocalFile(home.at("a.png")), QUrl::fromLocalFile(home.at("b.jpg"))};
  page->dropZone()->click();
  ASSERT_EQ(model->tasks().size(), 2u);
  EXPECT_EQ(model->tasks()[0]->displayPath, "a.png");
  EXPECT_EQ(model->tasks()[1]->displayPath, "b.jpg");
}

TEST_F(Page, TheToastLives3Point2SecondsFromTheLastSave) {
  using std::chrono::milliseconds;
  const QUrl first = QUrl::fromLocalFile(home.at("first")), second = QUrl::fromLocalFile(home.at("second"));
  // Times from here: this toast would end at 3200 ms. The second starts at 2000 and ends at 5200.
  // The checks fall at 3300, past the first end, then at 5150 and 5210, either side of the second.
  page->showSaveToast(2, first);
  clock.advance(milliseconds(2000));
  page->showSaveToast(5, second);
  ASSERT_TRUE(page->saveToast());
  EXPECT_EQ(*page->saveToast(), (WorkspaceView::SaveToastInfo{5, "second", second}));
  EXPECT_EQ(page->toastButton()->text(), l10n::localizedString("desktop.workspace.saveDoneToast", {"5", "second"}));
  clock.advance(milliseconds(1300));  // the first toast's time is over: it leaves the second alone
  EXPECT_TRUE(page->saveToast());
  EXPECT_TRUE(page->toastButton()->isVisible());
  clock.advance(milliseconds(1850));
  EXPECT_TRUE(page->saveToast());
  clock.advance(milliseconds(60));
  EXPECT_FALSE(page->saveToast());
  EXPECT_FALSE(page->toastButton()->isVisible());
}

TEST_F(Page, LocatingFlashesAndAStaleTimerLeavesANewerFlash) {
  using std::chrono::milliseconds;
  addPictures(3);
  const QUuid a = model->tasks()[0]->id, b = model->tasks()[2]->id;
  model->setLocateTaskID(a);
  EXPECT_EQ(page->flashTaskID(), a);
  // The page takes the request as it starts the flash, within the set call itself, as no events
  // are processed in between. The last step asks for the same task again and expects a new flash.
  EXPECT_FALSE(model->locateTaskID().has_value());
  EXPECT_TRUE(page->taskList()->cardFor(a)->flashing());
  clock.advance(milliseconds(1000));
  model->setLocateTaskID(b);
  EXPECT_EQ(page->flashTaskID(), b);
  EXPECT_FALSE(page->taskList()->cardFor(a)->flashing());
  // The clock is now at 2300 ms, with b's flash 1300 ms old; the next advance makes it 2300 ms
  // old, and by then it must be over.
  clock.advance(milliseconds(1300));  // the first flash's timer passes
  EXPECT_EQ(page->flashTaskID(), b);
  EXPECT_TRUE(page->taskList()->cardFor(b)->flashing());
  clock.advance(milliseconds(1000));
  EXPECT_FALSE(page->flashTaskID().has_value());
  EXPECT_FALSE(page->taskList()->cardFor(b)->flashing());
  // The same task again flashes again.
  model->setLocateTaskID(b);
  EXPECT_EQ(page->flashTaskID(), b);
}

TEST_F(Page, ClosingTheCompareSheetClearsTheTask) {
  addPictures(1);
  FileCardView* card = page->taskList()->cards().at(0);
  card->compareButton()->click();
  ASSERT_EQ(page->compareTask(), model->tasks()[0]);
  ASSERT_NE(page->compareSheet(), nullptr);
  page->compareSheet()->reject();
  QCoreApplication::processEvents();
  EXPECT_EQ(page->compareTask(), nullptr);
  // The first dialog is closed, so the page has to ask the factory for a new one, which the two
  // entries in sheetsFor confirm.
  card->compareButton()->click();
  EXPECT_EQ(page->compareTask(), model->tasks()[0]);
  EXPECT_EQ(sheetsFor.size(), 2u);
}

// The dock's clear-all lets go of everything the finished list held: the tasks with their
// compressed bytes, the cards and the cards' thumbnails.
TEST_F(Page, ClearingAllReleasesTasksCardsAndThumbnails) {
  addPictures(3);
  // First the cache finishes its work, then the event loop hands over what was queued; the counts
  // and hasThumbnail() below would otherwise race with it.
  thumbnails.waitForIdle();
  QCoreApplication::processEvents();
  ASSERT_EQ(thumbnails.cache().count(), 3u);
  // A QPointer turns null when its object is destroyed, so these show real deletion and not just
  // removal from a list.
  std::vector<QPointer<KVFileTask>> tasks;
  for (KVFileTask* t : model->tasks()) {
    ASSERT_TRUE(t->compressedData.has_value());
    tasks.emplace_back(t);
  }
  std::vector<QPointer<FileCardView>> cards;
  for (FileCardView* c : page->taskList()->cards()) {
    EXPECT_TRUE(c->hasThumbnail());
    cards.emplace_back(c);
  }
  // all_of is true for an empty range, so without this count the check for deleted cards could
  // pass with nothing to look at.
  ASSERT_EQ(cards.size(), 3u);

  ASSERT_NE(page->dock()->clearAllButton(), nullptr);
  page->dock()->clearAllButton()->click();
  // Objects released with deleteLater() wait for this event, which processEvents() does not
  // deliver outside a running event loop; asking for the type by name does.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  EXPECT_TRUE(model->tasks().empty());
  EXPECT_FALSE(model->hasUnsavedResults());
  EXPECT_TRUE(std::all_of(tasks.begin(), tasks.end(), [](const auto& t) { return t.isNull(); }));
  EXPECT_TRUE(std::all_of(cards.begin(), cards.end(), [](const auto& c) { return c.isNull(); }));
  EXPECT_TRUE(page->taskList()->cards().isEmpty());
  EXPECT_EQ(thumbnails.cache().count(), 0u);
  EXPECT_EQ(thumbnails.cache().bytes(), 0u);

  // The same files added again make their thumbnails anew.
  addPictures(3);
  thumbnails.waitForIdle();
  QCoreApplication::processEvents();
  EXPECT_EQ(thumbnails.cache().count(), 3u);
  for (FileCardView* c : page->taskList()->cards()) EXPECT_TRUE(c->hasThumbnail());
}

TEST_F(Page, ALongListMakesCardsOnlyWhereItShows) {
  // 500 files that are not really pictures: they fail at once, so the list fills quickly.
  std::vector<QUrl> urls;
  // Numbers are padded to three digits, 000 to 499, so order by name and order by number agree.
  for (int i = 0; i < 500; ++i)
    urls.push_back(QUrl::fromLocalFile(file(QString("many/%1.png").arg(i, 3, 10, QChar('0')), "x")));
  model->add(urls);
  ASSERT_TRUE(test::waitUntil([this] { return !model->isRunning(); }, 60000));
  settle();
  ASSERT_EQ(model->tasks().size(), 500u);
  QCoreApplication::processEvents();
  // Division rounds down and the 1 covers a row cut off at the bottom: a 650 px view with a 100 px
  // pitch would give 7.
  const int visibleRows = page->scrollArea()->viewport()->height() / WorkspaceTaskList::kRowPitch + 1;
  // Overscan counts above and below the view. The last 1 is for a scroll position that cuts rows
  // at both edges: 650 px starting at 75 touches rows 0 to 7, eight instead of seven.
  EXPECT_LE(page->taskList()->cards().size(), visibleRows + 2 * WorkspaceTaskList::kOverscanRows + 1);
  EXPECT_EQ(page->taskList()->cards().front()->task(), model->tasks().front());

  QScrollBar* bar = page->scrollArea()->verticalScrollBar();
  bar->setValue(bar->maximum());
  QCoreApplication::processEvents();
  EXPECT_LE(page->taskList()->cards().size(), visibleRows + 2 * WorkspaceTaskList::kOverscanRows + 1);
  EXPECT_EQ(page->taskList()->cards().back()->task(), model->tasks().back());
  // A row out of reach has no card, so cardFor() answers null for a task that is still in the
  // model.
  EXPECT_EQ(page->taskList()->cardFor(model->tasks().front()->id), nullptr);

  // Locating the first task scrolls it back into the middle of the view.
  model->setLocateTaskID(model->tasks().front()->id);
  QWidget* viewport = page->scrollArea()->viewport();
  ASSERT_TRUE(test::waitUntil(
      [&] {
        // Looked up anew on each poll, since the card does not exist until the scroll brings its
        // row near the view.
        FileCardView* first = page->taskList()->cardFor(model->tasks().front()->id);
        if (!first) return false;
        const int centre = first->mapTo(viewport, first->contentsRect().center()).y();
        // Two pixels of slack absorb the rounding of the halved heights.
        return std::abs(centre - viewport->height() / 2) <= 2;
      },
      2000));
}

}  // namespace
}  // namespace kelvane
