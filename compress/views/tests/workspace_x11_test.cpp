// The workspace page on a real display, 1180 x 780: its states in both schemes, and a user's
// session driven with xdotool: a drop of a folder, a picture and a text file, scrolling a long
// list, the add-files dialog, saving into a chosen folder, and revealing a saved file through a
// file manager on the session bus.
#include <QApplication>
#include <QDBusConnection>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

#include "buttons.h"
#include "desktop_testing.h"
#include "drop_zone_card.h"
#include "fake_file_manager.h"
#include "file_card_view.h"
#include "l10n.h"
#include "quality_control_panel.h"
#include "quality_value_field.h"
#include "score_badges.h"
#include "settings_toolbar.h"
#include "target_size_input.h"
#include "workspace_dock.h"
#include "workspace_task_list.h"
#include "workspace_view.h"
#include "workspace_views_testing.h"

namespace kelvane {
namespace {

using test::TaskState;
using test::waitUntil;
using test::xdotool;

const QString kTopic = QStringLiteral("workspace");

// Clicks the centre of `w` with the real pointer.
bool click(QWidget* w) {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  if (!waitUntil([w] { return w->isVisible(); }, 3000)) return false;
  const QPoint at = w->mapToGlobal(w->rect().center());
  return xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "sleep", "0.1", "click", "1"});
}

// Drives a modal dialog from the event loop it runs in: one step per tick once the dialog is on
// screen; a step answers true when it is done. A dialog still open after 20 s is closed, so a
// failing step fails the test instead of hanging it.
class ModalDriver {
 public:
  explicit ModalDriver(std::vector<std::function<bool(QWidget*)>> steps) : steps_(std::move(steps)) {
    timer_.setInterval(300);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || !modal->windowHandle() || !modal->windowHandle()->isExposed()) {
        exposedTicks_ = 0;
        return;
      }
      if (++exposedTicks_ < 3) return;  // framed and drawn
      if (exposedTicks_ > 66) {
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        return;
      }
      if (next_ < steps_.size() && steps_[next_](modal)) ++next_;
    });
    timer_.start();
  }
  bool finished() const { return next_ >= steps_.size(); }

 private:
  std::vector<std::function<bool(QWidget*)>> steps_;
  std::size_t next_ = 0;
  int exposedTicks_ = 0;
  QTimer timer_;
};

// Clicks the entry `name` in the dialog's file view (with Ctrl held, or twice); false while the
// view does not list it yet.
bool clickEntry(QWidget* dialog, const QString& name, bool ctrl = false, bool twice = false) {
  for (auto* view : dialog->findChildren<QAbstractItemView*>()) {
    if (!view->isVisible() || (!qobject_cast<QListView*>(view) && !qobject_cast<QTreeView*>(view))) continue;
    for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
      const QModelIndex index = view->model()->index(row, 0, view->rootIndex());
      if (index.data().toString() != name) continue;
      const QPoint at = view->viewport()->mapToGlobal(view->visualRect(index).center());
      QStringList args{"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())};
      if (ctrl) args = QStringList{"keydown", "ctrl"} + args;
      args << "click";
      if (twice)
        args << "--repeat"
             << "2"
             << "--delay"
             << "80";
      args << "1";
      if (ctrl)
        args << "keyup"
             << "ctrl";
      return xdotool(args);
    }
  }
  return false;
}

QPushButton* acceptButton(QWidget* dialog) {
  auto* box = dialog->findChild<QDialogButtonBox*>();
  if (!box) return nullptr;
  for (QAbstractButton* b : box->buttons())
    if (box->buttonRole(b) == QDialogButtonBox::AcceptRole) return qobject_cast<QPushButton*>(b);
  return nullptr;
}

// A picture of noise, which no setting brings down to a few kilobytes.
QImage noisePicture(int width, int height, quint32 seed) {
  QImage image(width, height, QImage::Format_RGB32);
  quint32 x = seed;
  for (int row = 0; row < height; ++row)
    for (int col = 0; col < width; ++col) {
      x = x * 1664525u + 1013904223u;
      image.setPixel(col, row, qRgb(x >> 24, (x >> 16) & 0xFF, (x >> 8) & 0xFF));
    }
  return image;
}

// Drops `urls` on the page as the desktop does.
void dropOn(WorkspaceView& page, const QList<QUrl>& urls) {
  QMimeData mime;
  mime.setUrls(urls);
  const QPoint inside = page.dropZone()->mapTo(&page, page.dropZone()->rect().center());
  QDragEnterEvent enter(inside, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&page, &enter);
  QDropEvent dropped(QPointF(inside), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&page, &dropped);
}

// Types `path` into the dialog's name field and clicks its accept button.
bool typeIntoFileDialog(QWidget* dialog, const QString& path) {
  auto* fileDialog = qobject_cast<QFileDialog*>(dialog);
  if (!fileDialog) return false;
  QLineEdit* name = nullptr;
  for (QLineEdit* edit : fileDialog->findChildren<QLineEdit*>())
    if (edit->isVisible()) name = edit;
  if (!name || !click(name) || !waitUntil([name] { return name->hasFocus(); }, 3000)) return false;
  if (!xdotool({"key", "ctrl+a", "type", "--delay", "10", path})) return false;
  if (!waitUntil([name, path] { return name->text() == path; }, 5000)) return false;
  return xdotool({"key", "Escape"}) && click(acceptButton(dialog));
}

class WorkspaceX11 : public test::PageTest {
 protected:
  void SetUp() override {
    KELVANE_REQUIRE(test::missingDesktopSession());
    PageTest::SetUp();
    makeModel();
  }
  void TearDown() override {
    page.reset();
    ui::ThemeWatcher::shared().pinScheme(std::nullopt);
    PageTest::TearDown();
  }
  void makePage(WorkspacePageServices services = {}) {
    page = std::make_unique<WorkspaceView>(*model, nullptr, std::move(services));
    page->setWindowTitle(QStringLiteral("Kelvane"));
    page->resize(1180, 780);
    page->show();
    ASSERT_TRUE(waitUntil([this] { return page->isVisible() && page->windowHandle()->isExposed(); }));
    QTest::qWait(300);
  }
  void shoot(const QString& name) {
    for (auto scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
      ui::ThemeWatcher::shared().pinScheme(scheme);
      QCoreApplication::processEvents();
      QTest::qWait(250);
      const QString suffix = scheme == ui::ColorScheme::dark ? "-dark" : "-light";
      EXPECT_TRUE(test::saveWindowScreenshot(page.get(), kTopic, name + suffix));
    }
    ui::ThemeWatcher::shared().pinScheme(ui::ColorScheme::light);
  }
  // 自定义, then 按大小, clicked: the quality panel in its size mode.
  QualityControlPanel* openSizeMode() {
    SettingsToolbar* toolbar = page->toolbar();
    EXPECT_TRUE(click(toolbar->qualityControl()->segment(3)));
    EXPECT_TRUE(waitUntil([toolbar] { return toolbar->showsPanel(); }));
    QualityControlPanel* panel = toolbar->panel();
    EXPECT_TRUE(click(panel->modeSwitch()->segment(1)));
    EXPECT_TRUE(waitUntil([panel] { return panel->showsSizeRow(); }));
    return panel;
  }
  std::unique_ptr<WorkspaceView> page;
};

TEST_F(WorkspaceX11, TheFourStatesInBothSchemes) {
  makePage();
  shoot("empty");

  // During a run: the engine is held, so the first files stay compressing and the rest queued.
  hold = true;
  std::vector<QUrl> urls;
  for (int i = 0; i < 7; ++i) {
    const QString path = home.at(QString("run/photo-%1.png").arg(i));
    QDir().mkpath(QFileInfo(path).path());
    QImage image(320 + i * 10, 200, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(i * 45, 160, 220));
    ASSERT_TRUE(image.save(path));
    urls.push_back(QUrl::fromLocalFile(path));
  }
  model->add(urls);
  ASSERT_TRUE(waitUntil([this] { return model->tasks()[0]->status() == KVTaskStatus::compressing; }));
  settle();
  shoot("running");
  hold = false;
  ASSERT_TRUE(waitUntil([this] { return !model->isRunning(); }, 60000));
  settle();

  // Done, with a failed and a guard-blocked card.
  setStates({{.input = 184'320, .output = 61'440},
             {.input = 92'160, .output = 40'960},
             {.status = KVTaskStatus::failed, .error = KVEngineError::of(KVEngineError::Case::decode)},
             {.input = 120'000, .output = 52'000},
             {.status = KVTaskStatus::guardBlocked},
             {.input = 300'000, .output = 90'000},
             {.input = 64'000, .output = 60'000}});
  // Scrolled down with the wheel until the failed and the guard-blocked cards both show.
  const QPoint over = page->scrollArea()->viewport()->mapToGlobal(page->scrollArea()->viewport()->rect().center());
  ASSERT_TRUE(xdotool({"mousemove", QString::number(over.x()), QString::number(over.y()), "click", "--repeat", "10",
                       "--delay", "15", "5"}));
  QScrollBar* bar = page->scrollArea()->verticalScrollBar();
  ASSERT_TRUE(waitUntil([bar] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
  ASSERT_TRUE(waitUntil([this] {
    int shown = 0;
    const QRect view(QPoint(0, 0), page->scrollArea()->viewport()->size());
    for (FileCardView* card : page->taskList()->cards()) {
      const KVTaskStatus status = card->task()->status();
      const QRect at(card->mapTo(page->scrollArea()->viewport(), QPoint(0, 0)), card->size());
      if ((status == KVTaskStatus::failed || status == KVTaskStatus::guardBlocked) && view.contains(at)) ++shown;
    }
    return shown == 2;
  }));
  ASSERT_TRUE(xdotool({"mousemove", "0", "0"}));  // no hover highlight in the pictures
  shoot("done-failed-guarded");
  ASSERT_TRUE(xdotool({"mousemove", QString::number(over.x()), QString::number(over.y()), "click", "--repeat", "10",
                       "--delay", "15", "4"}));
  ASSERT_TRUE(waitUntil([bar] { return bar->value() == 0; }));
  ASSERT_TRUE(xdotool({"mousemove", "0", "0"}));

  // Custom quality: the summary with the minimum's chip, grades and the compare cue.
  model->setCustomMode(KVCustomControlMode::quality);
  model->setCustomQuality(72);
  model->setQualityMode(KVQualityMode::custom(72));
  clock.advance(WorkspaceViewModel::kSettleDelay + std::chrono::milliseconds(10));
  ASSERT_TRUE(waitUntil([this] { return !model->isRunning(); }, 60000));
  const KVQualityMode q = KVQualityMode::custom(72);
  setStates({{.mode = q, .input = 184'320, .output = 51'440, .score = 95.2, .quality = 72},
             {.mode = q, .input = 92'160, .output = 30'960, .score = 91.0, .quality = 72},
             {.mode = q, .input = 150'000, .output = 41'000, .score = 86.6, .quality = 72},
             {.mode = q, .input = 120'000, .output = 42'000, .score = 90.0, .quality = 72},
             {.mode = q, .input = 80'000, .output = 30'000, .quality = 72},
             {.mode = q, .input = 300'000, .output = 80'000, .score = 93.0, .quality = 72},
             {.mode = q, .input = 64'000, .output = 20'000, .score = 89.0, .quality = 72}});
  ASSERT_NE(page->dock()->alertChip(), nullptr);
  shoot("custom-summary");
  // The chip locates the lowest score: the list scrolls to it and its card flashes.
  ASSERT_TRUE(click(page->dock()->alertChip()));
  ASSERT_TRUE(waitUntil([this] { return page->flashTaskID() == model->tasks()[2]->id; }));
  QTest::qWait(400);
  EXPECT_TRUE(test::saveWindowScreenshot(page.get(), kTopic, "custom-located-light"));
}

TEST_F(WorkspaceX11, DropScrollAddSaveAndReveal) {
  test::FakeFileManager fake;
  QDBusConnection fm = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-file-manager"));
  ASSERT_TRUE(fm.isConnected());
  ASSERT_TRUE(
      fm.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fake, QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(fm.registerService(QStringLiteral("org.freedesktop.FileManager1")));
  WorkspacePageServices services;
  services.scheduler = &Scheduler::system();
  makePage(services);

  // A drop of a folder (two pictures inside), a picture and a text file.
  const QImage picture = [] {
    QImage image(400, 260, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x % 256, (y * 3) % 256, 160));
    return image;
  }();
  const QString drops = home.at("drops");
  QDir().mkpath(drops + "/album");
  ASSERT_TRUE(picture.save(drops + "/album/beach.png"));
  ASSERT_TRUE(picture.save(drops + "/album/forest.jpg", "JPEG", 92));
  ASSERT_TRUE(picture.save(drops + "/cover.png"));
  QFile notes(drops + "/notes.txt");
  ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
  notes.write("notes");
  notes.close();
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(drops + "/album"), QUrl::fromLocalFile(drops + "/cover.png"),
                QUrl::fromLocalFile(drops + "/notes.txt")});
  const QPoint inside = page->dropZone()->mapTo(page.get(), page->dropZone()->rect().center());
  QDragEnterEvent enter(inside, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(page.get(), &enter);
  ASSERT_TRUE(enter.isAccepted());
  QTest::qWait(200);
  EXPECT_TRUE(test::saveWindowScreenshot(page.get(), kTopic, "drag-over-light"));
  QDropEvent dropped(QPointF(inside), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(page.get(), &dropped);
  ASSERT_EQ(model->tasks().size(), 3u);
  EXPECT_EQ(model->ignoredNonImageNotice(), 1);
  ASSERT_TRUE(waitUntil([this] { return !model->isRunning(); }, 60000));
  QTest::qWait(400);
  EXPECT_TRUE(test::saveWindowScreenshot(page.get(), kTopic, "dropped-light"));

  // Save into a folder picked in the dialog, which opens in Downloads: the toast, and the files
  // are there.
  const QString out = home.at("Downloads/exported");
  QDir().mkpath(out);
  ModalDriver saving({
      [&](QWidget* dialog) { return clickEntry(dialog, "exported"); },
      [&](QWidget* dialog) {
        EXPECT_TRUE(test::saveWindowScreenshot(dialog, kTopic, "save-dialog-light"));
        return click(acceptButton(dialog));
      },
  });
  ASSERT_TRUE(click(page->dock()->saveButton()));
  ASSERT_TRUE(waitUntil([&] { return page->saveToast().has_value(); }, 20000));
  EXPECT_TRUE(saving.finished());
  EXPECT_EQ(page->saveToast()->count, 3);
  EXPECT_EQ(page->saveToast()->dirName, "exported");
  EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 3);
  QTest::qWait(300);
  EXPECT_TRUE(test::saveWindowScreenshot(page.get(), kTopic, "saved-toast-light"));

  // Reveal a saved file: the file manager on the bus is asked to show it.
  FileCardView* card = page->taskList()->cards().at(0);
  ASSERT_TRUE(waitUntil([card] { return card->revealButton() != nullptr; }));
  ASSERT_TRUE(click(card->revealButton()));
  ASSERT_TRUE(waitUntil([&] { return !fake.shown.empty(); }));
  EXPECT_EQ(fake.shown[0], QStringList{model->tasks()[0]->result()->writtenURL->toString(QUrl::FullyEncoded)});

  // The compare button of a card opens the sheet over the page; closing it ends the comparison.
  ASSERT_TRUE(click(card->compareButton()));
  ASSERT_TRUE(waitUntil([&] { return page->compareSheet() && page->compareSheet()->isVisible(); }));
  EXPECT_EQ(page->compareTask(), model->tasks()[0]);
  QDialog* sheet = page->compareSheet();
  ASSERT_TRUE(waitUntil([sheet] { return sheet->windowHandle() && sheet->windowHandle()->isExposed(); }));
  QTest::qWait(600);
  EXPECT_TRUE(test::saveWindowScreenshot(sheet, kTopic, "compare-sheet-light"));
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  ASSERT_TRUE(waitUntil([&] { return page->compareTask() == nullptr; }));

  // The add-files dialog: into a folder, everything selected (pictures and a subfolder), Add.
  model->clearAll();
  QCoreApplication::processEvents();
  // The dialog opens where the last one was left: Downloads.
  const QString pick = home.at("Downloads/pick");
  QDir().mkpath(pick + "/more");
  ASSERT_TRUE(picture.save(pick + "/one.png"));
  ASSERT_TRUE(picture.save(pick + "/TWO.PNG"));
  ASSERT_TRUE(picture.save(pick + "/more/three.webp"));
  QFile other(pick + "/readme.md");
  ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  other.close();
  ModalDriver adding({
      [&](QWidget* dialog) { return clickEntry(dialog, "pick", false, true); },
      [&](QWidget* dialog) { return clickEntry(dialog, "more"); },
      [&](QWidget* dialog) { return clickEntry(dialog, "one.png", true); },
      [&](QWidget* dialog) { return clickEntry(dialog, "TWO.PNG", true); },
      [&](QWidget* dialog) {
        EXPECT_TRUE(test::saveWindowScreenshot(dialog, kTopic, "add-files-dialog-light"));
        return click(acceptButton(dialog));
      },
  });
  // The readme is not listed: the dialog shows pictures and folders only.
  QDir::setCurrent(home.path());
  ASSERT_TRUE(click(page->dropZone()));
  ASSERT_TRUE(waitUntil([&] { return adding.finished() && model->tasks().size() == 3; }, 20000));
  QStringList added;
  for (KVFileTask* t : model->tasks()) added << t->displayPath;
  added.sort();
  // The folder's picture comes in with it.
  EXPECT_EQ(added, (QStringList{"TWO.PNG", "one.png", "three.webp"}));
  ASSERT_TRUE(waitUntil([this] { return !model->isRunning(); }, 60000));
  model->clearAll();

  // A long list, scrolled with the wheel: cards follow the view.
  std::vector<QUrl> many;
  for (int i = 0; i < 500; ++i) {
    const QString path = home.at(QString("many/file-%1.png").arg(i, 3, 10, QChar('0')));
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
  }
  for (int i = 0; i < 500; ++i)
    many.push_back(QUrl::fromLocalFile(home.at(QString("many/file-%1.png").arg(i, 3, 10, QChar('0')))));
  model->add(many);
  ASSERT_TRUE(waitUntil([this] { return !model->isRunning(); }, 60000));
  QTest::qWait(300);
  const QPoint over = page->scrollArea()->viewport()->mapToGlobal(page->scrollArea()->viewport()->rect().center());
  ASSERT_TRUE(xdotool({"mousemove", QString::number(over.x()), QString::number(over.y()), "click", "--repeat", "40",
                       "--delay", "15", "5"}));
  QScrollBar* bar = page->scrollArea()->verticalScrollBar();
  ASSERT_TRUE(waitUntil([bar] { return bar->value() > 1000; }));
  QTest::qWait(300);
  const QList<FileCardView*> cards = page->taskList()->cards();
  EXPECT_LT(cards.size(), 30);
  EXPECT_NE(cards.front()->task(), model->tasks().front());
  EXPECT_TRUE(test::saveWindowScreenshot(page.get(), kTopic, "long-list-scrolled-light"));
}

// 自定义 → 按大小, 5 typed (the smallest target, 10 KB), then pictures that cannot get that small:
// each card says so in the engine's sentence with the smallest size, whole, and the dock counts
// the files once, as failed.
TEST_F(WorkspaceX11, AnUnreachableTargetSizeNamesTheSmallestSizeOnEachCard) {
  makePage();
  QualityControlPanel* panel = nullptr;
  ASSERT_NO_FATAL_FAILURE(panel = openSizeMode());
  if (panel->showsNudge()) {
    ASSERT_TRUE(click(panel->nudgeDismissButton()));
    ASSERT_TRUE(waitUntil([panel] { return !panel->showsNudge(); }));
  }
  QLineEdit* field = panel->customGroup()->field();
  ASSERT_TRUE(click(field));
  ASSERT_TRUE(waitUntil([field] { return field->hasFocus(); }));
  ASSERT_TRUE(xdotool({"key", "ctrl+a", "type", "5"}));
  ASSERT_TRUE(waitUntil([field] { return field->text() == "5"; }));
  ASSERT_TRUE(xdotool({"key", "Return"}));
  ASSERT_TRUE(waitUntil([this] { return model->customTargetBytes() == WorkspaceViewModel::kMinTargetBytes; }));
  ASSERT_EQ(model->qualityMode(), KVQualityMode::targetSize(WorkspaceViewModel::kMinTargetBytes));

  QList<QUrl> urls;
  for (int i = 0; i < 3; ++i) {
    const QString path = home.at(QString("noise/noise-%1.png").arg(i));
    QDir().mkpath(QFileInfo(path).path());
    ASSERT_TRUE(noisePicture(200 + i * 20, 150, 7 + i).save(path));
    urls << QUrl::fromLocalFile(path);
  }
  dropOn(*page, urls);
  ASSERT_EQ(model->tasks().size(), 3u);
  ASSERT_TRUE(waitUntil([this] { return !model->isRunning(); }, 120000));
  settle();

  const QString prefix =
      QStringLiteral("目标体积 %1 字节不可达：此图最低可压至 ").arg(WorkspaceViewModel::kMinTargetBytes);
  const QList<FileCardView*> cards = page->taskList()->cards();
  ASSERT_EQ(cards.size(), 3);
  for (FileCardView* card : cards) {
    ASSERT_EQ(card->task()->status(), KVTaskStatus::failed);
    EXPECT_TRUE(card->statusText().startsWith(prefix) && card->statusText().endsWith(" KB"))
        << card->statusText().toStdString();
    EXPECT_TRUE(test::showsTextWhole(card, card->statusText())) << card->statusText().toStdString();
  }
  EXPECT_EQ(page->dock()->firstLineText(), l10n::localizedString("desktop.workspace.noResults"));
  EXPECT_EQ(page->dock()->badgeTexts(), QStringList{l10n::localizedString("desktop.workspace.failedBadge", {"3"})});
  ASSERT_TRUE(xdotool({"mousemove", "0", "0"}));
  shoot("unreachable-target");
}

// Saving into a folder that takes no files: the results stay as they were, one message in Chinese
// says why, and its button brings the folder dialog back; the next folder gets every result.
TEST_F(WorkspaceX11, AFolderThatRefusesTheResultsLeavesThemForAnother) {
  WorkspacePageServices services;
  services.scheduler = &Scheduler::system();
  makePage(services);
  QList<QUrl> urls;
  for (int i = 0; i < 2; ++i) {
    const QString path = home.at(QString("photos/photo-%1.png").arg(i));
    QDir().mkpath(QFileInfo(path).path());
    QImage image(160, 120, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(i * 120, 140, 200));
    ASSERT_TRUE(image.save(path));
    urls << QUrl::fromLocalFile(path);
  }
  dropOn(*page, urls);
  ASSERT_TRUE(waitUntil([this] { return !model->isRunning(); }, 60000));
  for (const KVFileTask* t : model->tasks()) ASSERT_EQ(t->status(), KVTaskStatus::done);

  // /proc takes no new files, not even from the super-user.
  const QString out = home.at("exported");
  QDir().mkpath(out);
  QString said;
  int messages = 0;
  ModalDriver saving({
      [&](QWidget* dialog) { return typeIntoFileDialog(dialog, "/proc"); },
      [&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) return false;
        ++messages;
        said = box->text();
        for (const KVFileTask* t : model->tasks()) {
          EXPECT_EQ(t->status(), KVTaskStatus::done);
          EXPECT_TRUE(t->compressedData.has_value());
        }
        for (FileCardView* card : page->taskList()->cards())
          EXPECT_FALSE(card->statusText().contains(l10n::localizedString("desktop.safe.errWriteFailed", {""})));
        EXPECT_TRUE(test::saveWindowScreenshot(box, kTopic, "save-refused-message-light"));
        for (QAbstractButton* b : box->buttons())
          if (b->text() == l10n::localizedString("desktop.workspace.saveChooseAnother")) return click(b);
        ADD_FAILURE() << "no button to pick another folder";
        return false;
      },
      [&](QWidget* dialog) { return typeIntoFileDialog(dialog, out); },
  });
  ASSERT_TRUE(click(page->dock()->saveButton()));
  ASSERT_TRUE(waitUntil([&] { return page->saveToast().has_value(); }, 30000));
  EXPECT_TRUE(saving.finished());
  EXPECT_EQ(messages, 1);
  EXPECT_EQ(said, l10n::localizedString("desktop.workspace.saveFolderUnwritable", {"proc"}));
  EXPECT_EQ(page->saveToast()->count, 2);
  EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 2);
  for (const KVFileTask* t : model->tasks()) EXPECT_TRUE(t->result()->writtenURL.has_value());
  ASSERT_TRUE(xdotool({"mousemove", "0", "0"}));
  QTest::qWait(300);
  EXPECT_TRUE(test::saveWindowScreenshot(page.get(), kTopic, "saved-after-refused-folder-light"));
}

// Saved results stay through a change of the quality preset: the dock says they are still the
// earlier setting's and its chip makes them again under the new one, as unsaved results.
TEST_F(WorkspaceX11, APresetChangeAfterASaveSaysSoAndRecompressesOnRequest) {
  makePage();
  QList<QUrl> urls;
  for (int i = 0; i < 2; ++i) {
    const QString path = home.at(QString("shots/shot-%1.png").arg(i));
    QDir().mkpath(QFileInfo(path).path());
    ASSERT_TRUE(noisePicture(90, 60, 11 + i).save(path));
    urls << QUrl::fromLocalFile(path);
  }
  dropOn(*page, urls);
  ASSERT_TRUE(waitUntil([this] { return !model->isRunning(); }, 60000));
  ASSERT_EQ(model->save(QUrl::fromLocalFile(home.at("exported"))).written, 2);
  settle();
  EXPECT_EQ(page->dock()->alertChip(), nullptr);

  ASSERT_TRUE(click(page->toolbar()->qualityControl()->segment(1)));
  ASSERT_TRUE(waitUntil([this] { return model->qualityMode() == KVQualityMode::highFidelity(); }));
  clock.advance(WorkspaceViewModel::kSettleDelay + std::chrono::milliseconds(10));
  settle();
  EXPECT_FALSE(model->isRunning());
  EXPECT_EQ(page->dock()->secondLineText(), l10n::localizedString("desktop.workspace.savedKeepSettings", {"2"}) + " " +
                                                l10n::localizedString("desktop.workspace.recompressSaved"));
  ASSERT_NE(page->dock()->alertChip(), nullptr);
  ASSERT_TRUE(xdotool({"mousemove", "0", "0"}));
  shoot("saved-under-another-preset");

  ASSERT_TRUE(click(page->dock()->alertChip()));
  ASSERT_TRUE(waitUntil(
      [this] {
        for (const KVFileTask* t : model->tasks())
          if (t->status() != KVTaskStatus::done || !(t->appliedOptions->qualityMode == KVQualityMode::highFidelity()))
            return false;
        return !model->isRunning();
      },
      60000));
  settle();
  for (const KVFileTask* t : model->tasks()) EXPECT_FALSE(t->result()->writtenURL.has_value());
  EXPECT_TRUE(page->dock()->saveButton()->isEnabled());
  EXPECT_EQ(page->dock()->alertChip(), nullptr);
  EXPECT_TRUE(page->dock()->secondLineText().isEmpty());
}

// SVG files come in wherever the engine takes them: inside a dropped folder, dropped on their own
// and listed by the add-files dialog; each is optimised as SVG and saved as an .svg file.
TEST_F(WorkspaceX11, SvgFilesComeInFromFoldersDropsAndTheAddDialog) {
  makePage();
  const QByteArray drawing =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- drawn by hand -->\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"30\">\n"
      "  <g>\n    <rect x=\"0\" y=\"0\" width=\"40\" height=\"30\" fill=\"#ff0000\"/>\n  </g>\n"
      "  <circle cx=\"20.000\" cy=\"15.000\" r=\"10.000\" fill=\"#0000ff\"/>\n</svg>\n";
  for (const char* name : {"icons/arrow.svg", "icons/star.svg", "loose/logo.svg", "pick/badge.svg"}) {
    QDir().mkpath(QFileInfo(home.at(name)).path());
    QFile f(home.at(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(drawing);
  }
  dropOn(*page, {QUrl::fromLocalFile(home.at("icons")), QUrl::fromLocalFile(home.at("loose/logo.svg"))});
  ASSERT_EQ(model->tasks().size(), 3u);
  EXPECT_EQ(model->ignoredNonImageNotice(), 0);
  ASSERT_TRUE(waitUntil([this] { return !model->isRunning(); }, 60000));
  settle();
  for (const KVFileTask* t : model->tasks()) {
    ASSERT_EQ(t->status(), KVTaskStatus::done) << t->displayPath.toStdString();
    EXPECT_EQ(t->result()->outputFormat, KVConcreteFormat::svg);
    EXPECT_LT(t->result()->outputSize, static_cast<std::uint64_t>(drawing.size()));
  }
  ASSERT_TRUE(xdotool({"mousemove", "0", "0"}));
  shoot("svg-files");
  ASSERT_EQ(model->save(QUrl::fromLocalFile(home.at("exported"))).written, 3);
  QStringList saved = QDir(home.at("exported")).entryList(QDir::Files, QDir::Name);
  EXPECT_EQ(saved, (QStringList{"arrow.svg", "logo.svg", "star.svg"}));
  model->clearAll();
  QCoreApplication::processEvents();

  ModalDriver adding({
      [&](QWidget* dialog) { return clickEntry(dialog, "pick", false, true); },
      [&](QWidget* dialog) { return clickEntry(dialog, "badge.svg"); },
      [&](QWidget* dialog) { return click(acceptButton(dialog)); },
  });
  QDir::setCurrent(home.path());
  ASSERT_TRUE(click(page->dropZone()));
  ASSERT_TRUE(waitUntil([&] { return adding.finished() && model->tasks().size() == 1; }, 20000));
  EXPECT_EQ(model->tasks()[0]->displayPath, QStringLiteral("badge.svg"));
  ASSERT_TRUE(waitUntil([this] { return !model->isRunning(); }, 60000));
  EXPECT_EQ(model->tasks()[0]->status(), KVTaskStatus::done);
}

// A dropped folder's pictures are listed as people read their names, whatever order the disk
// keeps them in.
TEST_F(WorkspaceX11, AFoldersPicturesAreListedInNaturalNameOrder) {
  makePage();
  const QStringList natural{"IMG-1.png", "img-2.png", "img-9.png", "img-10.png", "img-11.png", "IMG-100.png"};
  QDir().mkpath(home.at("trip"));
  for (qsizetype i = natural.size() - 1; i >= 0; --i)
    ASSERT_TRUE(noisePicture(40, 30, static_cast<quint32>(i)).save(home.at("trip/" + natural[i])));
  dropOn(*page, {QUrl::fromLocalFile(home.at("trip"))});
  ASSERT_TRUE(waitUntil([this] { return !model->isRunning(); }, 60000));
  settle();
  QStringList shown;
  for (FileCardView* card : page->taskList()->cards()) shown << card->shownPath();
  EXPECT_EQ(shown, natural);
  ASSERT_TRUE(xdotool({"mousemove", "0", "0"}));
  EXPECT_TRUE(test::saveWindowScreenshot(page.get(), kTopic, "natural-order-light"));
}

// On a fresh home the save dialog proposes the Downloads folder the desktop names (here under
// another name) although it does not exist yet; accepting it saves there, the folder made.
TEST_F(WorkspaceX11, AMissingDownloadsFolderIsMadeWhenTheSaveGoesThere) {
  WorkspacePageServices services;
  services.scheduler = &Scheduler::system();
  makePage(services);
  const QString downloads = home.at("下载");
  QDir().mkpath(home.at("config"));
  QFile dirs(home.at("config/user-dirs.dirs"));
  ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
  dirs.write("XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n");
  dirs.close();
  ASSERT_FALSE(QFileInfo::exists(downloads));
  const QString path = home.at("shots/shot.png");
  QDir().mkpath(QFileInfo(path).path());
  ASSERT_TRUE(noisePicture(60, 40, 5).save(path));
  dropOn(*page, {QUrl::fromLocalFile(path)});
  ASSERT_TRUE(waitUntil([this] { return !model->isRunning(); }, 60000));

  QString proposed;
  ModalDriver saving({[&](QWidget* dialog) {
    auto* fileDialog = qobject_cast<QFileDialog*>(dialog);
    if (!fileDialog) return false;
    proposed = fileDialog->directory().absolutePath();
    EXPECT_TRUE(test::saveWindowScreenshot(dialog, kTopic, "save-dialog-downloads-light"));
    return click(acceptButton(dialog));
  }});
  ASSERT_TRUE(click(page->dock()->saveButton()));
  ASSERT_TRUE(waitUntil([&] { return page->saveToast().has_value(); }, 30000));
  EXPECT_TRUE(saving.finished());
  EXPECT_EQ(proposed, downloads);
  EXPECT_EQ(page->saveToast()->dirName, "下载");
  EXPECT_EQ(QDir(downloads).entryList(QDir::Files), QStringList{"shot.png"});
}

// Texts that must read whole: the selected size chip with its check mark, and a file name that
// holds a line break, shown on one line with the break as a mark.
TEST_F(WorkspaceX11, TheSelectedSizeChipAndANameWithALineBreakShowWhole) {
  makePage();
  QualityControlPanel* panel = nullptr;
  ASSERT_NO_FATAL_FAILURE(panel = openSizeMode());
  TargetPresetChip* chip = panel->presetChips().front();
  ASSERT_TRUE(click(chip));
  ASSERT_TRUE(waitUntil([this] { return model->customTargetBytes() == 100u * 1024; }));
  settle();
  EXPECT_TRUE(chip->isChecked());
  EXPECT_GE(chip->width(), chip->sizeHint().width()) << chip->text().toStdString();

  const QString path = home.at("names/two\nlines.png");
  QDir().mkpath(QFileInfo(path).path());
  ASSERT_TRUE(noisePicture(60, 40, 3).save(path, "PNG"));
  dropOn(*page, {QUrl::fromLocalFile(path)});
  ASSERT_TRUE(waitUntil([this] { return !model->isRunning(); }, 60000));
  settle();
  ASSERT_EQ(page->taskList()->cards().size(), 1);
  EXPECT_EQ(page->taskList()->cards().front()->shownPath(), QStringLiteral("two\u23CElines.png"));
  ASSERT_TRUE(xdotool({"mousemove", "0", "0"}));
  shoot("whole-texts");
}

}  // namespace
}  // namespace kelvane
