// The composer's rules over the page's view model: the lock, the slash menu with its keys and the
// draft observer, template choice, parameters, the cost breakdown and the send button, row by row.
#include "ai_composer_state.h"

#include <gtest/gtest.h>

#include "ai_page_fixture.h"
#include "file_environment.h"
#include "l10n.h"

namespace kelvane {
namespace {

// These tests touch the view model and no widgets, so a QCoreApplication is enough and they need
// no display.
const bool kEnvironment = KELVANE_FILE_ENVIRONMENT(new test::ApplicationEnvironment<QCoreApplication>);

using test::configWithPrices;
using test::Page;
using test::readyRef;
using test::templateOf;
using Style = AISendButtonModel::Style;
using Action = AISendButtonModel::Action;

// Expected texts are looked up by key through the same localisation as the code under test, so a
// change of wording or language does not break the comparisons. For texts without arguments.
QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// The name is read as UTF-8 because the tests use Chinese names; the slug is plain ASCII.
AITemplate named(qint64 id, const char* name, const char* slug) {
  AITemplate made = templateOf(id, QStringLiteral("image"));
  made.name = QString::fromUtf8(name);
  made.slug = QString::fromLatin1(slug);
  return made;
}

// A page with three image templates in its catalog and a conversation open.
struct Composer : Page {
  Composer() {
    model->publish([](AIImageViewModel::Published& state) {
      // The names and slugs overlap on purpose: "poster" is the slug of 1 and also part of the
      // name of 3, while "pro" fits only 3. The query tests below depend on this, so a change here
      // shifts their expected rows.
      state.catalog = AICatalog{QStringLiteral("v1"),
                                {named(1, "海报", "poster"), named(2, "头像", "avatar"), named(3, "Poster Pro", "pro")},
                                {}};
    });
  }
  // Replaces the whole text in one edit rather than adding to it, so "/p" followed by "/pro" are
  // two complete drafts.
  void type(const QString& value) {
    compose([&](AIComposerDraft& draft) { draft.text = value; });
  }
  // The ids in the order of the filtered rows, which is also what the selection index counts.
  std::vector<qint64> menuIds() const {
    std::vector<qint64> ids;
    for (const auto& item : slashTemplates(*model)) ids.push_back(item.id);
    return ids;
  }
  // True means that the menu used the key; false leaves it to the input. Requests for the image
  // picker are only counted, no dialog opens.
  bool key(AIInputKey pressed) {
    return handleSlashKey(*model, pressed, [this] { ++pickerOpened; });
  }
  int pickerOpened = 0;
};

TEST(AIComposerState, TheSlashMenuOpensOnEachSlashAndFollowsTheQuery) {
  Composer c;
  // The plain slash, the full-width slash and the ideographic comma; the last two are what Chinese
  // input methods can produce for a slash, so all three must open the menu.
  for (const QString& prefix : {QStringLiteral("/"), QStringLiteral("\uFF0F"), QStringLiteral("\u3001")}) {
    c.type(prefix);
    EXPECT_TRUE(slashMenuShown(*c.model)) << prefix.toStdString();
    EXPECT_EQ(c.menuIds(), (std::vector<qint64>{1, 2, 3}));
    // Template 1 is found by its slug and template 3 by its name "Poster Pro"; template 2,
    // "avatar", fits neither way.
    c.type(prefix + QStringLiteral("POSTER"));
    EXPECT_EQ(c.menuIds(), (std::vector<qint64>{1, 3})) << "name or slug, any case";
  }
  c.type(QStringLiteral("/po "));
  EXPECT_FALSE(slashMenuShown(*c.model)) << "a space ends the query";
  // The slash has to be the first character; one inside the text is ordinary text.
  c.type(QStringLiteral("a/po"));
  EXPECT_FALSE(slashMenuShown(*c.model));
  // With no catalog at all even a bare slash shows nothing. That differs from a catalog in which
  // nothing matches: the menu then stays open with an empty list, as the next test checks.
  c.model->publish([](AIImageViewModel::Published& state) { state.catalog.reset(); });
  c.type(QStringLiteral("/"));
  EXPECT_FALSE(slashMenuShown(*c.model)) << "no templates";
}

TEST(AIComposerState, KeysWrapRoundTheMenuAndEscapeHidesItUntilTheQueryGoes) {
  Composer c;
  EXPECT_FALSE(c.key(AIInputKey::down)) << "no menu: the input handles the key";
  c.type(QStringLiteral("/"));
  // With three rows the selection goes from 0 up to 2, then down to 0 again.
  EXPECT_TRUE(c.key(AIInputKey::up));
  EXPECT_EQ(slashSelection(*c.model), 2) << "up on the first row: the last";
  EXPECT_TRUE(c.key(AIInputKey::down));
  EXPECT_EQ(slashSelection(*c.model), 0) << "down on the last row: the first";
  // Leaves row 0 first, so that the reset to 0 after the next query can be told from a selection
  // that never moved.
  c.key(AIInputKey::down);
  c.type(QStringLiteral("/p"));  // another query: back to the first row
  EXPECT_EQ(c.model->published().slashIndex, 0);
  // "/p" matches templates 1 and 3, so this selects row 1. "/pro" matches only 3, and row 1 would
  // then lie past the end of the list.
  c.key(AIInputKey::down);
  c.type(QStringLiteral("/pro"));  // one row left: the stored row is clamped
  EXPECT_EQ(slashSelection(*c.model), 0);

  EXPECT_TRUE(c.key(AIInputKey::escape));
  EXPECT_FALSE(slashMenuShown(*c.model));
  EXPECT_EQ(c.model->published().composer.text, QStringLiteral("/pro")) << "Escape keeps the draft";
  c.type(QStringLiteral("/pros"));
  EXPECT_FALSE(slashMenuShown(*c.model)) << "typing on keeps it hidden";
  // Hiding by Escape lasts as long as the text goes on being a query. The text has to stop being
  // one, here by becoming empty, before a new slash opens the menu again.
  c.type(QString());
  c.type(QStringLiteral("/"));
  EXPECT_TRUE(slashMenuShown(*c.model)) << "a new slash shows it again";
  EXPECT_EQ(slashSelection(*c.model), 0);

  // No name or slug contains this word. Return must still be taken by the menu, or the unfinished
  // query would be handled as a message.
  c.type(QStringLiteral("/nothing"));
  EXPECT_TRUE(slashMenuShown(*c.model)) << "an empty list still shows";
  EXPECT_TRUE(c.key(AIInputKey::commit)) << "Return consumed, nothing sent";
  EXPECT_FALSE(c.model->published().composer.templateId);
}

TEST(AIComposerState, ChoosingFromTheMenuEmptiesTheTextAndNeverDeselects) {
  Composer c;
  c.type(QStringLiteral("/po"));
  // "/po" leaves templates 1 and 3, so one step down is row 1, the template with id 3. The index
  // counts filtered rows, not places in the catalog, where row 1 would be template 2.
  c.key(AIInputKey::down);
  // The token is a counter, read before the choice, so the check for focus + 1 shows exactly one
  // request to focus the input.
  const qint64 focus = c.model->published().focusToken;
  EXPECT_TRUE(c.key(AIInputKey::commit));
  EXPECT_EQ(c.model->published().composer.templateId, 3);
  EXPECT_TRUE(c.model->published().composer.text.isEmpty());
  EXPECT_EQ(c.model->published().focusToken, focus + 1);
  EXPECT_EQ(composerMode(*c.model), AIComposerMode::templateMode);
  // Finds the template that is already chosen, so Return here picks it a second time.
  c.type(QStringLiteral("/pro"));
  c.key(AIInputKey::commit);
  EXPECT_EQ(c.model->published().composer.templateId, 3) << "the menu never toggles";
  const AITemplate pro = named(3, "Poster Pro", "pro");
  // The third argument allows toggling: with true, choosing the current template again takes it
  // away.
  selectTemplate(*c.model, pro, true, [] {});
  EXPECT_FALSE(c.model->published().composer.templateId) << "the quick chip toggles";
  EXPECT_EQ(composerMode(*c.model), AIComposerMode::chat);
  // Without a template the mode is chat while there is chat quota and direct once it is used up.
  c.model->publish([](AIImageViewModel::Published& state) { state.chatQuotaExhausted = true; });
  EXPECT_EQ(composerMode(*c.model), AIComposerMode::direct);
}

TEST(AIComposerState, ATemplateSetsTheRatioKeepsOrResetsVectorOptionsAndMayAskForAnImage) {
  Composer c;
  AITemplate wide = named(1, "海报", "poster");
  wide.defaultRatio = QStringLiteral("landscape");
  AITemplate plain = named(2, "头像", "avatar");
  AITemplate odd = named(3, "Poster Pro", "pro");
  // Not a ratio the composer knows, to show that an unknown default from the catalog falls back to
  // auto instead of keeping the previous ratio.
  odd.defaultRatio = QStringLiteral("panorama");
  AITemplate vector = templateOf(4, QStringLiteral("vector"));
  // The last value, "flat", is the variable's default and is what the composer options start from.
  vector.variables = {
      AITemplateVariable{QStringLiteral("style"), QStringLiteral("enum"), {}, {}, {}, QStringLiteral("flat")}};
  AITemplate needsImage = named(5, "换背景", "bg");
  needsImage.requiresImage = true;
  c.model->publish([&](AIImageViewModel::Published& state) {
    state.catalog = AICatalog{QStringLiteral("v2"), {wide, plain, odd, vector, needsImage}, {}};
  });
  // Picks without toggling, so picking the same template twice means choosing it again, not
  // clearing it. Each request for the image picker adds one to the counter.
  auto pick = [&](const AITemplate& chosen) { selectTemplate(*c.model, chosen, false, [&] { ++c.pickerOpened; }); };

  // Set before any template is picked, so the checks further down can show that changing templates
  // touches neither the count nor the mark that the parameters were changed by hand.
  setCount(*c.model, 3);
  pick(wide);
  EXPECT_EQ(c.model->published().composer.ratio, AIRatio::landscape);
  // A ratio chosen by hand does not outlive the next template: it gives way to that template's
  // default or, as here, to auto.
  setRatio(*c.model, AIRatio::portrait);
  pick(plain);
  EXPECT_EQ(c.model->published().composer.ratio, AIRatio::autoRatio) << "no default: auto, even after a choice";
  EXPECT_EQ(c.model->published().composer.count, 3) << "the count stays";
  EXPECT_TRUE(c.model->published().composer.paramsTouched);
  pick(odd);
  EXPECT_EQ(c.model->published().composer.ratio, AIRatio::autoRatio) << "an unknown word: auto";

  pick(vector);
  EXPECT_EQ(c.model->vectorController().composerVars(), (std::map<QString, QString>{{"style", "flat"}}));
  // Moves the option away from its default, since keeping "flat" and resetting to "flat" would
  // look the same.
  c.model->vectorController().setComposerVars({{QStringLiteral("style"), QStringLiteral("line")}});
  pick(vector);
  EXPECT_EQ(c.model->vectorController().composerVars().at(QStringLiteral("style")), QStringLiteral("line"))
      << "re-chosen: the user's options stay";
  // Another template in between ends the vector choice, so the second pick counts as new and
  // brings the default back.
  pick(plain);
  pick(vector);
  EXPECT_EQ(c.model->vectorController().composerVars().at(QStringLiteral("style")), QStringLiteral("flat"))
      << "chosen afresh: the defaults";
  clearTemplate(*c.model);
  EXPECT_TRUE(c.model->vectorController().composerVars().empty());

  const qint64 focus = c.model->published().focusToken;
  // Without a reference the choice asks for the picker and leaves the focus token alone; with one
  // ready, the same choice focuses the input and asks for nothing.
  pick(needsImage);
  EXPECT_EQ(c.pickerOpened, 1) << "no reference: the picker instead of the focus";
  EXPECT_EQ(c.model->published().focusToken, focus);
  c.compose([](AIComposerDraft& draft) { draft.refs.push_back(readyRef()); });
  pick(needsImage);
  EXPECT_EQ(c.pickerOpened, 1);
  EXPECT_EQ(c.model->published().focusToken, focus + 1);
}

TEST(AIComposerState, CountsAreClampedToTheServiceLimitAndToOne) {
  struct Case {
    std::optional<qint64> maxCount;  // none: no configuration
    qint64 asked;
    qint64 count;
  };
  // Without a configuration the upper limit is 4, so 9 becomes 4, while 0 and -3 are raised to 1.
  // A limit of 6 turns 9 into 6. A limit of 0 still gives 1, because the lower bound wins.
  for (const Case& c : std::vector<Case>{{std::nullopt, 0, 1},
                                         {std::nullopt, 9, 4},
                                         {std::nullopt, -3, 1},
                                         {std::nullopt, 2, 2},
                                         {6, 9, 6},
                                         {0, 3, 1}}) {
    Composer page;
    if (c.maxCount) {
      AIConfig config = configWithPrices({}, std::nullopt);
      config.limits = AILimits{*c.maxCount, 4, 1000, 20971520, 2048};
      page.configure(config);
    }
    setCount(*page.model, c.asked);
    EXPECT_EQ(page.model->published().composer.count, c.count) << c.asked;
    // The mark is set whenever a count is asked for, even where the value was clamped, as for 0.
    EXPECT_TRUE(page.model->published().composer.paramsTouched);
  }
}

TEST(AIComposerState, TheLockComesFromTheGateThenConsentThenTheNetwork) {
  struct Case {
    const char* name;
    // Empty means a configuration without a gate record; the sign-in state then decides between no
    // lock and the login lock.
    std::optional<QString> gateState;
    std::optional<QString> consentKind;
    // Consent given on this side lifts the lock even while the record still says consent_required.
    bool consentAccepted;
    std::optional<AIComposerLock> lock;
    // Has a default so that only the signed-out rows need to name it.
    bool signedIn = true;
  };
  const std::vector<Case> cases{
      {"no gate record", std::nullopt, std::nullopt, false, std::nullopt},
      {"no gate record, signed out", std::nullopt, std::nullopt, false, AIComposerLock::login, false},
      {"ready", "ready", std::nullopt, false, std::nullopt},
      {"ready, signed out: the record decides", "ready", std::nullopt, false, std::nullopt, false},
      {"login", "login_required", std::nullopt, false, AIComposerLock::login},
      {"phone", "phone_required", std::nullopt, false, AIComposerLock::gate},
      {"suspended", "suspended", std::nullopt, false, AIComposerLock::gate},
      {"notice due", "consent_required", "notice", false, AIComposerLock::consent},
      {"notice given", "consent_required", "notice", true, std::nullopt},
  };
  for (const Case& c : cases) {
    Composer page;
    if (!c.signedIn) page.account.set(std::nullopt);
    AIConfig config = configWithPrices({}, std::nullopt);
    // The record is set only for rows that have a state. Where there is one it outranks the
    // account: "ready" leaves the composer open even when signed out.
    if (c.gateState) config.gate = AIGate{*c.gateState, c.consentKind, std::nullopt, std::nullopt};
    page.configure(config);
    page.model->publish([&](AIImageViewModel::Published& state) { state.consentAccepted = c.consentAccepted; });
    EXPECT_EQ(composerLock(*page.model), c.lock) << c.name;
    // A locked composer chooses nothing and shows no menu.
    page.type(QStringLiteral("/"));
    // An empty lock means open, so the menu shows and the template is taken exactly in the rows
    // without a lock.
    EXPECT_EQ(slashMenuShown(*page.model), !c.lock) << c.name;
    selectTemplate(*page.model, named(1, "海报", "poster"), false, [] {});
    EXPECT_EQ(page.model->published().composer.templateId.has_value(), !c.lock) << c.name;
  }
}

TEST(AIComposerState, TheCostBreakdownNamesTheExtraReferencesAndTheChatSuffix) {
  Composer c;
  // 10 points for a picture at standard quality and 3 for each reference after the first.
  c.configure(configWithPrices({{"standard", 10}}, 3));
  c.compose([](AIComposerDraft& draft) {
    // Two pictures at 10 and one extra reference at 3 make 23. The extra is charged once, not for
    // each picture, which would give 26.
    draft.count = 2;
    draft.refs = {readyRef(), readyRef()};
  });
  const QString chat = text("desktop.aiimage.cost.chatSuffix");
  EXPECT_EQ(
      costBreakdown(*c.model),
      l10n::localizedString(QStringLiteral("desktop.aiimage.cost.breakdownExtra"), {"10", "2", "3", "23"}) + chat);
  c.compose([](AIComposerDraft& draft) {
    // One reference is left, so the total is 2 * 10 = 20 in the shorter text. The template set
    // below also takes the draft out of chat mode, which drops the suffix.
    draft.refs.pop_back();
    draft.templateId = 1;
  });
  EXPECT_EQ(costBreakdown(*c.model),
            l10n::localizedString(QStringLiteral("desktop.aiimage.cost.breakdown"), {"10", "2", "20"}))
      << "one reference costs nothing extra; no suffix outside chat";
}

TEST(AIComposerState, TheSendButtonFollowsTheVerdictRowByRow) {
  struct Case {
    const char* name;
    std::function<void(Composer&)> setUp;
    Style style;
    Action action;
    // Empty means that the button shows no icon.
    std::optional<QString> icon;
    QString title;
    bool noteWarn;
  };
  // Returns a set-up step instead of doing it, because the page of a row does not exist yet when
  // the table is built. The captured pointer is to a string literal, which lives as long as the
  // program.
  auto typed = [](const char* value) { return [value](Composer& c) { c.type(QString::fromUtf8(value)); }; };
  auto balance = [](qint64 available) {
    return [available](Composer& c) {
      c.type(QStringLiteral("a cat"));
      c.fillWallet(AIBalance{available, 0, {}, std::nullopt}, std::nullopt);
    };
  };
  const std::vector<Case> cases{
      {"running beats the lock",
       [](Composer& c) {
         AIConfig config = configWithPrices({{"standard", 10}}, 3);
         config.gate = AIGate{QStringLiteral("login_required"), std::nullopt, std::nullopt, std::nullopt};
         c.configure(config);
         AITurnUIState drawing;
         // A turn that is being drawn counts as running. The login gate is set as well, so the row
         // shows that stop wins over the lock.
         drawing.phase = AITurnPhase::drawing;
         c.model->store().promotePlaceholder(QStringLiteral("t1"), drawing);
       },
       Style::stop, Action::stop, QStringLiteral("stop.fill"), text("desktop.aiimage.composer.stop"), false},
      {"locked: login",
       [](Composer& c) {
         AIConfig config = configWithPrices({{"standard", 10}}, 3);
         config.gate = AIGate{QStringLiteral("login_required"), std::nullopt, std::nullopt, std::nullopt};
         c.configure(config);
         // There is text to send, so the lock alone must be what disables the button.
         c.type(QStringLiteral("a cat"));
       },
       Style::disabled, Action::idle, QStringLiteral("lock.fill"), text("desktop.aiimage.composer.lockedLogin"), false},
      {"too long", typed("x"), Style::disabled, Action::idle, std::nullopt, text("desktop.aiimage.composer.tooLong"),
       true},
      {"image needed",
       [](Composer& c) {
         AITemplate needs = named(1, "海报", "poster");
         needs.requiresImage = true;
         // The draft holds only the template's id, so the requirement has to be changed in the
         // catalog, where the template is looked up.
         c.model->publish([&](AIImageViewModel::Published& state) { state.catalog->templates[0] = needs; });
         c.compose([](AIComposerDraft& draft) { draft.templateId = 1; });
       },
       Style::ghost, Action::pickImage, QStringLiteral("photo.on.rectangle"),
       text("desktop.aiimage.composer.needImage"), false},
      // No balance: 0 points below the estimate of 10, so the chat note warns.
      {"spaces and line breaks only", typed(" \n\t "), Style::disabled, Action::idle, QStringLiteral("arrow.up"),
       text("desktop.aiimage.composer.send"), true},
      {"a reference still uploading",
       [](Composer& c) {
         // The text by itself could be sent, which leaves the unfinished upload as the reason for
         // the disabled button.
         c.type(QStringLiteral("a cat"));
         AIComposerRef uploading = readyRef();
         uploading.status = AIComposerRef::Status::uploading;
         c.compose([&](AIComposerDraft& draft) { draft.refs = {uploading}; });
       },
       Style::disabled, Action::idle, QStringLiteral("arrow.up"), text("desktop.aiimage.composer.send"), true},
      {"template without enough points",
       [](Composer& c) {
         c.compose([](AIComposerDraft& draft) { draft.templateId = 2; });
         // 5 points are below the price of 10. With a template that blocks sending; the chat row
         // with the same 5 points still sends and only colours its note.
         c.fillWallet(AIBalance{5, 0, {}, std::nullopt}, std::nullopt);
       },
       Style::warn, Action::idle, QStringLiteral("sparkle"), text("desktop.aiimage.composer.noFunds"), true},
      {"chat with low points still sends", balance(5), Style::primary, Action::send, QStringLiteral("arrow.up"),
       text("desktop.aiimage.composer.send"), true},
      {"chat with enough points", balance(50), Style::primary, Action::send, QStringLiteral("arrow.up"),
       text("desktop.aiimage.composer.send"), false},
      {"template with an empty text sends",
       [](Composer& c) {
         c.compose([](AIComposerDraft& draft) { draft.templateId = 2; });
         c.fillWallet(AIBalance{50, 0, {}, std::nullopt}, std::nullopt);
       },
       Style::primary, Action::send, QStringLiteral("sparkles"), text("desktop.aiimage.composer.generate"), false},
  };
  for (const Case& c : cases) {
    Composer page;
    if (!page.gate.config()) {
      AIConfig config = configWithPrices({{"standard", 10}}, 3);
      config.limits = AILimits{4, 4, 0, 20971520, 2048};  // "too long" needs a limit below one character
      // The row is recognised by its name, so renaming it gives it the limit of 1000 and its
      // single "x" would no longer be too long. The conversion to std::string compares the
      // characters, not the pointers.
      if (std::string(c.name) != "too long") config.limits->maxTextLen = 1000;
      page.configure(config);
    }
    // Runs after the common configuration, so the rows with a login gate replace it with their
    // own.
    c.setUp(page);
    const AISendButtonModel button = composerSendButton(*page.model);
    EXPECT_EQ(button.style, c.style) << c.name;
    EXPECT_EQ(button.action, c.action) << c.name;
    EXPECT_EQ(button.icon, c.icon) << c.name;
    EXPECT_EQ(button.title, c.title) << c.name;
    EXPECT_EQ(button.noteWarn, c.noteWarn) << c.name;
    const bool ready = button.action == Action::send;
    // Submitting must agree with the button: only a send action submits. The rows that stop or
    // pick an image give nothing here, although their buttons do something.
    EXPECT_EQ(submitComposer(*page.model), ready ? AIComposerSubmit::send : AIComposerSubmit::nothing) << c.name;
    // The cost is expected as the tooltip only where points matter: when sending is possible or
    // when funds are missing.
    if (button.style == Style::warn || ready) {
      EXPECT_EQ(button.tooltip, costBreakdown(*page.model)) << c.name;
    }
  }
}

TEST(AIComposerState, ReturnWithATemplateThatNeedsAnImageToastsItsName) {
  Composer c;
  AITemplate needs = named(1, "海报", "poster");
  needs.requiresImage = true;
  c.model->publish([&](AIImageViewModel::Published& state) { state.catalog->templates[0] = needs; });
  c.compose([](AIComposerDraft& draft) { draft.templateId = 1; });
  // The button offers to pick an image for this draft, but submitting only explains the problem:
  // nothing is sent and a toast names the template.
  EXPECT_EQ(submitComposer(*c.model), AIComposerSubmit::nothing);
  // Fatal on purpose, because the lines below read the first toast, which must exist.
  ASSERT_EQ(c.model->published().toasts.size(), 1u);
  EXPECT_EQ(c.model->published().toasts[0].text,
            l10n::localizedString(QStringLiteral("desktop.aiimage.toast.needImage"), {QStringLiteral("海报")}));
  EXPECT_EQ(c.model->published().toasts[0].kind, AIToast::Kind::info);
}

}  // namespace
}  // namespace kelvane
