// The result card and its details off screen: the tag rule for every state a format can be in, the
// facts line and notes, a disabled tag that ignores clicks, the menus with and without reports, an
// expired card, what assistive technologies are told, and the appearance under reduced motion.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include "../../session/tests/ai_page_fixture.h"
#include "ai_image_loader.h"
#include "ai_image_view_model.h"
#include "ai_vector_files.h"
#include "ai_vector_progress_rules.h"
#include "ai_vector_result_card.h"
#include "ai_vector_result_details.h"
#include "desktop_testing.h"
#include "l10n.h"
#include "theme.h"

namespace kelvane {
namespace {

// Initialised at namespace scope, so the registration runs before main starts the tests; the
// widgets built below need a live QApplication. The bool itself is not read again, it gives the
// call a place to run.
const bool kApplication =
    test::addApplicationEnvironment<QApplication>("kelvane-ai-vector-result-test", [] { test::programHome(); });

// Wraps the localised lookup so expectations are written against string keys and not against the
// words of one language.
QString text(const char* key, const QStringList& arguments = {}) {
  return l10n::localizedString(QString::fromLatin1(key), arguments);
}

// Baseline record for the tests here, with just the status left to the caller. The svg has a size
// and no approximations, the pdf has a size and approximations, and eps and ai stay unset.
// Expectations rest on these numbers: 12 * 1024 bytes becomes "12 KB" in a tag title, and 1024 by
// 768 is read back from the accessible name.
AIImageInfo vectorImage(const char* status = "ready") {
  AIImageInfo image;
  image.imageId = QStringLiteral("img_v");
  image.kind = QStringLiteral("vector");
  image.status = QString::fromLatin1(status);
  image.url = QStringLiteral("http://127.0.0.1:9/none.svg");
  image.width = 1024;
  image.height = 768;
  AIVectorInfo info;
  info.canvas = AISize{1024, 768};
  info.shapes = 42;
  info.formats.svg = AIVectorFile{QStringLiteral("http://127.0.0.1:9/a.svg"), 12 * 1024, std::nullopt};
  info.formats.pdf = AIVectorFile{QStringLiteral("http://127.0.0.1:9/a.pdf"), 30 * 1024, AIVectorApprox{}};
  // A non-zero blur gives the pdf something to note, which the cases use to tell a tag with a dot
  // from one without.
  info.formats.pdf->approx->blur = 2;
  image.vector = info;
  return image;
}

// makeTag is called without building a widget. As the table has it, a tag is enabled when the
// image is ready, the format has a file, and the app is online or the file is cached. The dot
// needs an enabled tag with approximations. The help is the offline text when offline and
// uncached, else the note, else the title.
TEST(AIVectorFormatTags, EachFormatTagFollowsReadinessCacheAndNotes) {
  const AIImageInfo ready = vectorImage();
  AIImageInfo expired = vectorImage("expired");
  const QString offline = text("desktop.aiimage.vector.save.offlineUncached");
  const QString pdfNote = vectorSaveNotes(AIVectorFormat::pdf, ready.vector->formats.pdf->approx)->resolved();
  ASSERT_FALSE(pdfNote.isEmpty());
  // The image pointer borrows one of the two records above, which outlive the table.
  struct Case {
    const char* name;
    const AIImageInfo* image;
    std::set<AIVectorFormat> cached;
    bool offline;
    AIVectorFormat format;
    QString title;
    bool enabled;
    bool dot;
    QString help;
  };
  // Two rows fix the precedence. Offline with no ai file still gives the offline help and not the
  // bare title, so a missing file does not override the offline text. An expired pdf keeps "PDF ·
  // 30 KB" and its note as help, yet loses both the dot and the enabled state.
  const std::vector<Case> cases{
      {"online svg", &ready, {}, false, AIVectorFormat::svg, "SVG · 12 KB", true, false, "SVG · 12 KB"},
      {"online pdf with a note", &ready, {}, false, AIVectorFormat::pdf, "PDF · 30 KB", true, true, pdfNote},
      {"no eps file", &ready, {}, false, AIVectorFormat::eps, "EPS", false, false, "EPS"},
      {"offline, not cached", &ready, {}, true, AIVectorFormat::svg, "SVG · 12 KB", false, false, offline},
      {"offline, no file", &ready, {}, true, AIVectorFormat::ai, "AI", false, false, offline},
      {"offline, cached",
       &ready,
       {AIVectorFormat::svg},
       true,
       AIVectorFormat::svg,
       "SVG · 12 KB",
       true,
       false,
       "SVG · 12 KB"},
      {"offline, cached, noted",
       &ready,
       {AIVectorFormat::pdf},
       true,
       AIVectorFormat::pdf,
       "PDF · 30 KB",
       true,
       true,
       pdfNote},
      {"expired keeps sizes and notes", &expired, {}, false, AIVectorFormat::pdf, "PDF · 30 KB", false, false, pdfNote},
  };
  for (const Case& c : cases) {
    const AIVectorFormatTag::Inputs tag = AIVectorFormatTags::makeTag(*c.image, c.cached, c.offline, c.format);
    EXPECT_EQ(tag.title, c.title) << c.name;
    EXPECT_EQ(tag.a11y, c.title) << c.name;
    EXPECT_EQ(tag.enabled, c.enabled) << c.name;
    EXPECT_EQ(tag.approxDot, c.dot) << c.name;
    EXPECT_EQ(tag.help, c.help) << c.name;
  }
  // Without vector data a ready image online still yields a tag, titled by the bare format name
  // and disabled.
  AIImageInfo bitmap = vectorImage();
  bitmap.vector.reset();
  const AIVectorFormatTag::Inputs none = AIVectorFormatTags::makeTag(bitmap, {}, false, AIVectorFormat::svg);
  EXPECT_EQ(none.title, "SVG");
  EXPECT_FALSE(none.enabled);
}

TEST(AIVectorFormatTags, ADisabledTagIgnoresClicksAndAnEnabledOnePicksItsFormatOnce) {
  // Declared before the row because the callback holds a reference to it; it has to outlive the
  // widget.
  std::vector<AIVectorFormat> picked;
  AIVectorFormatTags row(vectorImage(), {}, false, [&](AIVectorFormat f) { picked.push_back(f); });
  row.resize(400, 40);
  row.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
  AIVectorFormatTag* eps = row.tag(AIVectorFormat::eps);
  EXPECT_FALSE(eps->isEnabled());
  // A mouse event and a direct click() are two routes to the callback, and a disabled tag has to
  // stop both.
  QTest::mouseClick(eps, Qt::LeftButton, {}, QPoint(eps->width() / 2 - 2, 17));
  eps->click();
  EXPECT_TRUE(picked.empty());
  AIVectorFormatTag* pdf = row.tag(AIVectorFormat::pdf);
  QTest::mouseClick(pdf, Qt::LeftButton, {}, QPoint(pdf->width() / 2 - 2, 17));
  // Comparing the whole vector also catches a click reported twice, which a check for containment
  // would let through.
  EXPECT_EQ(picked, std::vector<AIVectorFormat>{AIVectorFormat::pdf});
  // Offline in place: the same tags, disabled now, and no second appearance.
  ASSERT_TRUE(test::waitUntil([&] { return row.tagOpacity(3) == 1.0; }, 60000));
  // The wait above comes first because tag 3 is the last to appear. With the entrance finished, an
  // opacity of 1 right after update shows that it was not restarted.
  row.update(vectorImage(), {}, true);
  EXPECT_FALSE(row.tag(AIVectorFormat::pdf)->isEnabled());
  EXPECT_EQ(row.tagOpacity(0), 1.0);
  // The pointer is unchanged, so update alters the existing tags and does not replace them; a tag
  // held across an update stays usable.
  EXPECT_EQ(row.tag(AIVectorFormat::pdf), pdf);
}

TEST(AIVectorFormatTags, TheTagsRiseOneAfterAnother) {
  AIVectorFormatTags row(vectorImage(), {}, false, {});
  // Until the row is shown a tag rests at the start of its entrance, transparent and offset by 4.
  EXPECT_EQ(row.tagOpacity(0), 0.0);
  EXPECT_EQ(row.tagDrop(0), 4.0);
  row.show();
  ASSERT_TRUE(test::waitUntil([&] { return row.tagOpacity(0) > 0.0; }, 60000));
  // The last tag starts 0.12 s after the first: at the first sign of the first, it has not.
  EXPECT_EQ(row.tagOpacity(3), 0.0);
  ASSERT_TRUE(test::waitUntil([&] { return row.tagOpacity(3) == 1.0; }, 60000));
  EXPECT_EQ(row.tagDrop(3), 0.0);
}

TEST(AIVectorFormatTags, UnderReducedMotionAllFourAreThereAtOnce) {
  qputenv("KELVANE_REDUCE_MOTION", "1");
  // Confirms that the shared watcher reports the setting before any widget is built; otherwise the
  // checks below would be measuring an ordinary animation.
  ASSERT_TRUE(ui::ThemeWatcher::shared().reduceMotion());
  AIVectorFormatTags row(vectorImage(), {}, false, {});
  row.show();
  // Nothing waits between show and these checks, so the final values have to be in place at once
  // and not after a very short animation.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(row.tagOpacity(i), 1.0) << i;
    EXPECT_EQ(row.tagDrop(i), 0.0) << i;
  }
  test::Page page;
  AIVectorResultCardView card(*page.model, QStringLiteral("t1"), vectorImage(), 14);
  card.show();
  EXPECT_EQ(card.badgeProgress(), 1.0);
}

TEST(AIVectorInfoLine, SegmentsAreSeparatedAndTheFidelityIsFlaggedOnlyWhenWarned) {
  AIVectorInfo info = vectorImage().vector.value();
  // Starts without a fidelity value, so the first part tests separators alone: n segments need n -
  // 1 separators, with none at either end.
  info.fidelity = std::nullopt;
  AIVectorInfoLine line(info);
  const auto single = line.pieces();
  ASSERT_FALSE(single.empty());
  std::size_t separators = 0;
  for (const auto& piece : single) separators += piece.separator ? 1 : 0;
  EXPECT_EQ(separators, infoSegments(info).size() - 1);
  for (const char* quality : {"normal", "deviation"}) {
    info.fidelity = 71;
    info.quality = QString::fromLatin1(quality);
    // The same line object is given new data, which also shows that setVector rebuilds the pieces.
    line.setVector(info);
    // Without this flag the loop would pass when no fidelity piece exists at all.
    bool found = false;
    for (const auto& piece : line.pieces()) {
      if (!piece.fidelity) continue;
      found = true;
      // The expected flag comes from the rule's own segments, so the test fixes agreement between
      // line and rule and does not repeat the threshold for 71.
      const bool warned = std::ranges::any_of(infoSegments(info), [](const AIVectorInfoSegment& s) {
        return s.tone == AIVectorInfoSegment::Tone::warning;
      });
      EXPECT_EQ(piece.warning, warned) << quality;
    }
    EXPECT_TRUE(found) << quality;
  }
}

// With no flag and normal quality there is one note; with both inputs raised there are three, and
// the warning comes last at index 2 with its own icon.
TEST(AIVectorHonestNotes, TheWarningRowStandsApart) {
  AIVectorHonestNotes plain(false, QStringLiteral("normal"));
  ASSERT_EQ(plain.keys().size(), 1u);
  EXPECT_EQ(AIVectorHonestNotes::iconFor(plain.keys()[0]), "info.circle");
  AIVectorHonestNotes all(true, QStringLiteral("deviation"));
  ASSERT_EQ(all.keys().size(), 3u);
  EXPECT_EQ(AIVectorHonestNotes::iconFor(all.keys()[2]), "exclamationmark.triangle.fill");
  EXPECT_EQ(AIVectorHonestNotes::iconFor(all.keys()[1]), "info.circle");
}

// Separators become "--" in the list, so one comparison checks the wording, the order and the
// place of the separator.
QStringList itemTexts(QMenu& menu) {
  QStringList texts;
  for (QAction* action : menu.actions()) texts << (action->isSeparator() ? QStringLiteral("--") : action->text());
  return texts;
}

TEST(AIVectorResultCard, MenusOfferReportOnlyWhenTheServiceEnablesIt) {
  test::Page page;
  AIVectorResultCardView card(*page.model, QStringLiteral("t1"), vectorImage(), 14);
  const QString redo = text("desktop.aiimage.vector.action.redo");
  const QString report = text("desktop.aiimage.report.title");
  const QStringList files{text("desktop.aiimage.vector.action.download"), text("desktop.aiimage.vector.action.copySvg"),
                          text("desktop.aiimage.action.zoom")};
  // An unset value has to behave like false, hence three rounds and not two.
  for (std::optional<bool> enabled : {std::optional<bool>(), std::optional(false), std::optional(true)}) {
    AIConfig config;
    config.enabled = true;
    config.reportEnabled = enabled;
    page.configure(config);
    // New menus in each round, so entries from the previous setting cannot mix into the
    // comparison.
    QMenu context, more;
    card.fillMenu(context, true);
    card.fillMenu(more, false);
    QStringList expectContext = files, expectMore{redo};
    // Redo follows the three file entries, which puts it at index 3, the index checked below. The
    // other menu holds redo without the file entries.
    expectContext << redo;
    if (enabled.value_or(false)) {
      expectContext << "--" << report;
      expectMore << "--" << report;
    }
    EXPECT_EQ(itemTexts(context), expectContext);
    EXPECT_EQ(itemTexts(more), expectMore);
    // No redo plan for a turn the store does not know.
    EXPECT_FALSE(context.actions()[3]->isEnabled());
  }
  // The last round left reporting enabled, so the direct call opens the dialog; its id joins the
  // kind and the image id.
  card.report();
  ASSERT_TRUE(page.model->published().modal.has_value());
  EXPECT_EQ(page.model->published().modal->id(), "report:img_v");
}

TEST(AIVectorResultCard, AssistiveTechnologiesGetOneButtonWithTheCanvasAndTwoNamedActions) {
  test::Page page;
  AIVectorResultCardView card(*page.model, QStringLiteral("t1"), vectorImage(), 14);
  card.resize(400, 300);
  card.show();
  QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(&card);
  ASSERT_NE(a11y, nullptr);
  EXPECT_EQ(a11y->role(), QAccessible::Button);
  EXPECT_EQ(a11y->text(QAccessible::Name), text("desktop.aiimage.vector.a11y.preview", {"1024", "768"}));
  // No children are exposed, so the card's inner widgets do not show up as separate stops inside
  // the button.
  EXPECT_EQ(a11y->childCount(), 0);
  QAccessibleActionInterface* actions = a11y->actionInterface();
  ASSERT_NE(actions, nullptr);
  const QStringList names = actions->actionNames();
  EXPECT_TRUE(names.contains(text("desktop.aiimage.vector.action.download")));
  EXPECT_TRUE(names.contains(text("desktop.aiimage.vector.action.copySvg")));
  // Opens the wallet panel first so that pressing the card can be seen to close it as well as open
  // the lightbox.
  page.model->publish([](AIImageViewModel::Published& p) { p.walletPanelOpen = true; });
  actions->doAction(QAccessibleActionInterface::pressAction());
  ASSERT_TRUE(page.model->published().lightbox.has_value());
  EXPECT_EQ(*page.model->published().lightbox, (AILightboxState{QStringLiteral("t1"), 0, false}));
  EXPECT_FALSE(page.model->published().walletPanelOpen);
  // Plants a leftover choice of eps, so the check at the end proves that download clears it.
  page.model->vectorController().setPreselect(QStringLiteral("img_v"), AIVectorFormat::eps);
  actions->doAction(text("desktop.aiimage.vector.action.download"));
  ASSERT_TRUE(page.model->published().modal.has_value());
  EXPECT_EQ(page.model->published().modal->id(), "save:img_v");
  EXPECT_FALSE(page.model->vectorController().preselect().contains(QStringLiteral("img_v")))
      << "download starts the save dialog on its usual format";
}

TEST(AIVectorResultCard, AnExpiredCardHasNoMenuNoButtonAndNoClick) {
  test::Page page;
  AIVectorResultCardView card(*page.model, QStringLiteral("t1"), vectorImage("expired"), 14);
  card.resize(400, 300);
  card.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
  EXPECT_FALSE(card.ready());
  EXPECT_FALSE(card.hoverRow()->isVisible());
  EXPECT_FALSE(card.preview()->isVisible());
  // One event object serves both halves of the test: refused while expired, accepted after
  // renewal. sendEvent delivers synchronously, so the menu can be checked straight after.
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(200, 150), card.mapToGlobal(QPoint(200, 150)));
  QApplication::sendEvent(&card, &event);
  EXPECT_EQ(card.contextMenu(), nullptr);
  QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(200, 150));
  // Called directly, past the hidden controls, so the refusal has to sit in the method itself.
  card.download();
  EXPECT_FALSE(page.model->published().lightbox.has_value());
  EXPECT_FALSE(page.model->published().modal.has_value());
  QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(&card);
  EXPECT_NE(a11y->role(), QAccessible::Button);
  EXPECT_EQ(a11y->text(QAccessible::Name), text("desktop.aiimage.error.image_expired.title"));
  EXPECT_FALSE(a11y->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
  // Ready again (a renewed record): the ready layout comes back.
  card.setImage(vectorImage());
  EXPECT_TRUE(card.preview()->isVisible());
  QApplication::sendEvent(&card, &event);
  ASSERT_NE(card.contextMenu(), nullptr);
  // Closes the popup so it does not stay open past the end of the test.
  card.contextMenu()->close();
}

}  // namespace
}  // namespace kelvane
