// The composer on a real desktop (scripts/x11-session), driven with xdotool in its debug window
// against the fake cloud image service: the input grows line by line, Shift+Return breaks the line
// and Return sends (the fake service holds the turn); "/" opens the slash menu, the arrows move its
// highlight, Escape hides it and further typing keeps it hidden; an over-long text turns the send
// button into its "too long" state with the length note; a PNG on the clipboard pasted with Ctrl+V
// becomes a reference thumbnail, and bytes that do not decode give the "not an image" toast.
// Screenshots in build/screenshots/ai/composer/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "ai_composer_harness.h"
#include "desktop_testing.h"
#include "fake_ai_api.h"
#include "fake_api_server.h"
#include "l10n.h"
#include "preferences.h"
#include "test_requirements.h"

namespace kelvane {
namespace {

using test::waitUntil;

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("kelvane-ai-composer-x11-test", [] { test::programHome(); });

bool type(const QString& text) { return test::xdotool({"type", "--delay", "30", text}); }
bool key(const QString& keys) { return test::xdotool({"key", "--clearmodifiers", keys}); }
// Lays out and paints what is pending, then grabs the window from the screen.
void shot(QWidget* window, const QString& name) {
  QCoreApplication::processEvents();
  window->repaint();
  EXPECT_TRUE(test::saveWindowScreenshot(window, QStringLiteral("ai/composer"), name));
}

std::vector<AITemplate> templates() {
  std::vector<AITemplate> out;
  const char* names[][3] = {{"海报设计", "poster", "做一张活动海报"},
                            {"证件照", "idphoto", "白底、蓝底证件照"},
                            {"产品主图", "product", ""},
                            {"Logo 草图", "logo", "几种风格的标志"}};
  qint64 id = 1;
  for (const auto& n : names) {
    AITemplate t;
    t.id = id++;
    t.name = QString::fromUtf8(n[0]);
    t.slug = QString::fromUtf8(n[1]);
    if (*n[2]) t.summary = QString::fromUtf8(n[2]);
    out.push_back(t);
  }
  return out;
}

struct Desktop {
  test::FakeApiServer server;
  test::FakeAIApi api{server};
  std::unique_ptr<AIComposerHarness> harness;
  bool shown = false;

  explicit Desktop(qint64 maxTextLen = 1000) {
    Preferences::standard().setString(QStringLiteral("ai.kelvane.apiBaseURL.v1"),
                                      QString::fromStdString(server.baseUrl()));
    harness = std::make_unique<AIComposerHarness>(
        AIComposerHarness::Setup{AIImageClient::live(), templates(), maxTextLen, 100, 10});
    harness->show();
    harness->activateWindow();
    shown = QTest::qWaitForWindowExposed(harness.get(), 60000) &&
            waitUntil([&] { return harness->isActiveWindow(); }, 60000) && focusInput();
  }
  // A real click into the input.
  bool focusInput() {
    AIInputTextView* input = harness->input();
    const QPoint at = input->mapToGlobal(input->rect().center());
    return test::xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1"}) &&
           waitUntil([&] { return input->hasFocus(); }, 60000);
  }
  bool clear() {
    return key("ctrl+a") && key("BackSpace") && waitUntil([&] { return harness->draft().isEmpty(); }, 60000);
  }
};

TEST(AIComposerX11, TypingGrowsTheInputAndReturnSends) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  Desktop d;
  ASSERT_TRUE(d.shown);
  AIComposerHarness& h = *d.harness;
  ASSERT_TRUE(type("a cat on the moon"));
  ASSERT_TRUE(waitUntil([&] { return h.draft() == "a cat on the moon"; }, 60000));
  const int oneLine = h.inputHeight();
  shot(&h, "x11-one-line");
  for (const char* line : {"wearing a red scarf", "in the style of a woodcut", "square picture"}) {
    const int before = h.inputHeight();
    ASSERT_TRUE(key("shift+Return"));
    ASSERT_TRUE(type(line));
    ASSERT_TRUE(waitUntil([&] { return h.draft().endsWith(line) && h.inputHeight() > before; }, 60000)) << line;
  }
  EXPECT_EQ(h.draft().count('\n'), 3);
  EXPECT_GT(h.inputHeight(), oneLine + 40);
  shot(&h, "x11-four-lines");

  const QString prompt = h.draft();
  ASSERT_TRUE(key("Return"));
  ASSERT_TRUE(waitUntil([&] { return h.sent().size() == 1 || h.lastError(); }, 60000));
  ASSERT_FALSE(h.lastError()) << h.lastError()->status << " " << h.lastError()->body.error.toStdString() << " "
                              << h.lastError()->message.toStdString();
  EXPECT_EQ(h.sent()[0], prompt);
  EXPECT_TRUE(h.draft().isEmpty());
  EXPECT_FALSE(h.input()->toPlainText().contains('\n'));
  // The service holds the turn as typed, line breaks included.
  const std::vector<std::string> bodies = d.api.turnBodies();
  ASSERT_EQ(bodies.size(), 1u);
  const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(bodies[0])).object();
  EXPECT_EQ(body.value("text").toString(), prompt);
  ASSERT_TRUE(waitUntil([&] { return h.inputHeight() == oneLine; }, 60000));
}

TEST(AIComposerX11, SlashMenuOpensMovesAndStaysHiddenAfterEscape) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  Desktop d;
  ASSERT_TRUE(d.shown);
  AIComposerHarness& h = *d.harness;
  ASSERT_TRUE(type("/"));
  ASSERT_TRUE(waitUntil([&] { return h.slashMenuShown() && h.slashMenu()->isVisible(); }, 60000));
  EXPECT_EQ(h.slashMenu()->rows().size(), 4u);
  EXPECT_TRUE(h.input()->hasFocus());
  shot(&h, "x11-slash-open");
  ASSERT_TRUE(key("Down"));
  ASSERT_TRUE(key("Down"));
  ASSERT_TRUE(waitUntil([&] { return h.slashSelection() == 2; }, 60000));
  ASSERT_TRUE(key("Up"));
  ASSERT_TRUE(key("Up"));
  ASSERT_TRUE(key("Up"));
  ASSERT_TRUE(waitUntil([&] { return h.slashSelection() == 3; }, 60000));  // wrapped to the last row
  EXPECT_TRUE(h.slashMenu()->rows()[3]->highlighted());
  EXPECT_EQ(h.input()->textCursor().position(), 1);  // the arrows did not move the caret
  shot(&h, "x11-slash-highlight");
  ASSERT_TRUE(key("Escape"));
  ASSERT_TRUE(waitUntil([&] { return !h.slashMenu()->isVisible(); }, 60000));
  ASSERT_TRUE(type("po"));
  ASSERT_TRUE(waitUntil([&] { return h.draft() == "/po"; }, 60000));
  EXPECT_FALSE(h.slashMenu()->isVisible());
  shot(&h, "x11-slash-dismissed");
  // A new slash after the query ended opens it again; Return picks the highlighted template.
  ASSERT_TRUE(d.clear());
  ASSERT_TRUE(type("/po"));
  ASSERT_TRUE(waitUntil([&] { return h.slashMenu()->isVisible() && h.slashMenu()->rows().size() == 1; }, 60000));
  ASSERT_TRUE(key("Return"));
  ASSERT_TRUE(waitUntil([&] { return h.selected().has_value(); }, 60000));
  EXPECT_EQ(h.selected()->name, QStringLiteral("海报设计"));
  EXPECT_TRUE(h.draft().isEmpty());
  EXPECT_TRUE(h.sent().empty());
  shot(&h, "x11-slash-picked");
}

TEST(AIComposerX11, OverLongTextTurnsTheButtonIntoTooLong) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  Desktop d(60);
  ASSERT_TRUE(d.shown);
  AIComposerHarness& h = *d.harness;
  const QString sixty(60, QLatin1Char('x'));
  ASSERT_TRUE(type(sixty));
  ASSERT_TRUE(waitUntil([&] { return h.draft() == sixty; }, 60000));
  EXPECT_EQ(h.sendButton()->inputs().model.style, AISendButtonModel::Style::primary);  // exactly the limit
  ASSERT_TRUE(type("y"));
  ASSERT_TRUE(
      waitUntil([&] { return h.sendButton()->inputs().model.style == AISendButtonModel::Style::disabled; }, 60000));
  const AISendButtonModel& model = h.sendButton()->inputs().model;
  EXPECT_EQ(model.title, l10n::localizedString("desktop.aiimage.composer.tooLong"));
  EXPECT_EQ(model.note, l10n::localizedString("desktop.aiimage.composer.lengthNote", {"61", "60"}));
  EXPECT_TRUE(model.noteWarn);
  EXPECT_FALSE(h.sendButton()->isEnabled());
  // Return sends nothing: once the key typed after it has arrived, nothing went out.
  ASSERT_TRUE(key("Return"));
  ASSERT_TRUE(type("z"));
  ASSERT_TRUE(waitUntil([&] { return h.draft().endsWith('z'); }, 60000));
  EXPECT_TRUE(h.sent().empty());
  EXPECT_TRUE(d.api.turnBodies().empty());
  shot(&h, "x11-too-long");
}

TEST(AIComposerX11, APastedPictureBecomesAReference) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "xclip");
  Desktop d;
  ASSERT_TRUE(d.shown);
  AIComposerHarness& h = *d.harness;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QImage picture(120, 80, QImage::Format_RGB32);
  picture.fill(QColor("#3D86F5"));
  const QString png = dir.filePath("a.png");
  ASSERT_TRUE(picture.save(png));
  ASSERT_EQ(QProcess::execute("xclip", {"-selection", "clipboard", "-t", "image/png", "-i", png}), 0);
  ASSERT_TRUE(key("ctrl+v"));
  ASSERT_TRUE(waitUntil([&] { return h.references().size() == 1; }, 60000));
  EXPECT_EQ(h.references()[0].size(), QSize(120, 80));
  ASSERT_TRUE(waitUntil([&] { return h.thumbnailsShown() == 1; }, 60000));
  EXPECT_TRUE(h.draft().isEmpty());
  shot(&h, "x11-pasted-reference");

  const QString broken = dir.filePath("broken.png");
  QFile file(broken);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("\x89PNG\r\n\x1a\n but not a picture");
  file.close();
  ASSERT_EQ(QProcess::execute("xclip", {"-selection", "clipboard", "-t", "image/png", "-i", broken}), 0);
  ASSERT_TRUE(key("ctrl+v"));
  ASSERT_TRUE(waitUntil([&] { return !h.toast()->text().isEmpty(); }, 60000));
  EXPECT_EQ(h.toast()->text(), l10n::localizedString("desktop.aiimage.toast.notImage"));
  EXPECT_EQ(h.references().size(), 1u);
  shot(&h, "x11-paste-not-an-image");
}

}  // namespace
}  // namespace kelvane
