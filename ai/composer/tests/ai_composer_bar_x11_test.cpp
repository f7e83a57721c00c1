// The composer bar on a real desktop (scripts/x11-session), over the page's view model with the
// live client against the fake cloud image service, driven with xdotool: the bottom bar at four
// window widths (labels drop variant by variant, then the stacked layout); the ratio popover
// opened, switched to the count popover by a click on its button, closed with Escape (focus back in
// the input), landscape and two images chosen, the send button's estimate following, the prompt
// typed and sent with those parameters; five pasted references wrapping onto two rows with the
// add tile gone at the limit and back after one is removed; the vectorisation template chosen from
// its quick chip, ratio and count giving way to the background button and its list; a popover
// opened at the screen's corner kept on screen. Screenshots in build/screenshots/ai/composer/, light
// and dark.
#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <set>

#include "../../session/tests/ai_page_fixture.h"
#include "ai_composer_bar.h"
#include "ai_composer_state.h"
#include "ai_composer_text_view.h"
#include "ai_param_popover.h"
#include "ai_ref_thumb.h"
#include "ai_send_button.h"
#include "ai_slash_menu.h"
#include "ai_vector_composer_views.h"
#include "desktop_testing.h"
#include "fake_ai_api.h"
#include "fake_api_server.h"
#include "l10n.h"
#include "preferences.h"
#include "test_requirements.h"
#include "theme.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("kelvane-ai-composer-bar-x11-test", [] { test::programHome(); });

constexpr int kLongWait = 60000;  // only a hang ends here

QString tr(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

bool key(const QString& keys) { return test::xdotool({"key", "--clearmodifiers", keys}); }
bool moveTo(QWidget* widget, QPoint local) {
  const QPoint at = widget->mapToGlobal(local);
  return test::xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
}
// A click once the widget stands where the pointer goes: the layouts above it are brought up to
// date first, and the point is looked up again until the widget there is this one (or inside it).
bool clickAt(QWidget* widget, QPoint local) {
  const bool placed = waitUntil(
      [&] {
        for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget())
          if (up->layout()) up->layout()->activate();
        if (!widget->isVisible() || !widget->isEnabled() || widget->visibleRegion().isEmpty()) return false;
        QWidget* there = QApplication::widgetAt(widget->mapToGlobal(local));
        return there && (there == widget || widget->isAncestorOf(there));
      },
      kLongWait);
  return placed && moveTo(widget, local) && test::xdotool({"click", "1"});
}
bool click(QWidget* widget) { return clickAt(widget, widget->rect().center()); }

const char* kFixture = R"({
  "sessions": [{"session_id": "s1", "title": "草稿"}],
  "catalog": {"version": "c1", "templates": [
    {"id": 1, "slug": "poster", "name": "海报设计", "kind": "image"},
    {"id": 9, "slug": "vector", "name": "转矢量", "kind": "vector", "max_refs": 1,
     "variables": [{"key": "background", "type": "enum", "label": "背景", "default": "keep",
                    "options": [{"value": "keep", "label": "保留背景"}, {"value": "remove", "label": "去除背景"}]}]}
  ], "examples": []}
})";

// The fake service with its conversation and templates, which the live client reaches.
struct Service {
  test::FakeApiServer server;
  test::FakeAIApi api{server, kFixture};
  Service() {
    Preferences::standard().setString(QStringLiteral("ai.kelvane.apiBaseURL.v1"),
                                      QString::fromStdString(server.baseUrl()));
  }
};

struct Desk : Service, test::Page {
  std::unique_ptr<QWidget> window;
  AIComposerBar* bar = nullptr;
  int pickerOpened = 0;
  bool shown = false;

  explicit Desk(qint64 maxRefs = 4) : test::Page(AIImageClient::live()) {
    AIConfig config = test::configWithPrices({{"standard", 4}}, std::nullopt);
    config.limits = AILimits{};
    config.limits->maxRefs = maxRefs;
    configure(config);
    model->held().portraitRememberedLocally = true;
    model->activate(account);
    test::finish(model->store().openSession(QStringLiteral("s1")));
    waitUntil([&] { return canPickTemplate(*model); }, kLongWait);
    window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("Composer bar"));
    window->setAutoFillBackground(true);
    paintBackground();
    auto* column = new QVBoxLayout(window.get());
    column->setContentsMargins(0, 0, 0, 0);
    column->addStretch(1);
    bar = new AIComposerBar(
        *model, [this](bool) { ++pickerOpened; }, window.get());
    column->addWidget(bar);
    window->resize(900, 420);
    window->show();
    window->activateWindow();
    shown = QTest::qWaitForWindowExposed(window.get(), kLongWait) &&
            waitUntil([&] { return window->isActiveWindow(); }, kLongWait);
  }
  void paintBackground() {
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window,
                     ui::currentScheme() == ui::ColorScheme::dark ? QColor("#0F151E") : QColor("#F4F7FB"));
    window->setPalette(palette);
  }
  void shot(const QString& name) {
    QCoreApplication::processEvents();
    window->repaint();
    const QString scheme =
        ui::currentScheme() == ui::ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
    EXPECT_TRUE(
        test::saveWindowScreenshot(window.get(), QStringLiteral("ai/composer"), name + QLatin1Char('-') + scheme));
  }
  // Resizes the window as the window manager would and waits until the bar has taken the width.
  bool resizeTo(int width) {
    if (!test::xdotool({"windowsize", QString::number(window->winId()), QString::number(width), "420"})) return false;
    return waitUntil([&] { return window->width() == width; }, kLongWait);
  }
  AIToolButton* tool(std::optional<AIParamKind> kind) const { return bar->bottomBar()->toolRow()->button(kind); }
  QString estimate() const { return composerSendButton(*model).estimateNote.value_or(QString()); }
  bool focusInput() {
    return click(bar->input()) && waitUntil([&] { return bar->input()->hasFocus(); }, kLongWait);
  }
};

class ComposerBarX11 : public ::testing::TestWithParam<ui::ColorScheme> {
 protected:
  void SetUp() override { ui::ThemeWatcher::shared().pinScheme(GetParam()); }
  void TearDown() override { ui::ThemeWatcher::shared().pinScheme(std::nullopt); }
};

TEST_P(ComposerBarX11, LabelsDropByWidthThenTheBarStacks) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  Desk d;
  ASSERT_TRUE(d.shown);
  d.compose([](AIComposerDraft& draft) {
    draft.text = QStringLiteral("一只戴着围巾的小狐狸");
    draft.templateId = 1;
  });
  int previous = -1;
  for (int width : {900, 640, 480, 360}) {
    ASSERT_TRUE(d.resizeTo(width)) << width;
    AIComposerBottomBar* bottom = d.bar->bottomBar();
    ASSERT_TRUE(waitUntil([&] { return bottom->metrics().available == bottom->width(); }, kLongWait));
    const int rank = bottom->variant().value_or(5);
    EXPECT_GE(rank, previous) << width;
    previous = rank;
    const std::map<int, double> ideal = bottom->idealWidths();
    for (int v = 0; v < rank; ++v) EXPECT_GT(ideal.at(v), bottom->width() + 0.5) << width;
    // The references keep their title only at density 0; the tight count shows the bare number.
    const AIToolButton* refs = d.tool(std::nullopt);
    const int density =
        bottom->variant() ? kAIComposerRowVariants[static_cast<std::size_t>(*bottom->variant())].density : 2;
    EXPECT_EQ(refs->look().title.isEmpty(), density > 0) << width;
    EXPECT_EQ(d.tool(AIParamKind::count)->look().value == QStringLiteral("1"), density == 2) << width;
    d.shot(QStringLiteral("x11-bar-%1").arg(width));
  }
  EXPECT_EQ(previous, 5);  // 360 points: the stacked layout
}

TEST_P(ComposerBarX11, ParametersFromThePopoversAreSent) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  Desk d;
  ASSERT_TRUE(d.shown);
  AIComposerBar& bar = *d.bar;
  const QString before = d.estimate();

  // The ratio popover, then a click on the count button switches to the count popover.
  ASSERT_TRUE(click(d.tool(AIParamKind::ratio)));
  ASSERT_TRUE(waitUntil([&] { return bar.popup() && bar.popup()->isVisible(); }, kLongWait));
  EXPECT_EQ(bar.popup()->kind(), AIParamKind::ratio);
  EXPECT_EQ(bar.popup()->content()->options().size(), 4U);
  EXPECT_TRUE(d.tool(AIParamKind::ratio)->look().expanded);
  d.shot(QStringLiteral("x11-ratio-open"));
  EXPECT_TRUE(bar.popup()->grab().save(test::screenshotPath(
      QStringLiteral("ai/composer"),
      QStringLiteral("x11-ratio-popover-") + (ui::currentScheme() == ui::ColorScheme::dark ? "dark" : "light"))));
  ASSERT_TRUE(click(d.tool(AIParamKind::count)));
  ASSERT_TRUE(waitUntil(
      [&] { return bar.popup() && bar.popup()->kind() == AIParamKind::count && bar.popup()->isVisible(); }, kLongWait));
  EXPECT_FALSE(d.tool(AIParamKind::ratio)->look().expanded);
  // Its own button again only closes it.
  ASSERT_TRUE(click(d.tool(AIParamKind::count)));
  ASSERT_TRUE(waitUntil([&] { return !bar.popup() && !bar.openParam(); }, kLongWait));
  QTest::qWait(200);
  EXPECT_FALSE(bar.popup());

  // Escape closes a popover and gives the input the focus.
  ASSERT_TRUE(click(d.tool(AIParamKind::ratio)));
  ASSERT_TRUE(waitUntil([&] { return bar.popup() && bar.popup()->isVisible(); }, kLongWait));
  ASSERT_TRUE(key("Escape"));
  ASSERT_TRUE(waitUntil([&] { return !bar.popup() && bar.input()->hasFocus(); }, kLongWait));

  // Landscape, then two images: the estimate doubles.
  ASSERT_TRUE(click(d.tool(AIParamKind::ratio)));
  ASSERT_TRUE(waitUntil([&] { return bar.popup() && bar.popup()->isVisible(); }, kLongWait));
  ASSERT_TRUE(click(bar.popup()->content()->options()[3]));
  ASSERT_TRUE(
      waitUntil([&] { return d.model->published().composer.ratio == AIRatio::landscape && !bar.popup(); }, kLongWait));
  EXPECT_EQ(d.tool(AIParamKind::ratio)->look().icon, QStringLiteral("rectangle"));
  ASSERT_TRUE(click(d.tool(AIParamKind::count)));
  ASSERT_TRUE(waitUntil([&] { return bar.popup() && bar.popup()->isVisible(); }, kLongWait));
  ASSERT_EQ(bar.popup()->content()->cells().size(), 4U);
  d.shot(QStringLiteral("x11-count-open"));
  ASSERT_TRUE(click(bar.popup()->content()->cells()[1]));
  ASSERT_TRUE(waitUntil([&] { return d.model->published().composer.count == 2 && !bar.popup(); }, kLongWait));
  EXPECT_NE(d.estimate(), before);
  EXPECT_TRUE(d.estimate().contains(QLatin1String("8"))) << d.estimate().toStdString();
  EXPECT_EQ(d.tool(AIParamKind::count)->look().value,
            l10n::localizedString(QStringLiteral("desktop.aiimage.param.countValue"), {"2"}));

  // Typed and sent with the send button: the service gets both parameters.
  ASSERT_TRUE(d.focusInput());
  ASSERT_TRUE(test::xdotool({"type", "--delay", "30", "a red fox"}));
  ASSERT_TRUE(waitUntil([&] { return d.model->published().composer.text == QLatin1String("a red fox"); }, kLongWait));
  d.shot(QStringLiteral("x11-typed"));
  AISendButton* send = d.bar->bottomBar()->sendButton();
  ASSERT_TRUE(clickAt(send, send->contentsRect().center()));
  ASSERT_TRUE(waitUntil([&] { return d.api.turnBodies().size() == 1; }, kLongWait));
  const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(d.api.turnBodies()[0])).object();
  const QByteArray sent = QJsonDocument(body).toJson(QJsonDocument::Compact);
  EXPECT_TRUE(sent.contains("\"ratio\":\"landscape\"")) << sent.toStdString();
  EXPECT_TRUE(sent.contains("\"count\":2")) << sent.toStdString();
  EXPECT_TRUE(sent.contains("a red fox")) << sent.toStdString();
  ASSERT_TRUE(waitUntil([&] { return d.model->published().composer.text.isEmpty(); }, kLongWait));
}

TEST_P(ComposerBarX11, ReferencesWrapAndTheAddTileFollowsTheLimit) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "xclip");
  Desk d(5);
  ASSERT_TRUE(d.shown);
  AIComposerBar& bar = *d.bar;
  ASSERT_TRUE(d.resizeTo(400));
  ASSERT_TRUE(d.focusInput());
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const char* colours[] = {"#3D86F5", "#26C0D2", "#F5A623", "#9B6BFF", "#34D6A0"};
  for (int i = 0; i < 5; ++i) {
    QImage picture(120, 80, QImage::Format_RGB32);
    picture.fill(QColor(colours[i]));
    const QString png = dir.filePath(QStringLiteral("%1.png").arg(i));
    ASSERT_TRUE(picture.save(png));
    ASSERT_EQ(QProcess::execute("xclip", {"-selection", "clipboard", "-t", "image/png", "-i", png}), 0);
    ASSERT_TRUE(key("ctrl+v"));
    ASSERT_TRUE(waitUntil([&] { return bar.thumbnails().size() == static_cast<std::size_t>(i + 1); }, kLongWait)) << i;
  }
  // All uploaded: the spinners go.
  ASSERT_TRUE(waitUntil(
      [&] {
        for (AIRefThumb* t : bar.thumbnails())
          if (t->showsUpload()) return false;
        return true;
      },
      kLongWait));
  // At the limit the add tile is gone; the five wrap onto two rows.
  EXPECT_TRUE(bar.addTile()->isHidden());
  std::set<int> rows;
  for (AIRefThumb* t : bar.thumbnails()) rows.insert(t->y());
  EXPECT_EQ(rows.size(), 2U);
  EXPECT_TRUE(d.tool(std::nullopt)->look().disabled);
  d.shot(QStringLiteral("x11-five-references"));

  // The remove control shows over a hovered thumbnail; a click removes that one.
  AIRefThumb* second = bar.thumbnails()[1];
  const QUuid removed = second->refId();
  ASSERT_TRUE(moveTo(second, second->rect().center()));
  ASSERT_TRUE(waitUntil([&] { return second->hovering() && second->removeOpacity() == 1.0; }, kLongWait));
  d.shot(QStringLiteral("x11-remove-shown"));
  QAbstractButton* remove = second->removeButton();
  ASSERT_TRUE(click(remove));
  ASSERT_TRUE(waitUntil([&] { return bar.thumbnails().size() == 4; }, kLongWait));
  for (AIRefThumb* t : bar.thumbnails()) EXPECT_NE(t->refId(), removed);
  ASSERT_TRUE(waitUntil([&] { return !bar.addTile()->isHidden(); }, kLongWait));
  EXPECT_FALSE(d.tool(std::nullopt)->look().disabled);
  // The add tile opens the picker.
  ASSERT_TRUE(click(bar.addTile()));
  ASSERT_TRUE(waitUntil([&] { return d.pickerOpened == 1; }, kLongWait));
  d.shot(QStringLiteral("x11-four-references"));
}

TEST_P(ComposerBarX11, TheVectorTemplateTakesTheBackgroundButton) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  Desk d;
  ASSERT_TRUE(d.shown);
  AIComposerBar& bar = *d.bar;
  ASSERT_TRUE(waitUntil([&] { return bar.quickChips().size() == 2; }, kLongWait));
  ASSERT_TRUE(click(bar.quickChips()[1]));
  ASSERT_TRUE(waitUntil([&] { return d.model->published().composer.templateId == 9; }, kLongWait));
  ASSERT_TRUE(waitUntil([&] { return d.tool(AIParamKind::background) != nullptr; }, kLongWait));
  EXPECT_FALSE(d.tool(AIParamKind::ratio));
  EXPECT_FALSE(d.tool(AIParamKind::count));
  EXPECT_EQ(d.tool(AIParamKind::background)->look().value, QStringLiteral("保留背景"));
  EXPECT_EQ(bar.footer()->text(), tr("desktop.aiimage.vector.composer.durationHint"));
  ASSERT_TRUE(click(d.tool(AIParamKind::background)));
  ASSERT_TRUE(waitUntil([&] { return bar.popup() && bar.popup()->isVisible(); }, kLongWait));
  AIVectorBackgroundList* list = bar.popup()->content()->backgroundList();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->rows().size(), 2U);
  d.shot(QStringLiteral("x11-background-open"));
  EXPECT_TRUE(bar.popup()->grab().save(test::screenshotPath(
      QStringLiteral("ai/composer"),
      QStringLiteral("x11-background-popover-") + (ui::currentScheme() == ui::ColorScheme::dark ? "dark" : "light"))));
  ASSERT_TRUE(click(list->rows()[1]));
  ASSERT_TRUE(waitUntil([&] { return !bar.popup(); }, kLongWait));
  EXPECT_EQ(d.model->vectorController().composerVars().at(QStringLiteral("background")), QStringLiteral("remove"));
  EXPECT_EQ(d.tool(AIParamKind::background)->look().icon, QStringLiteral("checkerboard.rectangle"));
  EXPECT_EQ(d.tool(AIParamKind::background)->look().value, QStringLiteral("去除背景"));
  d.shot(QStringLiteral("x11-background-chosen"));

  // The quick chip again leaves the template: ratio and count come back.
  ASSERT_TRUE(click(bar.quickChips()[1]));
  ASSERT_TRUE(waitUntil([&] { return d.tool(AIParamKind::ratio) != nullptr; }, kLongWait));
  EXPECT_FALSE(d.tool(AIParamKind::background));
}

TEST_P(ComposerBarX11, TheSlashMenuRisesAboveTheCardAndASpaceEndsIt) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  Desk d;
  ASSERT_TRUE(d.shown);
  AIComposerBar& bar = *d.bar;
  ASSERT_TRUE(d.focusInput());
  ASSERT_TRUE(test::xdotool({"type", "--delay", "30", "/"}));
  AISlashMenuView* menu = bar.slashMenu();
  ASSERT_TRUE(waitUntil([&] { return menu->isVisible() && slashMenuShown(*d.model); }, kLongWait));
  EXPECT_EQ(menu->rows().size(), 2U);
  // 8 above the card's top edge, 10 in from its leading edge, over whatever lies above.
  const QPoint card = bar.card()->mapToGlobal(QPoint(0, 0));
  const QRect shown(menu->mapToGlobal(QPoint(0, 0)), menu->size());
  EXPECT_EQ(shown.bottom() + 1, card.y() - 8);
  EXPECT_EQ(shown.left(), card.x() + 10);
  EXPECT_TRUE(bar.input()->hasFocus());
  d.shot(QStringLiteral("x11-slash-menu"));
  ASSERT_TRUE(key("space"));
  ASSERT_TRUE(waitUntil([&] { return !slashMenuShown(*d.model) && !menu->isVisible(); }, kLongWait));
  EXPECT_EQ(d.model->published().composer.text, QStringLiteral("/ "));

  // The menu lives in the window while shown; a bar that goes takes it along.
  ASSERT_TRUE(key("BackSpace"));
  ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }, kLongWait));
  EXPECT_EQ(menu->window(), d.window.get());
  delete d.bar;
  d.bar = nullptr;
  EXPECT_TRUE(d.window->findChildren<AISlashMenuView*>().isEmpty());
}

TEST_P(ComposerBarX11, APopoverAtTheScreensCornerStaysOnIt) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  Desk d;
  ASSERT_TRUE(d.shown);
  const QRect screen = d.window->screen()->availableGeometry();
  // The window in the screen's bottom-right corner, the count button near the edge.
  ASSERT_TRUE(d.resizeTo(360));
  const QRect frame = d.window->frameGeometry();
  ASSERT_TRUE(
      test::xdotool({"windowmove", QString::number(d.window->winId()), QString::number(screen.right() - frame.width()),
                     QString::number(screen.bottom() - frame.height())}));
  ASSERT_TRUE(waitUntil([&] { return d.window->frameGeometry().bottom() >= screen.bottom() - 40; }, kLongWait));
  for (AIParamKind kind : {AIParamKind::count, AIParamKind::ratio}) {
    ASSERT_TRUE(click(d.tool(kind)));
    ASSERT_TRUE(waitUntil([&] { return d.bar->popup() && d.bar->popup()->isVisible(); }, kLongWait));
    AIParamPopup* popup = d.bar->popup();
    const QRect panel = popup->content()->geometry().translated(popup->pos());
    EXPECT_TRUE(screen.contains(panel)) << panel.x() << "," << panel.y() << " " << panel.width() << "x"
                                        << panel.height();
    EXPECT_FALSE(popup->arrowUp());  // no room below: it opens above its button
    EXPECT_LE(panel.bottom(), d.tool(kind)->mapToGlobal(QPoint(0, 0)).y());
    ASSERT_TRUE(key("Escape"));
    ASSERT_TRUE(waitUntil([&] { return !d.bar->popup(); }, kLongWait));
  }
}

INSTANTIATE_TEST_SUITE_P(Schemes, ComposerBarX11, ::testing::Values(ui::ColorScheme::light, ui::ColorScheme::dark),
                         [](const ::testing::TestParamInfo<ui::ColorScheme>& scheme) {
                           return scheme.param == ui::ColorScheme::dark ? "Dark" : "Light";
                         });

}  // namespace
}  // namespace kelvane
