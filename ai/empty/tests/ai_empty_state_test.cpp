// The chat's empty state and drop target offscreen, over the page's view model: which of its forms
// shows for the gate, the consent and the catalog; the template grid's columns at its width; cards
// and chips clicked; the covers; synthetic drags and drops of files, image data, folders, PDFs and
// remote addresses (the fake service's request log shows that none is fetched), and the overlay
// with its limit, also while offline.
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

#include "../../kit/tests/ai_kit_testing.h"
#include "../../session/tests/ai_page_fixture.h"
#include "ai_composer_state.h"
#include "ai_consent_cards.h"
#include "ai_empty_state.h"
#include "ai_feature_card.h"
#include "ai_screen_helpers.h"
#include "ai_toast_view.h"
#include "ai_wrapped_text.h"
#include "desktop_testing.h"
#include "l10n.h"

namespace kelvane {
namespace {

// The kit's test header brings the application.
using aikit::testing::pngBytes;

AIConfig readyConfig() {
  AIConfig config;
  config.enabled = true;
  config.gate = AIGate{QStringLiteral("ready"), std::nullopt, std::nullopt, std::nullopt};
  return config;
}

AITemplate made(qint64 id, const QString& kind = QStringLiteral("image")) {
  AITemplate t = test::templateOf(id, kind);
  t.summary = QStringLiteral("Summary %1").arg(id);
  return t;
}

AICatalog catalogOf(int templates, std::vector<QString> examples) {
  AICatalog catalog{QStringLiteral("v1"), {}, {}};
  for (int i = 1; i <= templates; ++i) catalog.templates.push_back(made(i));
  for (QString& text : examples) catalog.examples.push_back(AIExample{std::move(text)});
  return catalog;
}

QString writeFile(const QTemporaryDir& folder, const QString& name, const QByteArray& bytes) {
  const QString path = folder.filePath(name);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return {};
  file.write(bytes);
  return path;
}

template <class PageType>
struct Empty : PageType {
  Empty() {
    this->configure(readyConfig());
    this->model->publish([](AIImageViewModel::Published& state) {
      state.catalog = catalogOf(3, {QStringLiteral("a red fox"), QStringLiteral("a lighthouse at dusk")});
    });
  }
};

std::vector<QString> toastTexts(const AIImageViewModel& model) {
  std::vector<QString> texts;
  for (const auto& toast : model.published().toasts) texts.push_back(toast.text);
  return texts;
}

// A column with an input inside it, as the chat column holds the composer.
struct Column {
  QWidget widget;
  QTextEdit* input = new QTextEdit(&widget);
  AIDropTarget* target;
  explicit Column(AIImageViewModel& model) : target(new AIDropTarget(&widget, model)) {
    auto* layout = new QVBoxLayout(&widget);
    layout->addStretch(1);
    layout->addWidget(input);
    widget.resize(600, 500);
  }
  // Drags `data` over `at` (the input by default) and, when asked, drops it there; the drop's
  // acceptance comes back.
  bool enter(const QMimeData& data, QWidget* at = nullptr) {
    QWidget* receiver = at ? at : input;
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(receiver, &enter);
    return enter.isAccepted();
  }
  bool drop(const QMimeData& data, QWidget* at = nullptr) {
    QWidget* receiver = at ? at : input;
    enter(data, receiver);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(receiver, &drop);
    return drop.isAccepted();
  }
};

TEST(AIEmptyState, ItsFormFollowsTheGateTheConsentAndTheCatalog) {
  Empty<test::Page> page;
  AIEmptyState empty(*page.model, ui::ColorScheme::light, true);
  ASSERT_EQ(empty.form(), AIEmptyState::Form::sections);
  EXPECT_EQ(empty.title()->text(), test::text("desktop.aiimage.empty.title"));
  ASSERT_NE(empty.featuresLabel(), nullptr);
  EXPECT_EQ(empty.featuresLabel()->hint(), test::text("desktop.aiimage.empty.featuresHint"));
  std::vector<qint64> ids;
  for (AIFeatureCard* card : empty.cards()) ids.push_back(card->featureTemplate().id);
  EXPECT_EQ(ids, (std::vector<qint64>{1, 2, 3}));
  ASSERT_EQ(empty.chips().size(), 2u);
  EXPECT_EQ(empty.chips()[1]->exampleText(), QStringLiteral("a lighthouse at dusk"));

  // A changed record of a template keeps its card; a template that goes takes its card along.
  AIFeatureCard* second = empty.cards()[1];
  page.model->publish([](AIImageViewModel::Published& state) {
    state.catalog->templates.erase(state.catalog->templates.begin());
    state.catalog->templates[0].name = QStringLiteral("Renamed");
  });
  ASSERT_EQ(empty.cards().size(), 2u);
  EXPECT_EQ(empty.cards()[0], second);
  EXPECT_EQ(second->featureTemplate().name, QStringLiteral("Renamed"));

  // Only chat templates and no examples: the header alone.
  page.model->publish([](AIImageViewModel::Published& state) {
    state.catalog = AICatalog{QStringLiteral("v2"), {made(9, QStringLiteral("chat"))}, {}};
  });
  EXPECT_EQ(empty.featuresLabel(), nullptr);
  EXPECT_EQ(empty.examplesLabel(), nullptr);
  EXPECT_TRUE(empty.cards().empty());

  // A due consent takes the place of both sections.
  page.model->publish([](AIImageViewModel::Published& state) { state.catalog = catalogOf(2, {QStringLiteral("x")}); });
  AIConfig consent = readyConfig();
  consent.gate->state = QStringLiteral("consent_required");
  page.configure(consent);
  EXPECT_EQ(empty.form(), AIEmptyState::Form::consent);
  ASSERT_NE(empty.consentPrompt(), nullptr);
  EXPECT_NE(qobject_cast<AIEntranceEffect*>(empty.consentPrompt()->graphicsEffect()), nullptr) << "it enters";
  EXPECT_EQ(empty.featureGrid(), nullptr);
  EXPECT_EQ(empty.exampleGrid(), nullptr);

  // A gate over the page: the header only, also without the consent prompt.
  AIConfig gated = readyConfig();
  gated.gate->state = QStringLiteral("login_required");
  page.configure(gated);
  EXPECT_EQ(empty.form(), AIEmptyState::Form::header);
  EXPECT_EQ(empty.consentPrompt(), nullptr);
  EXPECT_TRUE(empty.cards().empty());

  page.configure(readyConfig());
  EXPECT_EQ(empty.form(), AIEmptyState::Form::sections);
  EXPECT_EQ(empty.cards().size(), 2u);
}

TEST(AIEmptyState, TheTemplateGridTakesItsColumnsFromItsWidth) {
  Empty<test::Page> page;
  const struct {
    int templates;
    int width;
    int columns;
  } cases[] = {
      {6, 700, 3},  // 5 fit; 3 columns fill 2 rows
      {5, 700, 5},
      {6, 300, 2},  // too narrow for three cards of 128
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.templates << " in " << c.width);
    page.model->publish([&](AIImageViewModel::Published& state) { state.catalog = catalogOf(c.templates, {}); });
    AIEmptyState empty(*page.model, ui::ColorScheme::light, true);
    EXPECT_EQ(empty.featureColumns(), 5) << "before the grid has a width";
    empty.resize(c.width, 900);
    empty.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&empty));
    ASSERT_EQ(empty.featureGrid()->width(), c.width);
    EXPECT_EQ(empty.featureColumns(), c.columns);
    // The cards of one row share its top; the next row starts 12 below the tallest.
    const std::vector<AIFeatureCard*> cards = empty.cards();
    const int top = cards[0]->geometry().top();
    EXPECT_EQ(cards[c.columns - 1]->geometry().top(), top);
    if (c.templates > c.columns) {
      EXPECT_EQ(cards[c.columns]->geometry().top(), cards[0]->geometry().bottom() + 1 + 12);
    }
    const int cellWidth = (c.width - 12 * (c.columns - 1)) / c.columns;
    EXPECT_NEAR(cards[0]->width(), cellWidth, 1);
  }
}

TEST(AIEmptyState, ACardChoosesItsTemplateAndAChipFillsTheDraft) {
  Empty<test::Page> page;
  AIEmptyState empty(*page.model, ui::ColorScheme::dark, false);
  int pickers = 0;
  empty.setOpenPicker([&] { ++pickers; });
  empty.resize(700, 800);
  empty.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&empty));

  QTest::mouseClick(empty.cards()[1], Qt::LeftButton);
  EXPECT_EQ(page.model->published().composer.templateId, std::optional<qint64>(2));
  // A card never toggles its template off.
  QTest::mouseClick(empty.cards()[1], Qt::LeftButton);
  EXPECT_EQ(page.model->published().composer.templateId, std::optional<qint64>(2));
  EXPECT_EQ(pickers, 0);

  // A template that needs an image, with no reference in the draft, opens the picker.
  page.model->publish([](AIImageViewModel::Published& state) { state.catalog->templates[2].requiresImage = true; });
  QTest::mouseClick(empty.cards()[2], Qt::LeftButton);
  EXPECT_EQ(pickers, 1);

  const qint64 focus = page.model->published().focusToken;
  QTest::mouseClick(empty.chips()[0], Qt::LeftButton);
  EXPECT_EQ(page.model->published().composer.text, QStringLiteral("a red fox"));
  EXPECT_GT(page.model->published().focusToken, focus) << "the input takes focus";
}

TEST(AIFeatureCard, CoverTooltipAndLongTexts) {
  const auto cover = [](const char* kind, std::optional<QString> url) {
    AITemplate t = made(1);
    t.cover = AITemplateCover{QString::fromLatin1(kind), std::move(url)};
    return AIFeatureCard::coverOf(t);
  };
  using Cover = AIFeatureCard::Cover;
  EXPECT_EQ(AIFeatureCard::coverOf(made(1)), Cover::icon);
  EXPECT_EQ(cover("outpaint", std::nullopt), Cover::icon) << "no address: the placeholder, not an empty frame";
  EXPECT_EQ(cover("icon", QStringLiteral("brush")), Cover::icon);
  EXPECT_EQ(cover("outpaint", QStringLiteral("https://x/a.png")), Cover::outpaint);
  EXPECT_EQ(cover("split", QStringLiteral("https://x/a.png")), Cover::split);
  EXPECT_EQ(cover("photo", QStringLiteral("https://x/a.png")), Cover::picture);

  AITemplate bare = made(4);
  bare.summary.reset();
  AIFeatureCard card(bare, ui::ColorScheme::light);
  EXPECT_EQ(card.toolTip(), bare.name);
  EXPECT_TRUE(card.accessibleDescription().isEmpty());
  AIFeatureCard summarised(made(5), ui::ColorScheme::light);
  EXPECT_EQ(summarised.toolTip(), QStringLiteral("Summary 5"));
  EXPECT_GT(summarised.cardHeight(), card.cardHeight()) << "the summary's line";

  const QString prompt = QStringLiteral("a very long example prompt that cannot fit into one narrow chip at all");
  AIExampleChip chip(prompt, ui::ColorScheme::light);
  chip.resize(160, chip.sizeHint().height());
  EXPECT_EQ(chip.toolTip(), prompt);
  EXPECT_TRUE(chip.shownText().endsWith(QChar(0x2026))) << chip.shownText().toStdString();
  EXPECT_LT(chip.shownText().size(), prompt.size());
}

TEST(AIFeatureCard, TheBlurredCoverIsMadeOncePerTemplateAndBlurs) {
  clearAIBlurredCovers();
  // Left half black, right half white: blurred, the middle column turns grey.
  QImage halves(40, 20, QImage::Format_RGB32);
  halves.fill(Qt::black);
  for (int y = 0; y < 20; ++y)
    for (int x = 20; x < 40; ++x) halves.setPixel(x, y, qRgb(255, 255, 255));
  const QImage first = aiBlurredCover(7, QStringLiteral("https://x/a.png"), halves, QSize(40, 20), 3);
  const int middle = qRed(first.pixel(20, 10));
  EXPECT_GT(middle, 60);
  EXPECT_LT(middle, 200);
  EXPECT_LT(qRed(first.pixel(2, 10)), 20);

  QImage other(40, 20, QImage::Format_RGB32);
  other.fill(Qt::red);
  EXPECT_EQ(aiBlurredCover(7, QStringLiteral("https://x/a.png"), other, QSize(40, 20), 3), first) << "kept";
  EXPECT_EQ(aiBlurredCoverCount(), 1);
  // A new address for the template makes it again; saturation 0.9 moves pure red towards grey.
  const QImage redone = aiBlurredCover(7, QStringLiteral("https://x/b.png"), other, QSize(40, 20), 3);
  const QRgb centre = redone.pixel(20, 10);
  EXPECT_LT(qRed(centre), 255);
  EXPECT_GT(qGreen(centre), 0);
  EXPECT_GT(qRed(centre), 200);
  EXPECT_EQ(aiBlurredCoverCount(), 1);
  clearAIBlurredCovers();
}

TEST(AIDropTarget, FilesThenImageDataReachTheIntakeInOrder) {
  Empty<test::Page> page;
  Column column(*page.model);
  QTemporaryDir folder;
  const QString first = writeFile(folder, QStringLiteral("first.png"), pngBytes(Qt::red));
  const QString second = writeFile(folder, QStringLiteral("second.png"), pngBytes(Qt::blue));
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
  // Dropped on the input inside the column: the column takes it, not the text.
  EXPECT_TRUE(column.drop(files));
  EXPECT_TRUE(column.input->toPlainText().isEmpty());
  QMimeData data;
  data.setData(QStringLiteral("image/png"), pngBytes(Qt::green));
  EXPECT_TRUE(column.drop(data, &column.widget));
  std::vector<QString> names;
  for (const AIComposerRef& ref : page.model->published().composer.refs) names.push_back(ref.name);
  EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("first.png"), QStringLiteral("second.png"), QString()}));
  EXPECT_FALSE(page.model->published().dropTargeted);
  // The preparation on the pool ends before the page goes.
  ASSERT_TRUE(test::waitUntil(
      [&] {
        return std::ranges::none_of(page.model->published().composer.refs, [](const AIComposerRef& ref) {
          return ref.status != AIComposerRef::Status::ready;
        });
      },
      300000));
}

TEST(AIDropTarget, WhatIsNoImageGetsTheIntakesMessageAndRemoteAddressesNoRequest) {
  Empty<test::LivePage> page;
  Column column(*page.model);
  const QString notImage = test::text("desktop.aiimage.toast.notImage");
  QTemporaryDir folder;
  const QString pdf = writeFile(folder, QStringLiteral("paper.pdf"), "%PDF-1.4\n%%EOF\n");
  const QString notes = writeFile(folder, QStringLiteral("notes.txt"), "plain words\n");
  ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("pictures")));
  for (const QString& path : {folder.filePath(QStringLiteral("pictures")), pdf, notes}) {
    SCOPED_TRACE(path.toStdString());
    page.model->publish([](AIImageViewModel::Published& state) { state.toasts.clear(); });
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(path)});
    EXPECT_TRUE(column.drop(files));
    EXPECT_EQ(toastTexts(*page.model), std::vector<QString>{notImage});
    EXPECT_TRUE(page.model->published().composer.refs.empty());
  }

  page.model->publish([](AIImageViewModel::Published& state) { state.toasts.clear(); });
  const std::size_t before = page.server.requests().size();
  const QString remote = QString::fromStdString(page.server.baseUrl()) + QStringLiteral("/picture.png");
  QMimeData address;
  address.setUrls({QUrl(remote)});
  EXPECT_FALSE(column.enter(address)) << "not a drag the column takes";
  EXPECT_FALSE(page.model->published().dropTargeted);
  EXPECT_FALSE(column.drop(address, &column.widget));
  QTest::qWait(200);  // a request, had one been started, would have reached the server by now
  EXPECT_EQ(page.server.requests().size(), before);
  EXPECT_TRUE(page.model->published().composer.refs.empty());
  EXPECT_TRUE(toastTexts(*page.model).empty());
}

TEST(AIDropTarget, TheOverlayShowsWhileADragHoversAndTheComposerIsOpen) {
  Empty<test::Page> page;
  Column column(*page.model);
  column.widget.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&column.widget));
  QMimeData data;
  data.setData(QStringLiteral("image/png"), pngBytes(Qt::green));

  // No limits in the configuration: 4.
  ASSERT_TRUE(column.enter(data));
  EXPECT_TRUE(page.model->published().dropTargeted);
  EXPECT_TRUE(column.target->overlayShown());
  AIDropOverlay* overlay = column.target->overlay();
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_EQ(overlay->geometry(), column.widget.rect());
  EXPECT_EQ(overlay->sub(),
            l10n::localizedString(QStringLiteral("desktop.aiimage.composer.dropSub"), {QStringLiteral("4")}));
  EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));

  // Moving from the input to the column's own area is one hover: the leave between does not count.
  QDragLeaveEvent leave;
  QApplication::sendEvent(column.input, &leave);
  ASSERT_TRUE(column.enter(data, &column.widget));
  QCoreApplication::processEvents();
  EXPECT_TRUE(page.model->published().dropTargeted);
  QApplication::sendEvent(&column.widget, &leave);
  ASSERT_TRUE(test::waitUntil([&] { return !page.model->published().dropTargeted; }));
  EXPECT_FALSE(column.target->overlayShown());
  ASSERT_TRUE(test::waitUntil([&] { return !overlay->isVisible(); }));

  // The service's limit when it has one.
  AIConfig config = readyConfig();
  config.limits = AILimits{};
  config.limits->maxRefs = 6;
  page.configure(config);
  ASSERT_TRUE(column.enter(data));
  EXPECT_EQ(overlay->maxRefs(), 6);
  QApplication::sendEvent(column.input, &leave);
  ASSERT_TRUE(test::waitUntil([&] { return !page.model->published().dropTargeted; }));

  // Offline: the drag is targeted, yet no overlay shows and the drop is refused.
  test::finish(page.model->store().loadSessions(std::nullopt));
  ASSERT_TRUE(page.model->store().isOffline());
  ASSERT_TRUE(column.enter(data));
  EXPECT_TRUE(page.model->published().dropTargeted);
  EXPECT_FALSE(column.target->overlayShown());
  EXPECT_FALSE(column.drop(data));
  EXPECT_TRUE(page.model->published().composer.refs.empty());
}

}  // namespace
}  // namespace kelvane
