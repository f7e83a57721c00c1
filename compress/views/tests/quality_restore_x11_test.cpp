// The quality panel and the restore view on a real desktop (scripts/x11-session), in light and
// dark: screenshots of the panel in quality and size mode, with the nudge and with the rail, and of
// the restore view with 21 runs; then typed into with xdotool as a user would, and a run restored
// by clicking its card's button.
#include <QCursor>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "buttons.h"
#include "color_value.h"
#include "history_testing.h"
#include "l10n.h"
#include "quality_control_panel.h"
#include "quality_value_field.h"
#include "restore_view.h"
#include "target_size_input.h"
#include "theme.h"

namespace kelvane {
namespace {

using test::waitUntil;
using test::xdotool;
using ui::ColorScheme;
using ui::ThemeWatcher;

const QString kTopic = QStringLiteral("quality-restore");

// A window with the page background of the scheme, holding one view.
class Host : public QWidget {
 public:
  Host(QWidget* view, QSize size, int margin) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(margin, margin, margin, margin);
    column->addWidget(view);
    resize(size);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), ui::cachedHexColor(ui::pick(ui::currentScheme(), "#F6F8FB", "#0D1219")));
  }
};

bool showHost(Host& host) {
  host.move(40, 40);
  host.show();
  host.activateWindow();
  return QTest::qWaitForWindowActive(&host);
}

void screenshots(QWidget* window, const QString& name) {
  for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
    ThemeWatcher::shared().pinScheme(scheme);
    QTest::qWait(250);
    const QString full = name + (scheme == ColorScheme::light ? "-light" : "-dark");
    EXPECT_TRUE(test::saveWindowScreenshot(window, kTopic, full)) << full.toStdString();
  }
  ThemeWatcher::shared().pinScheme(ColorScheme::light);
}

// Moves the pointer there (waiting for the move unless it is there already) and clicks.
bool clickAt(QWidget* w, QPoint local) {
  const QPoint global = w->mapToGlobal(local);
  QStringList move{"mousemove"};
  if (QCursor::pos() != global) move << "--sync";
  return xdotool(move << QString::number(global.x()) << QString::number(global.y())) && xdotool({"click", "1"});
}

// Clicks into a field, selects what it holds and types `text`, then presses `key`.
void typeInto(QLineEdit* field, const QString& text, const QString& key = "Return") {
  ASSERT_TRUE(clickAt(field, field->rect().center()));
  ASSERT_TRUE(waitUntil([field] { return field->hasFocus(); }));
  ASSERT_TRUE(xdotool({"key", "ctrl+a"}));
  if (!text.isEmpty()) {
    ASSERT_TRUE(xdotool({"type", "--delay", "20", text}));
    ASSERT_TRUE(waitUntil([&] { return field->text() == text; })) << field->text().toStdString();
  }
  ASSERT_TRUE(xdotool({"key", key}));
}

class QualityRestoreDesktop : public test::HistoryTest {
 protected:
  void SetUp() override {
    KELVANE_REQUIRE(test::missingDesktopSession());
    KELVANE_REQUIRE_TOOLS("xdotool");
    HistoryTest::SetUp();
    ThemeWatcher::shared().pinScheme(ColorScheme::light);
  }
  void TearDown() override {
    host.reset();
    records.reset();
    HistoryTest::TearDown();
    ThemeWatcher::shared().pinScheme(std::nullopt);
  }
  std::unique_ptr<Host> host;
  std::unique_ptr<KVRecordStore> records;
};

TEST_F(QualityRestoreDesktop, ThePanelInItsStatesAndTypedInto) {
  makeModel();
  auto* panel = new QualityControlPanel(*model);
  host = std::make_unique<Host>(panel, QSize(760, 230), 24);
  ASSERT_TRUE(showHost(*host));
  screenshots(host.get(), "panel-quality");

  // Size mode: the first switch brings the nudge.
  ASSERT_TRUE(clickAt(panel->modeSwitch()->segment(1), panel->modeSwitch()->segment(1)->rect().center()));
  ASSERT_TRUE(waitUntil([&] { return panel->showsSizeRow() && panel->showsNudge(); }));
  screenshots(host.get(), "panel-size-nudge");
  ASSERT_TRUE(clickAt(panel->nudgeDismissButton(), panel->nudgeDismissButton()->rect().center()));
  ASSERT_TRUE(waitUntil([&] { return !panel->showsNudge(); }));
  screenshots(host.get(), "panel-size");

  // The custom size field, typed into.
  QLineEdit* sizeField = panel->customGroup()->field();
  typeInto(sizeField, "2048");
  ASSERT_TRUE(waitUntil([&] { return model->customTargetBytes() == 2u * 1024 * 1024; }));
  EXPECT_EQ(sizeField->text(), "2");
  EXPECT_EQ(panel->customGroup()->unit(), KVTargetUnit::mb);
  ASSERT_TRUE(xdotool({"key", "Up"}));
  ASSERT_TRUE(waitUntil([&] { return model->customTargetBytes() == 3u * 1024 * 1024; }));
  ASSERT_TRUE(xdotool({"type", "9"}));
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  ASSERT_TRUE(waitUntil([&] { return sizeField->text() == "3"; }));
  typeInto(sizeField, "1024", "Tab");  // in MB now: clamped to the largest target
  ASSERT_TRUE(waitUntil([&] { return model->customTargetBytes() == 100u * 1024 * 1024; }));
  screenshots(host.get(), "panel-size-custom");

  // Back to quality; the quality field, typed into.
  ASSERT_TRUE(clickAt(panel->modeSwitch()->segment(0), panel->modeSwitch()->segment(0)->rect().center()));
  ASSERT_TRUE(waitUntil([&] { return !panel->showsSizeRow(); }));
  QLineEdit* quality = panel->qualityField();
  struct Step {
    QString typed, key;
    int stored;
    QString shown;
  };
  const Step steps[] = {{"150", "Return", 100, "100"}, {"", "Up", 100, "100"},     {"7a5", "Return", 75, "75"},
                        {"", "Down", 74, "74"},        {"55", "Escape", 74, "74"}, {"0", "Return", 1, "1"},
                        {"", "Down", 1, "1"}};
  for (const Step& s : steps) {
    if (s.typed.isEmpty()) {
      ASSERT_TRUE(xdotool({"key", s.key}));
    } else {
      typeInto(quality, s.typed, s.key);
    }
    EXPECT_TRUE(waitUntil([&] { return model->customQuality() == s.stored && quality->text() == s.shown; }, 3000))
        << s.typed.toStdString() << " " << s.key.toStdString() << ": " << model->customQuality() << " "
        << quality->text().toStdString();
  }

  // A recompression: the rail along the top.
  quality->clearFocus();  // a focused field would keep its text and commit it later
  model->setQualityNudgeVisible(false);
  model->setCustomQuality(80);
  addCompressedPicture();
  hold = true;
  model->selectCustomMode();
  clock.advance(WorkspaceViewModel::kSettleDelay);
  ASSERT_TRUE(waitUntil([&] { return panel->showsRail(); }));
  screenshots(host.get(), "panel-rail");
  hold = false;
  ASSERT_TRUE(waitUntil([&] { return !model->isRecompressing(); }, 60000));
}

TEST_F(QualityRestoreDesktop, TheRestoreViewWith21RunsAndARestoreByClick) {
  const QByteArray original = QByteArray("an original picture ").repeated(2000);
  for (int i = 20; i >= 1; --i)
    record(QStringLiteral("IMG_%1.png").arg(4000 + i), {{"a.png", "original", "small"}}, i, i % 7 != 0,
           i % 3 == 0 ? KVArchivedTaskKind::folder : KVArchivedTaskKind::single);
  const KVArchivedTask newest = record(
      "桌面截图 / 一个很长很长的文件夹名字，长到一行放不下，只好在中间截断，再长一点，再长一点，再长一点 / "
      "最后一段.png",
      {{"one.png", original, "x"},
       {"two.png", original + "2", "y"},
       {"three.png", "3", "3", KVArchivedFileStatus::skipped, false}});
  records = std::make_unique<KVRecordStore>(*archive, std::vector<KVArchivedTask>());
  auto* view = new RestoreView(*records, {});
  host = std::make_unique<Host>(view, QSize(960, 820), 0);
  ASSERT_TRUE(showHost(*host));
  ASSERT_EQ(view->cards().size(), 20u);
  ASSERT_TRUE(view->showsPager());
  screenshots(host.get(), "restore-21-runs");

  test::writeFile(home.at("expected.bin"), original);
  const QString expected = test::sha256sum(home.at("expected.bin"));
  RestoreTaskCard* card = view->cards().front();
  ASSERT_EQ(card->taskID(), newest.id);
  ASSERT_TRUE(clickAt(card->restoreButton(), card->restoreButton()->rect().center()));
  ASSERT_TRUE(waitUntil([&] { return view->toast().has_value(); }));
  EXPECT_EQ(*view->toast(), l10n::localizedString("desktop.restore.restoredToast", {"2"}));
  EXPECT_EQ(test::sha256sum(newest.files[0].sourcePath), expected);
  screenshots(host.get(), "restore-toast");

  view->scrollArea()->ensureWidgetVisible(view->nextButton());
  QTest::qWait(100);
  ASSERT_TRUE(clickAt(view->nextButton(), view->nextButton()->rect().center()));
  ASSERT_TRUE(waitUntil([&] { return view->currentPage() == 1; }));
  EXPECT_EQ(view->cards().size(), 1u);
  screenshots(host.get(), "restore-page-2");
}

}  // namespace
}  // namespace kelvane
