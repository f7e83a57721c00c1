// The composer's vectorisation views on a real desktop (scripts/x11-session), each in a window of
// its own and driven with xdotool as a user would: the verdict badge in every tone and its
// appearance, the one-picture notice, the confirmation dialog's keys and buttons, and the
// background list's rows; and the copy action of a finished vectorisation against the fake
// service, read back by another X client. Screenshots under build/screenshots/ai/vector/.
#include <QApplication>
#include <QClipboard>
#include <QProcess>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "../../session/tests/ai_page_fixture.h"
#include "ai_controls.h"
#include "ai_image_loader.h"
#include "ai_vector_composer_views.h"
#include "ai_vector_copy.h"
#include "ai_wrapped_text.h"
#include "desktop_testing.h"
#include "l10n.h"
#include "test_requirements.h"
#include "theme.h"

namespace kelvane {
namespace {

// The constant exists for its initialiser, which registers the application environment during
// static initialisation, before a test body runs.
const bool kApplication =
    test::addApplicationEnvironment<QApplication>("kelvane-ai-vector-pieces-test", [] { test::programHome(); });

// In milliseconds, as qWaitForWindowExposed takes it, so one minute.
constexpr int kWait = 60000;  // only a hang ends here: every wait ends on its event

QString text(const char* key, const QStringList& arguments = {}) {
  return l10n::localizedString(QString::fromLatin1(key), arguments);
}

// The wrapped text has the height its lines need and lies inside its window.
bool showsWhole(AIWrappedText* view) {
  // Mapped into the window's own coordinates, because the window's rect it is compared with starts
  // at (0, 0).
  const QRect at(view->mapTo(view->window(), QPoint(0, 0)), view->size());
  return view->isVisible() && view->heightForWidth(view->width()) <= view->height() &&
         view->window()->rect().contains(at);
}

bool key(const QString& keys) { return test::xdotool({"key", "--clearmodifiers", keys}); }
bool click(QWidget* widget) {
  // A widget that is visible but still has no drawn area could not receive the click, so both
  // conditions are waited for.
  if (!test::waitUntil([&] { return widget->isVisible() && !widget->visibleRegion().isEmpty(); }, kWait)) return false;
  // Global coordinates, since xdotool moves the real pointer. For a widget of 100 by 34 the centre
  // is (49, 16) from its top left corner. With --sync the click comes only after the pointer has
  // moved.
  const QPoint at = widget->mapToGlobal(widget->rect().center());
  return test::xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

// A window holding `content`, shown, exposed and active.
struct Window {
  QWidget window;
  explicit Window(QWidget* content, int width = 460) {
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(16, 16, 16, 16);
    // The layout gives the content to the window as its parent, so views made with new are deleted
    // together with this struct.
    layout->addWidget(content);
    // The height is taken after the content is added, so that the hint includes it and the two
    // margins of 16. The content gets the width less 32: 428 of the default 460.
    window.resize(width, window.sizeHint().height());
    window.show();
    window.activateWindow();
  }
  // Being exposed is not enough: xdotool's keys go to the window that has the focus, so activation
  // is waited for as well.
  bool ready() {
    return QTest::qWaitForWindowExposed(&window, kWait) &&
           test::waitUntil([&] { return window.isActiveWindow(); }, kWait);
  }
  void shot(const QString& name) {
    // Pending layout and paint events are handled first, so that the picture shows the state just
    // set and not the one before it.
    QCoreApplication::processEvents();
    window.repaint();
    EXPECT_TRUE(test::saveWindowScreenshot(&window, QStringLiteral("ai/vector"), name));
  }
};

// Sets only the three fields that these tests vary; the others keep their defaults.
AIVectorCheck check(const char* contentClass, const char* action, std::vector<QString> hints = {}) {
  AIVectorCheck made;
  made.contentClass = QString::fromLatin1(contentClass);
  made.action = QString::fromLatin1(action);
  made.hints = std::move(hints);
  return made;
}

// Places one badge for each kind of verdict in a single window, compares each with the display
// rule's answer, then changes the first badge to follow its animation.
TEST(AIVectorPiecesX11, TheFitBadgeShowsEachToneAndFadesInOnlyForANewLabel) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  struct Case {
    const char* name;
    AIVectorPrecheckStatus status;
    std::optional<const char*> symbol;  // none: the spinner
    QFont::Weight weight;
  };
  // Only the pending case has no symbol and the medium weight; the answered ones are demi-bold.
  // The photo class appears twice with different actions, which shows that the action changes the
  // symbol.
  const std::vector<Case> cases{
      {"checking", AIVectorPrecheckStatus::pending(), std::nullopt, QFont::Medium},
      {"good", AIVectorPrecheckStatus::of(check("flat", "allow")), "checkmark", QFont::DemiBold},
      {"photo", AIVectorPrecheckStatus::of(check("photo", "confirm", {QStringLiteral("aspect")})),
       "exclamationmark.triangle", QFont::DemiBold},
      {"blocked", AIVectorPrecheckStatus::of(check("photo", "block")), "xmark.octagon", QFont::DemiBold},
  };
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  // Kept in the order of the cases, because the loop below pairs the two lists by index.
  std::vector<AIVectorFitBadge*> badges;
  for (const Case& c : cases) {
    auto* badge = new AIVectorFitBadge(AIVectorCheckDisplay::make(c.status));
    layout->addWidget(badge);
    badges.push_back(badge);
  }
  auto* absent = new AIVectorFitBadge(std::nullopt);
  layout->addWidget(absent);
  Window w(column);
  ASSERT_TRUE(w.ready());
  EXPECT_FALSE(absent->isVisible()) << "no display, no room";
  EXPECT_EQ(absent->sizeHint().height() > 0 && absent->isVisible(), false);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    AIVectorFitBadge* badge = badges[i];
    // Full opacity is taken as the end of the appearance, so the offset must be back at 0 by then.
    ASSERT_TRUE(test::waitUntil([&] { return badge->opacity() == 1.0; }, kWait)) << c.name;
    EXPECT_TRUE(badge->shown()) << c.name;
    EXPECT_EQ(badge->offset(), 0.0) << c.name;
    EXPECT_GE(badge->height(), 56) << c.name;
    EXPECT_EQ(badge->symbol(), c.symbol ? std::optional(QString::fromLatin1(*c.symbol)) : std::nullopt) << c.name;
    // The spinner and the symbol exclude each other: a case without a symbol must spin and one
    // with a symbol must not.
    EXPECT_EQ(badge->spinning(), !c.symbol) << c.name;
    EXPECT_EQ(badge->labelWeight(), c.weight) << c.name;
    // The expected label and hints come from the same rule that fed the badge, so this checks how
    // they are shown and not which ones the rule picks. Each case must have a label key, as it is
    // dereferenced here.
    const AIVectorCheckDisplay display = AIVectorCheckDisplay::make(c.status);
    EXPECT_EQ(badge->labelView()->text(), text(display.labelKey->toLatin1().constData())) << c.name;
    ASSERT_EQ(badge->hintViews().size(), display.hintKeys.size()) << c.name;
    EXPECT_TRUE(showsWhole(badge->labelView())) << c.name;
  }
  w.shot(QStringLiteral("x11-fit-badges"));

  // The check answers: a new label starts transparent and 4 points to the right, then slides in.
  AIVectorFitBadge* first = badges[0];
  first->setDisplay(AIVectorCheckDisplay::make(AIVectorPrecheckStatus::of(check("flat", "allow"))));
  // Read straight after the change, with no event handled in between, so the animation is still at
  // its start.
  EXPECT_LT(first->opacity(), 1.0);
  EXPECT_GT(first->offset(), 0.0);
  EXPECT_FALSE(first->spinning());
  ASSERT_TRUE(test::waitUntil([&] { return first->opacity() == 1.0 && first->offset() == 0.0; }, kWait));
  // The same label again (another verdict with the same text) does not animate.
  AIVectorCheck again = check("flat", "allow");
  again.fallback = true;
  first->setDisplay(AIVectorCheckDisplay::make(AIVectorPrecheckStatus::of(again)));
  // Checked without waiting, because a wait would hide an animation that had wrongly started.
  EXPECT_EQ(first->opacity(), 1.0);
  EXPECT_EQ(first->offset(), 0.0);
  w.shot(QStringLiteral("x11-fit-badge-answered"));
}

TEST(AIVectorPiecesX11, WithReduceMotionTheBadgeIsNeverTransparentOrOffset) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  // The program's watcher reads the setting when it is first made, which is here: each case runs
  // in a process of its own.
  qputenv("KELVANE_REDUCE_MOTION", "1");
  ASSERT_TRUE(ui::ThemeWatcher::shared().reduceMotion());
  auto* badge = new AIVectorFitBadge(AIVectorCheckDisplay::make(AIVectorPrecheckStatus::pending()));
  // Checked before the window is shown, so the starting values are covered as well as those after
  // a change of label.
  EXPECT_EQ(badge->opacity(), 1.0);
  EXPECT_EQ(badge->offset(), 0.0);
  Window w(badge);
  ASSERT_TRUE(w.ready());
  badge->setDisplay(AIVectorCheckDisplay::make(AIVectorPrecheckStatus::of(check("photo", "confirm"))));
  EXPECT_EQ(badge->opacity(), 1.0);
  EXPECT_EQ(badge->offset(), 0.0);
}

// Uses a narrower window of 380, which leaves 348 for the banner, and checks that the wrapped
// notice still fits.
TEST(AIVectorPiecesX11, TheMultiImageBannerSaysOnePictureAtATime) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  auto* banner = new AIVectorMultiImageBanner;
  Window w(banner, 380);
  ASSERT_TRUE(w.ready());
  EXPECT_EQ(banner->textView()->text(), text("desktop.aiimage.vector.composer.multiImage"));
  EXPECT_TRUE(showsWhole(banner->textView()));
  // Assistive tools get the same sentence as the eye.
  EXPECT_EQ(banner->accessibleName(), banner->textView()->text());
  w.shot(QStringLiteral("x11-multi-image-banner"));
}

// Drives one dialog through Return, Escape and both buttons. The dialog only reports through its
// callbacks and stays open, which lets the same one take each step in turn.
TEST(AIVectorPiecesX11, TheConfirmDialogConfirmsOnReturnCancelsOnEscapeAndItsSecondButtonChoosesAnother) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  // The callbacks capture these by reference, so they are declared before the window that owns the
  // dialog and outlive it.
  int confirmed = 0, cancelled = 0, another = 0;
  QImage thumbnail(64, 64, QImage::Format_RGB32);
  thumbnail.fill(QColor(0x2a, 0x7d, 0xe1));
  // Designated initialisers must follow the order in which the members are declared.
  auto* dialog = new AIVectorConfirmDialog({.keyPrefix = QStringLiteral("desktop.aiimage.vector.confirm.photo"),
                                            .points = 12,
                                            .thumbnail = thumbnail,
                                            .onConfirm = [&] { ++confirmed; },
                                            .onChooseAnother = [&] { ++another; },
                                            .onCancel = [&] { ++cancelled; }});
  Window w(dialog, 452);
  ASSERT_TRUE(w.ready());
  // Return and Escape reach the widget with the keyboard focus, so it is set and confirmed before
  // the first key is sent.
  dialog->setFocus();
  ASSERT_TRUE(test::waitUntil([&] { return dialog->hasFocus(); }, kWait));
  EXPECT_EQ(dialog->titleView()->text(), text("desktop.aiimage.vector.confirm.photo.title"));
  EXPECT_EQ(dialog->bodyView()->text(), text("desktop.aiimage.vector.confirm.photo.body", {"12"}));
  // The comparison above would also pass if the translation dropped its argument, since both sides
  // would lose it; this shows that the price really appears.
  EXPECT_TRUE(dialog->bodyView()->text().contains(QStringLiteral("12")));
  EXPECT_EQ(dialog->chooseAnotherButton()->inputs().title, text("desktop.aiimage.vector.confirm.photo.cancel"));
  EXPECT_EQ(dialog->confirmButton()->inputs().title, text("desktop.aiimage.vector.confirm.photo.confirm"));
  ASSERT_TRUE(dialog->thumbnailView());
  EXPECT_EQ(dialog->thumbnailView()->size(), QSize(64, 64));
  EXPECT_TRUE(showsWhole(dialog->titleView()) && showsWhole(dialog->bodyView()));
  w.shot(QStringLiteral("x11-confirm-dialog"));

  // Each input is followed by a wait on its own counter, so that one event has been handled before
  // the next is sent.
  ASSERT_TRUE(key(QStringLiteral("Return")));
  ASSERT_TRUE(test::waitUntil([&] { return confirmed == 1; }, kWait));
  ASSERT_TRUE(key(QStringLiteral("Escape")));
  ASSERT_TRUE(test::waitUntil([&] { return cancelled == 1; }, kWait));
  ASSERT_TRUE(click(dialog->chooseAnotherButton()));
  ASSERT_TRUE(test::waitUntil([&] { return another == 1; }, kWait));
  EXPECT_EQ(confirmed, 1) << "the secondary button chooses another, though its title is the cancel text";
  EXPECT_EQ(cancelled, 1);
  // The count goes from 1 to 2 because Return has already confirmed once; the button and the key
  // lead to the same callback.
  ASSERT_TRUE(click(dialog->confirmButton()));
  ASSERT_TRUE(test::waitUntil([&] { return confirmed == 2; }, kWait));

  // Without a thumbnail address or image there is no thumbnail space at all.
  AIVectorConfirmDialog bare({.keyPrefix = QStringLiteral("desktop.aiimage.vector.confirm.complex"), .points = 3});
  EXPECT_FALSE(bare.thumbnailView());
  EXPECT_LT(bare.sizeHint().height(), dialog->sizeHint().height());
}

// Without options the optional list stays unset, which is a different state from an empty list.
AITemplateVariable backgroundVariable(bool withOptions) {
  AITemplateVariable variable;
  variable.key = QStringLiteral("background");
  variable.type = QStringLiteral("enum");
  variable.label = QStringLiteral("背景");
  if (withOptions)
    variable.options = std::vector<AIVariableOption>{{QStringLiteral("keep"), QStringLiteral("保留背景")},
                                                     {QStringLiteral("remove"), QStringLiteral("去除背景")}};
  return variable;
}

// The list is given its selection and reports clicks, but does not change the selection itself.
// The test checks both halves, then the cases with no matching value and no options.
TEST(AIVectorPiecesX11, TheBackgroundListMarksTheChoiceAndAClickHandsTheValueOn) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  std::vector<QString> chosen;
  auto* list = new AIVectorBackgroundList(backgroundVariable(true), QStringLiteral("keep"),
                                          [&](const QString& value) { chosen.push_back(value); });
  Window w(list, 300);
  ASSERT_TRUE(w.ready());
  EXPECT_EQ(list->headingView()->text(), QStringLiteral("背景"));
  ASSERT_EQ(list->rows().size(), 2u);
  // The symbols follow the order of the options: keep first, then remove.
  EXPECT_EQ(list->rows()[0]->symbol(), QStringLiteral("photo"));
  EXPECT_EQ(list->rows()[1]->symbol(), QStringLiteral("checkerboard.rectangle"));
  EXPECT_TRUE(list->rows()[0]->selected());
  EXPECT_TRUE(list->rows()[0]->isChecked()) << "the chosen row carries the selected state";
  EXPECT_FALSE(list->rows()[1]->isChecked());
  EXPECT_GE(list->rows()[0]->height(), 34);
  // The window asks for 300, and two margins of 16 leave 268, enough for the minimum of 260.
  EXPECT_GE(list->width(), 260);
  w.shot(QStringLiteral("x11-background-list"));
  ASSERT_TRUE(click(list->rows()[1]));
  // The callback is the only sign that the click has arrived, as the row's own state must not
  // change.
  ASSERT_TRUE(test::waitUntil([&] { return chosen.size() == 1; }, kWait));
  EXPECT_EQ(chosen[0], QStringLiteral("remove"));
  EXPECT_FALSE(list->rows()[1]->isChecked()) << "the row shows the caller's selection, not its own";

  // The caller chose "remove": the list made again shows it.
  auto* remade = new AIVectorBackgroundList(backgroundVariable(true), QStringLiteral("remove"), {});
  Window w2(remade, 300);
  ASSERT_TRUE(w2.ready());
  EXPECT_TRUE(remade->rows()[1]->isChecked());
  w2.shot(QStringLiteral("x11-background-list-remove"));

  // This value matches neither option, so no row may be marked, not even the first as a default.
  AIVectorBackgroundList nothing(backgroundVariable(true), QStringLiteral("other"), {});
  EXPECT_TRUE(std::ranges::none_of(nothing.rows(), [](const AIVectorBackgroundRow* row) { return row->isChecked(); }));
  AIVectorBackgroundList empty(backgroundVariable(false), QStringLiteral("keep"), {});
  EXPECT_TRUE(empty.rows().empty()) << "no options: the heading alone";
}

// Reads the clipboard from another process, which proves that the data is really offered under the
// named target. If xclip cannot start, the result is empty and the caller's check fails.
QByteArray xclipRead(const QString& target) {
  QProcess xclip;
  xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                        QStringLiteral("-t"), target});
  // On X11 the owner of a selection delivers its data on request, and here the owner is this
  // process. It must keep handling events while xclip waits, so a blocking wait on the process
  // would not do.
  EXPECT_TRUE(test::waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, kWait));
  return xclip.readAllStandardOutput();
}

// Runs the copy three times on one page: an unfinished result, a finished one and one whose file
// is broken. The order matters, because the first checks rely on no toast and no request having
// come before.
TEST(AIVectorPiecesX11, CopyingAResultPutsTheCleanedSvgOnTheClipboardAndABrokenFileSaysSo) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xclip");
  test::FakeService service;
  // Declared before the cache and the page, so that the folder is removed only after both are
  // gone.
  QTemporaryDir folder;
  AIImageCache cache(folder.path(), 1 << 24, 50, AIImageFetcher::live());
  test::Page page(AIImageClient::live());
  // The page is made again with this test's cache, so that fetched files land in the temporary
  // folder.
  page.remake([&](AIImageViewModel::Parts& parts) { parts.cache = &cache; });
  const QString base = QString::fromStdString(service.server.baseUrl());
  AIImageInfo image;
  image.imageId = QStringLiteral("img_v");
  image.kind = QStringLiteral("vector");
  image.status = QStringLiteral("ready");
  image.url = base + QStringLiteral("/_fake/ai/files/vector/logo.svg");
  image.vector = AIVectorInfo{};
  // The copy takes its address from this entry. The service is local, so its base address is only
  // known at run time.
  image.vector->formats.svg = AIVectorFile{image.url.value(), 100, std::nullopt};

  // Differs from the finished image in the status alone, so the status must be what stops the
  // copy.
  AIImageInfo running = image;
  running.status = QStringLiteral("running");
  test::finish(copyVectorSVG(QPointer(page.model.get()), running));
  EXPECT_TRUE(page.model->published().toasts.empty()) << "a running result copies nothing";
  // No request means that the image was turned away before the fetch, not after it.
  EXPECT_TRUE(service.server.requests().empty());

  test::finish(copyVectorSVG(QPointer(page.model.get()), image));
  // Exactly one toast, which also confirms that the running image left none behind.
  ASSERT_EQ(page.model->published().toasts.size(), 1u);
  EXPECT_EQ(page.model->published().toasts[0].kind, AIToast::Kind::success);
  EXPECT_EQ(page.model->published().toasts[0].text, text("desktop.aiimage.vector.copy.done"));
  const QByteArray pasted = xclipRead(QStringLiteral("image/svg+xml"));
  EXPECT_TRUE(pasted.contains("<svg"));
  // Searches for the bare words, so a leftover element, attribute or mention in text would each
  // fail.
  EXPECT_FALSE(pasted.contains("script"));
  EXPECT_FALSE(pasted.contains("onload"));

  // Only the address in the formats changes while image.url still names the first file, so the
  // outcome must follow the formats entry.
  image.vector->formats.svg->url = base + QStringLiteral("/_fake/ai/files/vector/page.svg");
  test::finish(copyVectorSVG(QPointer(page.model.get()), image));
  // The last toast is read because the earlier success may still be in the list.
  EXPECT_EQ(page.model->published().toasts.back().kind, AIToast::Kind::error);
  EXPECT_EQ(page.model->published().toasts.back().text, text("desktop.aiimage.vector.save.broken"));
}

}  // namespace
}  // namespace kelvane
