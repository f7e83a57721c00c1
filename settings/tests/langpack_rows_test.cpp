// The language-pack rows: the base row's and a language row's model for every state a manager
// publishes, and the row widgets that show them (status colours, the bar and its animation, the
// buttons and what they ask for, a read-only manager's delete).
#include <QSignalSpy>
#include <QTest>

#include "buttons.h"
#include "l10n.h"
#include "langpack_rows.h"
#include "langpack_texts.h"
#include "settings_testing.h"

namespace kelvane::langpack_rows {
namespace {

using namespace std::chrono_literals;
using Reason = LangPackState::WaitReason;
using Why = LangPackState::InterruptReason;
using Style = PackButton::Style;
using Op = PackOperation;
using Lead = LanguageRowModel::Lead;

// A fixed present, so that texts which count the time to a retry do not depend on when the test
// runs.
const WallTime kNow{std::chrono::seconds(1'800'000'000)};

// Expected texts go through the same table as the rows, so these tests hold in any language. They
// check which text is chosen and with what arguments, not its wording.
QString key(const char* suffix, const QStringList& arguments = {}) {
  return paneText(QString::fromLatin1(suffix), arguments);
}

// `destructive` comes last because few buttons set it; a caller that does must pass the arguments
// too, if only as {}, as the Delete cases do.
PackButton buttonOf(Style style, const char* suffix, Op operation, const QStringList& arguments = {},
                    bool destructive = false) {
  return {style, key(suffix, arguments), destructive, operation};
}

// The label is shared with other parts of the desktop program and lies outside the pane's own
// prefix, so key() cannot build it.
PackButton cancel() { return {Style::text, l10n::localizedString("desktop.common.cancel"), false, Op::cancel}; }

TEST(PackRows, EverySuffixTheRowsUseIsInTheTableWithItsArgumentCount) {
  // The number is how many placeholders the text must have: stDownloading takes two, the
  // percentage and the amounts, as in "50%" and "21 / 42 MB". A text with a different count would
  // drop an argument or leave a placeholder unfilled.
  const std::vector<std::pair<const char*, int>> suffixes{
      {"stDownloading", 2}, {"stReady", 1},     {"stRemoved", 2},         {"stVerifying", 0},
      {"stDiskFull", 1},    {"stPending", 1},   {"stMetered", 0},         {"stOffline", 0},
      {"stQueued", 0},      {"stPaused", 2},    {"actPause", 0},          {"actRetryNow", 0},
      {"actDelete", 0},     {"actDownload", 0}, {"actDownloadNow", 0},    {"actDownloadNowSize", 1},
      {"actGoOffline", 0},  {"actResume", 0},   {"actRetry", 0},          {"hintDownloading", 0},
      {"hintFailed", 0},    {"hintReady", 0},   {"hintRemoved", 0},       {"hintDiskFull", 0},
      {"hintPending", 0},   {"hintMetered", 0}, {"hintOffline", 0},       {"hintPaused", 0},
      {"rowQueued", 0},     {"rowSize", 1},     {"rowInterrupted", 0},    {"rowReady", 1},
      {"rowVerifying", 0},  {"rowDiskFull", 0}, {"rowMetered", 0},        {"rowOffline", 0},
      {"readOnlyHint", 0},  {"basePair", 2},    {"kernelUnavailable", 0}, {"kernelMissing", 0}};
  for (const auto& [suffix, count] : suffixes) {
    const QString full = QStringLiteral("desktop.settings.translate.local.") + QString::fromLatin1(suffix);
    EXPECT_TRUE(l10n::hasKey(full)) << suffix;
    EXPECT_EQ(l10n::placeholderCount(full), count) << suffix;
  }
}

TEST(PackRows, TheBaseRowShowsEveryStateAsItsTableSays) {
  // The last two numbers are the download size and the installed size; the "not installed" case
  // shows them as 42 MB and 120 MB.
  const LangPackInfo info{
      QStringLiteral("zh-Hans"), QStringLiteral("Chinese (Simplified)"), {}, 42'000'000, 120'000'000};
  // The name appears in the failure message. The expected model is compared whole, so a case fixes
  // the status, its colour kind, the bar, the button and the hint together.
  struct Case {
    const char* name;
    LangPackState state;
    BaseRowModel expected;
  };
  // 21 of 42 million bytes gives 50% and a bar at 0.5. Megabytes are decimal and cut down:
  // 10,500,000 bytes read as 10 and 7,300,000 as 7 MB. A total of zero gives 0% and an empty bar
  // instead of a division by zero. Pending and metered take their 42 MB from the info, as their
  // state carries no sizes, while ready shows the 118 MB of its state and not the 120 MB of the
  // info. An empty optional means no bar or no button; verifying has a full bar but nothing to
  // press.
  const std::vector<Case> cases{
      {"downloading",
       LangPackState::downloading(21'000'000, 42'000'000),
       {key("stDownloading", {"50%", "21 / 42 MB"}), StatusKind::run, 0.5,
        buttonOf(Style::secondary, "actPause", Op::pause), key("hintDownloading")}},
      {"downloading without a total",
       LangPackState::downloading(5, 0),
       {key("stDownloading", {"0%", "0 / 0 MB"}), StatusKind::run, 0.0,
        buttonOf(Style::secondary, "actPause", Op::pause), key("hintDownloading")}},
      {"interrupted with a retry",
       LangPackState::interrupted(Why::server, kNow + 90s, 1, 2),
       {interruptedStatusText(Why::server, kNow + 90s, kNow), StatusKind::err, std::nullopt,
        buttonOf(Style::primary, "actRetryNow", Op::retry), key("hintFailed")}},
      {"interrupted without a retry",
       LangPackState::interrupted(Why::io, std::nullopt, 1, 2),
       {interruptedStatusText(Why::io, std::nullopt, kNow), StatusKind::err, std::nullopt,
        buttonOf(Style::primary, "actRetryNow", Op::retry), key("hintFailed")}},
      {"ready",
       LangPackState::ready(118'000'000),
       {key("stReady", {"118 MB"}), StatusKind::ok, std::nullopt,
        buttonOf(Style::text, "actDelete", Op::remove, {}, true), key("hintReady")}},
      {"not installed",
       LangPackState::notInstalled(),
       {key("stRemoved", {"42 MB", "120 MB"}), StatusKind::idle, std::nullopt,
        buttonOf(Style::primary, "actDownload", Op::download), key("hintRemoved")}},
      {"verifying",
       LangPackState::verifying(),
       {key("stVerifying"), StatusKind::run, 1.0, std::nullopt, key("hintDownloading")}},
      {"disk full",
       LangPackState::waiting(Reason::diskFull, 0, 42'000'000, 7'300'000),
       {key("stDiskFull", {"7 MB"}), StatusKind::wait, std::nullopt, std::nullopt, key("hintDiskFull")}},
      {"pending",
       LangPackState::waiting(Reason::pendingStart, 0, 0),
       {key("stPending", {"42 MB"}), StatusKind::idle, std::nullopt,
        buttonOf(Style::primary, "actDownloadNow", Op::startDownload), key("hintPending")}},
      {"metered",
       LangPackState::waiting(Reason::metered, 0, 0),
       {key("stMetered"), StatusKind::wait, std::nullopt,
        buttonOf(Style::primary, "actDownloadNowSize", Op::startDownload, {"42 MB"}), key("hintMetered")}},
      {"offline",
       LangPackState::waiting(Reason::offline, 0, 0),
       {key("stOffline"), StatusKind::wait, std::nullopt, buttonOf(Style::secondary, "actGoOffline", Op::openGeneral),
        key("hintOffline")}},
      {"queued",
       LangPackState::waiting(Reason::queued, 0, 0),
       {key("stQueued"), StatusKind::wait, std::nullopt, std::nullopt, key("hintDownloading")}},
      {"paused",
       LangPackState::waiting(Reason::userPaused, 10'500'000, 42'000'000),
       {key("stPaused", {"25%", "10 / 42 MB"}), StatusKind::wait, 0.25,
        buttonOf(Style::primary, "actResume", Op::resume), key("hintPaused")}},
      {"paused without a total",
       LangPackState::waiting(Reason::userPaused, 3, 0),
       {key("stPaused", {"0%", "0 / 0 MB"}), StatusKind::wait, 0.0, buttonOf(Style::primary, "actResume", Op::resume),
        key("hintPaused")}},
  };
  for (const Case& c : cases) {
    const BaseRowModel model = makeBaseRowModel(c.state, info, kNow);
    EXPECT_EQ(model, c.expected) << c.name << ": " << model.status.toStdString();
    // The expected texts come from the same lookup, so a key shown in place of its text could
    // match on both sides. Looking for the key's prefix catches that.
    EXPECT_FALSE(model.status.contains(QStringLiteral("desktop."))) << c.name;
    EXPECT_FALSE(model.hint.contains(QStringLiteral("desktop."))) << c.name;
  }
  // Without the language's info the sizes read 0 MB.
  EXPECT_EQ(makeBaseRowModel(LangPackState::notInstalled(), std::nullopt, kNow).status,
            key("stRemoved", {"0 MB", "0 MB"}));
  // The interrupted line counts the minutes to the retry.
  EXPECT_TRUE(makeBaseRowModel(LangPackState::interrupted(Why::network, kNow + 90s, 0, 0), info, kNow)
                  .status.contains(QStringLiteral("2")));
}

// A language row is terser than the base row and leads with one of three things: a note, a
// progress bar or a coloured status. Its model is made without the present time, so an interrupted
// row reads the same with and without a planned retry.
TEST(PackRows, ALanguageRowShowsEveryStateAsItsTableSays) {
  struct Case {
    const char* name;
    LangPackState state;
    LanguageRowModel expected;
  };
  // The cases led by a note differ in text and button alone; the status kind and the fraction keep
  // their idle values.
  const auto note = [](const char* suffix, std::optional<PackButton> action, const QStringList& arguments = {}) {
    return LanguageRowModel{Lead::note, key(suffix, arguments), StatusKind::idle, 0, std::move(action)};
  };
  // 30 of 40 million bytes gives 0.75 and "75% · 30 / 40 MB", and a total of zero gives 0% again.
  // Ready shows the state's own size, here in gigabytes: 2,400,000,000 bytes read as 2.4 GB.
  // Pending, queued and paused share one text and are told apart by the button: the first two
  // offer Cancel, paused offers Resume.
  const std::vector<Case> cases{
      {"downloading",
       LangPackState::downloading(30'000'000, 40'000'000),
       {Lead::progress, QStringLiteral("75% · 30 / 40 MB"), StatusKind::run, 0.75, cancel()}},
      {"downloading without a total",
       LangPackState::downloading(30, 0),
       {Lead::progress, QStringLiteral("0% · 0 / 0 MB"), StatusKind::run, 0.0, cancel()}},
      {"interrupted",
       LangPackState::interrupted(Why::server, kNow + 90s, 1, 2),
       {Lead::status, key("rowInterrupted"), StatusKind::err, 0, buttonOf(Style::secondary, "actRetry", Op::retry)}},
      {"interrupted without a retry",
       LangPackState::interrupted(Why::checksum, std::nullopt, 1, 2),
       {Lead::status, key("rowInterrupted"), StatusKind::err, 0, buttonOf(Style::secondary, "actRetry", Op::retry)}},
      {"ready", LangPackState::ready(2'400'000'000),
       note("rowReady", buttonOf(Style::text, "actDelete", Op::remove, {}, true), {"2.4 GB"})},
      {"not installed", LangPackState::notInstalled(),
       note("rowSize", buttonOf(Style::secondary, "actDownload", Op::download), {"40 MB"})},
      {"verifying", LangPackState::verifying(), note("rowVerifying", std::nullopt)},
      {"disk full", LangPackState::waiting(Reason::diskFull, 0, 40'000'000, 9'000'000),
       note("rowDiskFull", std::nullopt)},
      {"pending", LangPackState::waiting(Reason::pendingStart, 0, 0), note("rowQueued", cancel())},
      {"queued", LangPackState::waiting(Reason::queued, 0, 0), note("rowQueued", cancel())},
      {"metered", LangPackState::waiting(Reason::metered, 0, 0),
       note("rowMetered", buttonOf(Style::primary, "actDownloadNow", Op::startDownload))},
      {"offline", LangPackState::waiting(Reason::offline, 0, 0), note("rowOffline", std::nullopt)},
      {"paused", LangPackState::waiting(Reason::userPaused, 1, 4),
       note("rowQueued", buttonOf(Style::secondary, "actResume", Op::resume))},
  };
  // The second argument is the download size, which appears in the "not installed" case as 40 MB.
  for (const Case& c : cases) EXPECT_EQ(makeLanguageRowModel(c.state, 40'000'000), c.expected) << c.name;
}

// One row is taken through a series of models, as it would be while a manager publishes new
// states. The clicks are collected in `asked`, so the steps build on each other and their order
// matters.
TEST(PackRows, TheWidgetsShowTheModelAndAskForItsOperation) {
  // The named bus connection was never opened, so the desktop's own setting cannot reach the
  // watcher and pinScheme() decides the colours. The watcher is declared before the row, which
  // uses it through a pointer, and so outlives it.
  ui::ThemeWatcher theme{QDBusConnection(QStringLiteral("none"))};
  theme.pinScheme(ui::ColorScheme::light);
  std::vector<Op> asked;
  // The row does not carry out an operation itself; it hands it to `act`, which here just notes
  // it.
  const RowContext context{.theme = &theme, .act = [&](Op op) { asked.push_back(op); }, .readOnly = false};
  BasePackRow base(QStringLiteral("简体中文 ⇄ 英语"), context);
  base.resize(480, 60);
  base.show();
  // Returns as soon as the window is exposed; the long limit is for slow machines.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&base, 60000));

  // Downloading takes its numbers from the state, so no info is needed: 10 of 40 gives 0.25. The
  // last argument says whether the manager is read-only.
  base.setModel(makeBaseRowModel(LangPackState::downloading(10, 40), std::nullopt, kNow), false);
  EXPECT_EQ(base.statusLabel()->dotColor(), QColor("#2767D6"));
  EXPECT_EQ(base.statusLabel()->textColor(), QColor("#5B6B82"));
  ASSERT_TRUE(base.progressBar()->isVisible());
  EXPECT_DOUBLE_EQ(base.progressBar()->fraction(), 0.25);
  ASSERT_TRUE(qobject_cast<ui::KVSecondaryButton*>(base.button()));
  // Kept to compare with the button after the next progress step.
  QAbstractButton* pause = base.button();
  QTest::mouseClick(pause, Qt::LeftButton);
  EXPECT_EQ(asked, std::vector<Op>{Op::pause});

  // A new fraction is reached over a quarter of a second, linearly.
  base.setModel(makeBaseRowModel(LangPackState::downloading(30, 40), std::nullopt, kNow), false);
  EXPECT_EQ(base.progressBar()->animation().duration(), 250);
  EXPECT_EQ(base.progressBar()->animation().easingCurve().type(), QEasingCurve::Linear);
  // fraction() is the value aimed at and shownFraction() the one drawn, which lags behind while
  // the animation runs.
  EXPECT_EQ(base.progressBar()->animation().state(), QAbstractAnimation::Running);
  // Comparing with == is sound here: 30 / 40 is 0.75, which a double holds exactly, and the
  // animation finishes on its end value.
  EXPECT_TRUE(test::waitUntil([&] { return base.progressBar()->shownFraction() == 0.75; }, 60000));
  // The same button stays while the model's button does.
  EXPECT_EQ(base.button(), pause);

  // This state has no fraction, so the bar goes. The button turns from secondary to primary, which
  // is another class and so another object: `pause` must not be used from here on.
  base.setModel(makeBaseRowModel(LangPackState::waiting(Reason::pendingStart, 0, 0), std::nullopt, kNow), false);
  EXPECT_FALSE(base.progressBar()->isVisible());
  EXPECT_EQ(base.statusLabel()->dotColor(), QColor("#D2DAE6"));
  ASSERT_TRUE(qobject_cast<ui::KVPrimaryButton*>(base.button()));
  QTest::mouseClick(base.button(), Qt::LeftButton);
  EXPECT_EQ(asked.back(), Op::startDownload);

  base.setModel(makeBaseRowModel(LangPackState::waiting(Reason::queued, 0, 0), std::nullopt, kNow), false);
  EXPECT_EQ(base.statusLabel()->dotColor(), QColor("#B54708"));
  // A model without a button leaves a null pointer, so a caller has to check before using
  // button().
  EXPECT_EQ(base.button(), nullptr);

  // Ready: a destructive text button, muted until hovered; a read-only manager's is disabled and says
  // why.
  base.setModel(makeBaseRowModel(LangPackState::ready(5'000'000), std::nullopt, kNow), false);
  auto* remove = qobject_cast<TextActionButton*>(base.button());
  ASSERT_NE(remove, nullptr);
  EXPECT_TRUE(remove->destructive());
  // The colour of the resting state; the pointer is not over the button yet.
  EXPECT_EQ(remove->textColor(), QColor("#7C8AA0"));
  EXPECT_EQ(base.statusLabel()->textColor(), QColor("#13784F"));
  QTest::mouseClick(remove, Qt::LeftButton);
  EXPECT_EQ(asked.back(), Op::remove);
  const size_t before = asked.size();
  // The same model as before with just the read-only flag changed, so the row has to look at the
  // flag even when the model is equal.
  base.setModel(makeBaseRowModel(LangPackState::ready(5'000'000), std::nullopt, kNow), true);
  ASSERT_NE(base.button(), nullptr);
  EXPECT_FALSE(base.button()->isEnabled());
  EXPECT_EQ(base.button()->toolTip(), key("readOnlyHint"));
  // A disabled button takes no click, so the count of operations stays as it was.
  QTest::mouseClick(base.button(), Qt::LeftButton);
  EXPECT_EQ(asked.size(), before);

  theme.pinScheme(ui::ColorScheme::dark);
  // A colour from the dark palette: the same kind of status has #D92D20 in the light one, as the
  // language row's test shows.
  base.setModel(makeBaseRowModel(LangPackState::interrupted(Why::network, std::nullopt, 0, 0), std::nullopt, kNow),
                false);
  EXPECT_EQ(base.statusLabel()->dotColor(), QColor("#F97066"));
}

// Goes through note, bar, status and back to a note on the same widget, checking on the way to the
// bar that the earlier part is hidden. The operations are compared once, at the end.
TEST(PackRows, ALanguageRowSwitchesItsTrailingPart) {
  ui::ThemeWatcher theme{QDBusConnection(QStringLiteral("none"))};
  theme.pinScheme(ui::ColorScheme::light);
  std::vector<Op> asked;
  LanguagePackRow row(QStringLiteral("de"), QStringLiteral("德语"), QStringLiteral("Deutsch"),
                      {.theme = &theme, .act = [&](Op op) { asked.push_back(op); }, .readOnly = false});
  row.resize(480, 40);
  row.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&row, 60000));
  EXPECT_GE(row.height(), 38);

  row.setModel(makeLanguageRowModel(LangPackState::notInstalled(), 40'000'000), false);
  EXPECT_TRUE(row.note()->isVisible());
  EXPECT_FALSE(row.progressBar()->isVisible());
  EXPECT_EQ(row.note()->text(), key("rowSize", {"40 MB"}));
  // The button follows the model: this click asks for Download, and the same call further down
  // asks for Cancel and then Retry.
  QTest::mouseClick(row.button(), Qt::LeftButton);

  row.setModel(makeLanguageRowModel(LangPackState::downloading(20'000'000, 40'000'000), 40'000'000), false);
  EXPECT_FALSE(row.note()->isVisible());
  EXPECT_TRUE(row.progressBar()->isVisible());
  EXPECT_EQ(row.progressBar()->parentWidget()->width(), 128);
  // 20 of 40 million bytes. The line beside the bar is the model's text and carries both the
  // percentage and the amounts.
  EXPECT_EQ(row.progressLine()->text(), QStringLiteral("50% · 20 / 40 MB"));
  ASSERT_TRUE(qobject_cast<TextActionButton*>(row.button()));
  // Cancel and Delete are both text buttons, and only this flag tells them apart. The cast relies
  // on the check in the line before.
  EXPECT_FALSE(static_cast<TextActionButton*>(row.button())->destructive());
  QTest::mouseClick(row.button(), Qt::LeftButton);

  row.setModel(makeLanguageRowModel(LangPackState::interrupted(Why::server, std::nullopt, 0, 0), 40'000'000), false);
  EXPECT_TRUE(row.statusLabel()->isVisible());
  EXPECT_EQ(row.statusLabel()->text(), key("rowInterrupted"));
  EXPECT_EQ(row.statusLabel()->dotColor(), QColor("#D92D20"));
  QTest::mouseClick(row.button(), Qt::LeftButton);

  row.setModel(makeLanguageRowModel(LangPackState::waiting(Reason::offline, 0, 0), 40'000'000), false);
  // Offline offers nothing to press, so there is no click here and the list below ends with the
  // third operation.
  EXPECT_EQ(row.button(), nullptr);
  // One operation for each click, in order: a button left over from an earlier model would show up
  // here as a wrong or repeated entry.
  EXPECT_EQ(asked, (std::vector<Op>{Op::download, Op::cancel, Op::retry}));
}

}  // namespace
}  // namespace kelvane::langpack_rows
