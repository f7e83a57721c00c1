// The composer's rules: the send verdict and the send button it gives, the notes and the
// placeholder, the consent prompt, the slash query and the template filter, the defaults of a
// template's choices, and the conversation search (its ranges cross-checked by python's unicodedata)
// with the day sections.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include "l10n.h"
#include "locations.h"
#include "rules.h"

namespace kelvane {
namespace {

using l10n::localizedString;
using Mode = AIComposerMode;
using V = AISendVerdict;

// A baseline that passes the rules by itself: a limit of 10 characters, an estimate of 5 and 100
// available, with everything else left at its default. A case then changes only the conditions it
// is about, so its verdict can be traced to them.
AISendInputs inputs(Mode mode, const QString& text) {
  AISendInputs in;
  in.mode = mode;
  in.text = text;
  in.maxTextLen = 10;
  in.estimate = 5;
  in.available = 100;
  return in;
}

// The cases that meet two conditions at once pin the order of the rules: a running turn hides a
// lock, an over-long text hides a missing image, and a blank text hides a pending upload. Swapping
// two of those checks in verdict() gives one of these cases another verdict, even though the
// single-condition cases still pass.
TEST(AIComposerRules, VerdictTakesTheFirstRuleThatApplies) {
  // Exactly as long as the limit set by inputs(), so one character more tips a case over it.
  const QString ten = QStringLiteral("0123456789");
  // Five characters, each a cluster of a base letter and two combining marks (15 UTF-16 units), and
  // a family emoji of seven scalars: one character.
  const QString clusters = QStringLiteral("e\u0301\u0302").repeated(5);
  const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
  struct Case {
    const char* name;
    // May be empty, written {} in the table, when a case needs no change to the baseline. Calling
    // an empty std::function throws, so the loop tests it first.
    std::function<void(AISendInputs&)> change;
    Mode mode;
    QString text;
    AISendVerdict expected;
  };
  // Lengths are counted in characters and without trimming. Nine digits and two spaces make 11
  // against 10, while twice the clusters is 30 UTF-16 units but 10 characters, and nine digits
  // with the family are 17 units but also 10. Only chat and direct refuse a blank text, and U+3000
  // counts as blank. With 3 available against an estimate of 5, direct and template are stopped,
  // while chat stays ready with its flag set to true; a balance equal to the estimate is enough in
  // chat and direct.
  const std::vector<Case> cases{
      {"running beats the lock",
       [](auto& in) { in.turnRunning = true, in.lock = AIComposerLock::consent; },
       Mode::chat,
       "hi",
       {V::Running{}}},
      {"locked",
       [](auto& in) { in.lock = AIComposerLock::offline; },
       Mode::chat,
       "hi",
       {V::Locked{AIComposerLock::offline}}},
      {"exactly the limit passes", {}, Mode::chat, ten, {V::Ready{false}}},
      {"one more is too long", {}, Mode::chat, ten + "x", {V::TooLong{11, 10}}},
      {"trailing spaces count", {}, Mode::chat, "012345678  ", {V::TooLong{11, 10}}},
      {"characters, not code units", {}, Mode::chat, clusters + clusters, {V::Ready{false}}},
      {"an emoji family is one character", {}, Mode::chat, ten.left(9) + family, {V::Ready{false}}},
      {"template with too long a text",
       [](auto& in) { in.templateRequiresImage = true; },
       Mode::templateMode,
       ten + ten,
       {V::TooLong{20, 10}}},
      {"template needs its image",
       [](auto& in) { in.templateRequiresImage = true; },
       Mode::templateMode,
       "",
       {V::NeedImage{}}},
      {"template sends an empty text", {}, Mode::templateMode, "", {V::Ready{false}}},
      {"template with its image",
       [](auto& in) { in.templateRequiresImage = true, in.refCount = 1; },
       Mode::templateMode,
       "",
       {V::Ready{false}}},
      {"chat of spaces and breaks", {}, Mode::chat, " \n\t\u3000", {V::EmptyText{}}},
      {"emptiness before uploading", [](auto& in) { in.refsPending = true; }, Mode::chat, "  ", {V::EmptyText{}}},
      {"direct of spaces", {}, Mode::direct, "  ", {V::EmptyText{}}},
      {"uploading", [](auto& in) { in.refsPending = true; }, Mode::direct, "a cat", {V::Uploading{}}},
      {"chat with a low balance", [](auto& in) { in.available = 3; }, Mode::chat, "a cat", {V::Ready{true}}},
      {"direct with a low balance", [](auto& in) { in.available = 3; }, Mode::direct, "a cat", {V::Insufficient{5, 3}}},
      {"template with a low balance",
       [](auto& in) { in.available = 3; },
       Mode::templateMode,
       "",
       {V::Insufficient{5, 3}}},
      {"chat with the estimate exactly", [](auto& in) { in.available = 5; }, Mode::chat, "a cat", {V::Ready{false}}},
      {"direct with the estimate exactly",
       [](auto& in) { in.available = 5; },
       Mode::direct,
       "a cat",
       {V::Ready{false}}},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, since the cases share one assertion line.
    SCOPED_TRACE(c.name);
    AISendInputs in = inputs(c.mode, c.text);
    if (c.change) c.change(in);
    EXPECT_EQ(in.verdict(), c.expected);
  }
}

// Whole models are compared for most verdicts, so a stray note, estimate or tip on a button that
// should have none fails as surely as a wrong title. In the braces the order is style, action,
// icon, title, estimate, note, whether the note warns, and the tip.
TEST(AIComposerRules, SendButtonFollowsTheVerdictRowByRow) {
  using S = AISendButtonModel::Style;
  using A = AISendButtonModel::Action;
  // Passed in on every call but expected back only for Insufficient and Ready; the other verdicts
  // compared in full drop it.
  const QString tip = QStringLiteral("10 × 2 = 20");
  // Expected texts go through the same lookup as the model's own, so the test pins which key is
  // used and not the wording behind it.
  const auto k = [](const char* key) { return localizedString(QString::fromLatin1(key)); };
  // The estimate is fixed at 5 and the balance defaults to 3, so a row is short of points unless
  // it passes 100.
  const auto model = [&](const AISendVerdict& v, Mode mode, qint64 available = 3) {
    return sendButtonModel(v, mode, 5, available, tip);
  };

  // Both locks must give the very same button, title included.
  for (const auto lock : {AIComposerLock::login, AIComposerLock::gate}) {
    const AISendButtonModel m = model({V::Locked{lock}}, Mode::chat);
    EXPECT_EQ(m, (AISendButtonModel{
                     S::disabled, A::idle, "lock.fill", k("desktop.aiimage.composer.lockedLogin"), {}, {}, false, {}}));
  }
  // For these two locks only the title is checked.
  EXPECT_EQ(model({V::Locked{AIComposerLock::consent}}, Mode::chat).title, k("desktop.aiimage.composer.lockedConsent"));
  EXPECT_EQ(model({V::Locked{AIComposerLock::offline}}, Mode::chat).title, k("desktop.aiimage.composer.lockedOffline"));
  // The stop button carries neither an estimate nor a note, although the balance here is below the
  // estimate.
  EXPECT_EQ(model({V::Running{}}, Mode::templateMode),
            (AISendButtonModel{S::stop, A::stop, "stop.fill", k("desktop.aiimage.composer.stop"), {}, {}, false, {}}));
  // Unlike the other verdicts that hold back a send, this one leaves the button an action: it
  // opens the way to the missing image instead of staying idle.
  EXPECT_EQ(
      model({V::NeedImage{}}, Mode::templateMode),
      (AISendButtonModel{
          S::ghost, A::pickImage, "photo.on.rectangle", k("desktop.aiimage.composer.needImage"), {}, {}, false, {}}));
  // Counts in the length note are grouped.
  EXPECT_EQ(model({V::TooLong{12345, 1000}}, Mode::chat),
            (AISendButtonModel{S::disabled, A::idle, std::nullopt, k("desktop.aiimage.composer.tooLong"), std::nullopt,
                               localizedString("desktop.aiimage.composer.lengthNote", {"12,345", "1,000"}), true,
                               std::nullopt}));
  // An empty chat text with too few points: the mode's disabled button with the low-balance note.
  EXPECT_EQ(model({V::EmptyText{}}, Mode::chat),
            (AISendButtonModel{S::disabled, A::idle, "arrow.up", k("desktop.aiimage.composer.send"),
                               localizedString("desktop.aiimage.composer.estChat", {"5"}),
                               localizedString("desktop.aiimage.composer.lowBalanceChat", {"3"}), true, std::nullopt}));
  // While references upload, the button keeps the icon, title and estimate of its mode and only
  // loses its action. With 100 available there is no balance note.
  EXPECT_EQ(model({V::Uploading{}}, Mode::direct, 100),
            (AISendButtonModel{S::disabled, A::idle, "bolt.fill", k("desktop.aiimage.composer.direct"),
                               localizedString("desktop.aiimage.composer.estFixed", {"5"}), std::nullopt, false,
                               std::nullopt}));
  // The estimate leaves its own place and appears in the note beside the balance, 5 against 3, so
  // it is not shown twice.
  EXPECT_EQ(model({V::Insufficient{5, 3}}, Mode::direct),
            (AISendButtonModel{S::warn, A::idle, "sparkle", k("desktop.aiimage.composer.noFunds"), std::nullopt,
                               localizedString("desktop.aiimage.composer.noFundsNote", {"5", "3"}), true, tip}));
  // Too few points do not stop a chat: the action is still send. Compared with the next row, only
  // the note and its warning flag differ.
  EXPECT_EQ(model({V::Ready{true}}, Mode::chat),
            (AISendButtonModel{S::primary, A::send, "arrow.up", k("desktop.aiimage.composer.send"),
                               localizedString("desktop.aiimage.composer.estChat", {"5"}),
                               localizedString("desktop.aiimage.composer.lowBalanceChat", {"3"}), true, tip}));
  EXPECT_EQ(model({V::Ready{false}}, Mode::chat, 100),
            (AISendButtonModel{S::primary, A::send, "arrow.up", k("desktop.aiimage.composer.send"),
                               localizedString("desktop.aiimage.composer.estChat", {"5"}),
                               k("desktop.aiimage.composer.chatFree"), false, tip}));
  // Outside chat a sufficient balance gives no note at all, and the estimate uses the fixed
  // wording instead of the chat one.
  EXPECT_EQ(model({V::Ready{false}}, Mode::templateMode, 100),
            (AISendButtonModel{S::primary, A::send, "sparkles", k("desktop.aiimage.composer.generate"),
                               localizedString("desktop.aiimage.composer.estFixed", {"5"}), std::nullopt, false, tip}));
}

TEST(AIComposerRules, NotesAndPlaceholder) {
  // Template and direct get an empty note even when the low-balance flag is set; the note belongs
  // to chat alone.
  EXPECT_EQ(aiChatModeNote(true, Mode::templateMode, 3), AIChatModeNote{});
  EXPECT_EQ(aiChatModeNote(true, Mode::direct, 3), AIChatModeNote{});
  // The balance is written here without grouping, 1200 and not 1,200, unlike the counts in the
  // length note.
  EXPECT_EQ(aiChatModeNote(true, Mode::chat, 1200),
            (AIChatModeNote{localizedString("desktop.aiimage.composer.lowBalanceChat", {"1200"}), true}));
  EXPECT_EQ(aiChatModeNote(false, Mode::chat, 3),
            (AIChatModeNote{localizedString("desktop.aiimage.composer.chatFree"), false}));
  // The table texts carry their number.
  EXPECT_TRUE(aiEstimateNote(Mode::chat, 37).contains("37"));
  // The same number must still read differently, because chat and direct have separate estimate
  // texts.
  EXPECT_NE(aiEstimateNote(Mode::chat, 37), aiEstimateNote(Mode::direct, 37));

  const auto k = [](const char* key) { return localizedString(QString::fromLatin1(key)); };
  AITemplate t;
  // A lock is looked at before the template: one is given here, yet the login text wins.
  EXPECT_EQ(composerPlaceholder(AIComposerLock::gate, t, Mode::templateMode, false),
            k("desktop.aiimage.composer.placeholderLogin"));
  EXPECT_EQ(composerPlaceholder(AIComposerLock::consent, std::nullopt, Mode::chat, false),
            k("desktop.aiimage.composer.placeholderConsent"));
  EXPECT_EQ(composerPlaceholder(AIComposerLock::offline, std::nullopt, Mode::chat, false),
            k("desktop.aiimage.composer.placeholderOffline"));
  // The last argument is true here and in the next check. Direct ignores it, while chat turns from
  // its ordinary text to the one for editing.
  EXPECT_EQ(composerPlaceholder(std::nullopt, std::nullopt, Mode::direct, true),
            k("desktop.aiimage.composer.placeholderDirect"));
  EXPECT_EQ(composerPlaceholder(std::nullopt, std::nullopt, Mode::chat, true),
            k("desktop.aiimage.composer.placeholderEdit"));
  EXPECT_EQ(composerPlaceholder(std::nullopt, std::nullopt, Mode::chat, false),
            k("desktop.aiimage.composer.placeholderChat"));
  EXPECT_EQ(composerPlaceholder(std::nullopt, t, Mode::templateMode, false),
            k("desktop.aiimage.composer.placeholderTemplate"));
  // A placeholder made only of white space, the ideographic space included, counts as missing, so
  // the general template text takes its place.
  t.placeholder = " \n\u3000";
  EXPECT_EQ(composerPlaceholder(std::nullopt, t, Mode::templateMode, false),
            k("desktop.aiimage.composer.placeholderTemplate"));
  // The catalog's own text is trimmed and never taken for a key.
  t.placeholder = "  desktop.aiimage.composer.send\n";
  EXPECT_EQ(composerPlaceholder(std::nullopt, t, Mode::templateMode, false), "desktop.aiimage.composer.send");

  // The icons must match those sendButtonModel gives the same modes in the test above, where the
  // button is built from a verdict.
  const AISendTitle chat = sendTitle(Mode::chat);
  EXPECT_EQ(chat.icon, "arrow.up");
  EXPECT_EQ(sendTitle(Mode::templateMode).icon, "sparkles");
  EXPECT_EQ(sendTitle(Mode::direct).icon, "bolt.fill");
}

// Each row gives the gate, what the gate is about, the cross-border record, and three flags: the
// notice was accepted, the cross-border consent was accepted here, and the consent was demanded.
TEST(AIComposerRules, ConsentPromptTable) {
  using P = AIConsentPrompt;
  // The second value says whether consent was granted and the third whether it is required, so
  // open is the record that still waits for an answer.
  const AICrossBorderConsent open{1, false, true}, granted{1, true, true}, notRequired{1, false, false};
  struct Case {
    const char* name;
    AIConsentInputs in;
    AIConsentPrompt expected;
  };
  // Other gates silence the prompt even when consent is demanded, and the gate's text is matched
  // with its case. A cross-border gate asks even over a granted record, and also without a record,
  // but not when the record says it is not required. Otherwise the notice comes first, and its
  // flag is true when it must also cover an open record. Once the notice is accepted, an open
  // record or a demand leads to the cross-border prompt. In every row where consent was accepted
  // here, no separate cross-border prompt follows.
  const std::vector<Case> cases{
      {"suspended", {"suspended", {}, open, false, false, true}, {P::NotNeeded{}}},
      {"login gate", {"login_required", "cross_border", open, false, false, true}, {P::NotNeeded{}}},
      {"cross-border gate, granted and required",
       {"consent_required", "cross_border", granted, true, false, false},
       {P::CrossBorder{}}},
      {"cross-border gate, not required",
       {"consent_required", "cross_border", notRequired, false, false, true},
       {P::NotNeeded{}}},
      {"cross-border gate, accepted here",
       {"consent_required", "cross_border", open, false, true, false},
       {P::NotNeeded{}}},
      {"cross-border gate without a record",
       {"consent_required", "cross_border", {}, false, false, false},
       {P::CrossBorder{}}},
      {"notice, record open", {"consent_required", {}, open, false, false, false}, {P::Notice{true}}},
      {"notice, record open, accepted here", {"consent_required", {}, open, false, true, false}, {P::Notice{false}}},
      {"notice, record settled", {"consent_required", "notice", granted, false, false, true}, {P::Notice{false}}},
      {"notice accepted, record open", {"consent_required", {}, open, true, false, false}, {P::CrossBorder{}}},
      {"notice accepted, settled, demanded", {"consent_required", {}, granted, true, false, true}, {P::CrossBorder{}}},
      {"notice accepted, settled", {"consent_required", {}, {}, true, false, false}, {P::NotNeeded{}}},
      {"notice and cross-border accepted", {"consent_required", {}, open, true, true, true}, {P::NotNeeded{}}},
      {"no gate, demanded", {{}, {}, {}, false, false, true}, {P::CrossBorder{}}},
      {"no gate, demanded and accepted", {{}, {}, {}, false, true, true}, {P::NotNeeded{}}},
      {"case matters", {"Consent_Required", {}, open, false, false, false}, {P::NotNeeded{}}},
      {"open", {"open", {}, open, false, false, false}, {P::NotNeeded{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.in.prompt(), c.expected);
  }
}

// Covers both halves of the slash menu: slashQuery decides whether the text is a query at all, and
// filterTemplates narrows the catalog by it.
TEST(AIComposerRules, SlashQueryAndTemplateFilter) {
  // No value means the text is no slash query, while an empty string is a valid query with nothing
  // typed yet; the two must not be merged. The slash may also be the full-width one or the mark
  // U+3001, but it has to be the very first character. White space anywhere ends the query, even a
  // final line break, and the text after the slash comes back as typed, with a decomposed é left
  // decomposed.
  const struct {
    QString text;
    std::optional<QString> query;
  } cases[] = {
      {"", std::nullopt},
      {"/", QString()},
      {"/poster", "poster"},
      {"\uFF0Fposter", "poster"},
      {"\u3001海报", "海报"},
      {"/poster\n", std::nullopt},
      {"/two words", std::nullopt},
      {"/wide\u3000space", std::nullopt},
      {" /poster", std::nullopt},
      {"poster", std::nullopt},
      {"\\poster", std::nullopt},
      // A slash carrying a combining mark is another character.
      {"/\u0301poster", std::nullopt},
      {"/e\u0301", "e\u0301"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(slashQuery(c.text), c.query);
  }

  const auto make = [](qint64 id, QString name, QString slug) {
    AITemplate t;
    t.id = id;
    t.name = name;
    t.slug = slug;
    return t;
  };
  // Template 2 has neither name nor slug, so only the empty query returns it. Template 5 matches
  // "POST" through its slug alone, and template 1 matches in both name and slug but is listed
  // once.
  const std::vector<AITemplate> all{make(1, "Poster", "poster-pro"), make(2, "", ""), make(3, "证件照", "id-photo"),
                                    make(4, "Café menu", "menu"), make(5, "Logo", "brand-POSTER")};
  const auto ids = [](const std::vector<AITemplate>& list) {
    std::vector<qint64> out;
    for (const auto& t : list) out.push_back(t.id);
    return out;
  };
  // An empty query returns the list unchanged, in the catalog's order.
  EXPECT_EQ(filterTemplates(all, ""), all);
  EXPECT_EQ(ids(filterTemplates(all, "POST")), (std::vector<qint64>{1, 5}));
  EXPECT_EQ(ids(filterTemplates(all, "证件")), (std::vector<qint64>{3}));
  // The match may start inside the slug: "photo" is found in "id-photo".
  EXPECT_EQ(ids(filterTemplates(all, "photo")), (std::vector<qint64>{3}));
  // Compared after composition: a decomposed é finds the composed one.
  EXPECT_EQ(ids(filterTemplates(all, "cafe\u0301")), (std::vector<qint64>{4}));
  EXPECT_TRUE(filterTemplates(all, "nothing").empty());
}

// Only enum variables with at least one option get an entry, and what is stored is the option's
// value, "line", not its label, "Line".
TEST(AIComposerRules, DefaultVariableValuesTakeTheFirstOption) {
  AITemplate t;
  const auto var = [](QString key, QString type, std::optional<std::vector<AIVariableOption>> options,
                      std::optional<QString> def = {}) {
    AITemplateVariable v;
    v.key = key;
    v.type = type;
    v.options = options;
    v.defaultValue = def;
    return v;
  };
  // An enum with an empty or absent option list gives nothing, even though it declares a default,
  // and a text variable is skipped despite its option. The key "style" appears twice, and the
  // later variable replaces the value of the earlier one.
  t.variables = {var("style", "enum", std::vector<AIVariableOption>{{"flat", "Flat"}, {"3d", "3D"}}, "3d"),
                 var("mood", "enum", std::vector<AIVariableOption>{}, "calm"),
                 var("note", "text", std::vector<AIVariableOption>{{"x", "X"}}),
                 var("bg", "enum", std::nullopt, "white"),
                 var("style", "enum", std::vector<AIVariableOption>{{"line", "Line"}})};
  const QMap<QString, QString> expected{{"style", "line"}};
  EXPECT_EQ(defaultVariableValues(t), expected);
  EXPECT_TRUE(defaultVariableValues(AITemplate{}).isEmpty());
}

// Every UTF-16 unit written as \uXXXX, so that lone surrogates reach python as they are.
QByteArray jsonString(const QString& s) {
  QByteArray out = "\"";
  for (const QChar c : s) out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toLatin1();
  return out + "\"";
}

// Writes the pairs to a JSON file, lets a python script work out the range for each, and compares
// its answers with findInTitle. The script answers in the order of the pairs, with a location and
// a length, or null where nothing matches.
TEST(AIComposerRules, SearchRangesAgreeWithUnicodedata) {
  // The pairs differ in accents, case, composition, full-width forms and ß against SS. The emoji
  // takes two UTF-16 units, so it shifts every offset after it, and the lone surrogates must
  // neither match nor upset the count. Only the last pair is meant to have no match, which the
  // final check relies on.
  const struct {
    QString title;
    QString query;
  } fixture[] = {
      {"Café au lait", "cafe"},
      {"naïve résumé", "RESUME"},
      {"Cafe\u0301 noir", "café"},
      {"Hello Kitty", "\uFF2B\uFF49\uFF54\uFF54\uFF59"},
      {"\uFF21\uFF22\uFF23海报", "abc"},
      {"\U0001F431 猫咪日记", "猫咪"},
      {"  Sunset over the sea ", "sunset"},
      {"Straße", "STRASSE"},
      {"a" + QString(QChar(0xD800)) + "b", "b"},
      {QString(QChar(0xDC00)) + "x\u0301\u0301y", "y"},
      {"Poster", "logo"},
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile file(dir.filePath("fixture.json"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("[");
  for (std::size_t i = 0; i < std::size(fixture); ++i)
    file.write((i ? ",[" : "[") + jsonString(fixture[i].title) + "," + jsonString(fixture[i].query) + "]");
  file.write("]");
  // Closing flushes the file; python would otherwise read an incomplete one.
  file.close();

  QProcess python;
  python.start("python3",
               {QString::fromUtf8(test::location("KELVANE_SOURCE_DIR")) + "/ai/composer/tests/search_ranges.py",
                file.fileName()});
  // Waits without a time limit, and also fails when python3 could not be started.
  ASSERT_TRUE(python.waitForFinished(-1));
  ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  const QJsonArray expected = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
  // Output that is not valid JSON parses to an empty array, so it stops here, before the loop
  // indexes into it.
  ASSERT_EQ(expected.size(), static_cast<qsizetype>(std::size(fixture)));
  int found = 0;
  for (std::size_t i = 0; i < std::size(fixture); ++i) {
    SCOPED_TRACE(fixture[i].title.toStdString() + " / " + fixture[i].query.toStdString());
    const std::optional<AITextRange> range = findInTitle(fixture[i].title, fixture[i].query);
    const QJsonValue want = expected[static_cast<qsizetype>(i)];
    if (want.isNull()) {
      EXPECT_EQ(range, std::nullopt);
      continue;
    }
    ++found;
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(range->location, want.toArray()[0].toInt());
    EXPECT_EQ(range->length, want.toArray()[1].toInt());
    // The range must apply to the title as given, not to a folded form of it: "Straße" has six
    // units, though folding ß to ss makes seven.
    EXPECT_LE(range->location + range->length, fixture[i].title.size());
  }
  // Ten of the eleven pairs must match. Without this, a script that answered null for everything
  // would agree with a search that finds nothing.
  EXPECT_EQ(found, static_cast<int>(std::size(fixture)) - 1);
}

// The time is in seconds since the epoch where the day sections use it; the search test needs only
// its order.
AISessionInfo session(QString id, QString title, qint64 at) {
  AISessionInfo s;
  s.sessionId = id;
  s.title = title;
  s.lastActiveAt = at;
  return s;
}

// The third argument lists the ids the server found, and the fourth holds the server's sessions.
// Stored and server sessions are joined by id, filtered, and sorted with the latest first.
TEST(AIComposerRules, SearchJoinsSortsAndMatches) {
  const std::vector<AISessionInfo> stored{session("a", "Café poster", 100), session("b", "Logo", 300),
                                          session("c", "Old", 100)};
  // The server's copy of b is newer; the stored one wins and keeps its time.
  const std::vector<AISessionInfo> server{session("b", "Logo v2", 900), session("d", "Menu", 200)};
  const auto ids = [](const std::vector<AIConversationMatch>& matches) {
    QStringList out;
    for (const auto& m : matches) out << m.session.sessionId;
    return out.join(",");
  };
  // A query of white space only keeps every joined session and highlights nothing.
  const std::vector<AIConversationMatch> all = searchSessions(stored, " \n", {"d"}, server);
  EXPECT_EQ(ids(all), "b,d,a,c");  // a and c keep their joined order
  EXPECT_EQ(all[0].session.title, "Logo");
  for (const auto& m : all) EXPECT_EQ(m.highlight, std::nullopt);

  // The query is trimmed and matched without regard to case or accents. Session a matches by its
  // title, and d is kept because the server listed its id although "Menu" does not contain the
  // query. The others meet neither condition and drop out.
  const std::vector<AIConversationMatch> found = searchSessions(stored, "  CAFE ", {"d"}, server);
  ASSERT_EQ(ids(found), "d,a");
  EXPECT_EQ(found[0].highlight, std::nullopt);  // found by the server only
  // Covers "Café", four units from the start; the spaces around the query do not count.
  EXPECT_EQ(found[1].highlight, (AITextRange{0, 4}));
  EXPECT_TRUE(searchSessions({}, "x", {}, {}).empty());
}

TEST(AIComposerRules, DaySectionsFollowTheZone) {
  const QTimeZone shanghai("Asia/Shanghai");
  ASSERT_TRUE(shanghai.isValid());
  // 18 December 2026, 00:30 in Shanghai: still the 17th in UTC.
  const QDateTime now(QDate(2026, 12, 18), QTime(0, 30), shanghai);
  // Midnight at the start of the current day in the zone, the lower bound of the today section.
  const qint64 today = QDateTime(QDate(2026, 12, 18), QTime(0, 0), shanghai).toSecsSinceEpoch();
  // Midnight six calendar days before today, the 12th, which is the first moment of the last-7
  // section.
  const qint64 sixDaysBack = QDateTime(QDate(2026, 12, 12), QTime(0, 0), shanghai).toSecsSinceEpoch();
  // Placed on and around the two bounds: midnight and six days sit exactly on them and belong to
  // the later section, while one second before the second bound is already earlier. A time in the
  // future counts as today.
  const std::vector<AIConversationMatch> matches{
      {session("future", "", today + 86400 * 3), {}},         {session("midnight", "", today), {}},
      {session("late yesterday", "", today - 60), {}},        {session("six days", "", sixDaysBack), {}},
      {session("a second earlier", "", sixDaysBack - 1), {}}, {session("now", "", now.toSecsSinceEpoch()), {}}};
  const auto groups = groupSessions(matches, now, shanghai);
  ASSERT_EQ(groups.size(), 3u);
  const auto ids = [](const std::vector<AIConversationMatch>& ms) {
    QStringList out;
    for (const auto& m : ms) out << m.session.sessionId;
    return out.join(",");
  };
  EXPECT_EQ(groups[0].first, AIConversationGroup::today);
  // Sessions keep the order they came in and are not sorted again: "now" stays last although it is
  // later than "midnight".
  EXPECT_EQ(ids(groups[0].second), "future,midnight,now");
  EXPECT_EQ(groups[1].first, AIConversationGroup::last7);
  EXPECT_EQ(ids(groups[1].second), "late yesterday,six days");
  EXPECT_EQ(groups[2].first, AIConversationGroup::earlier);
  EXPECT_EQ(ids(groups[2].second), "a second earlier");
  // In UTC the same instant is the 17th, from 08:00 in Shanghai: late yesterday there is today.
  const auto utc = groupSessions(matches, now, QTimeZone::utc());
  // Now is 16:30 on the 17th in UTC, so today begins sixteen and a half hours back and takes in
  // the session from a minute before Shanghai's midnight.
  EXPECT_EQ(utc[0].first, AIConversationGroup::today);
  EXPECT_EQ(ids(utc[0].second), "future,midnight,late yesterday,now");
  EXPECT_TRUE(groupSessions({}, now, shanghai).empty());
  // Only the non-empty groups, in their order.
  const auto lastOnly = groupSessions({matches[4]}, now, shanghai);
  ASSERT_EQ(lastOnly.size(), 1u);
  EXPECT_EQ(lastOnly[0].first, AIConversationGroup::earlier);

  // A section's raw value must survive the round trip and also completes the key of its title. The
  // key is checked for existence on its own, because comparing two lookups of the same missing key
  // could still succeed.
  for (const auto g : {AIConversationGroup::today, AIConversationGroup::last7, AIConversationGroup::earlier}) {
    EXPECT_EQ(conversationGroupFromRaw(groupRawValue(g)), g);
    EXPECT_TRUE(l10n::hasKey("desktop.aiimage.conv.group." + groupRawValue(g)));
    EXPECT_EQ(groupTitle(g), localizedString("desktop.aiimage.conv.group." + groupRawValue(g)));
  }
  // Raw values are matched with their case; an unknown one gives no section instead of a fallback.
  EXPECT_EQ(conversationGroupFromRaw("Today"), std::nullopt);
}

}  // namespace
}  // namespace kelvane
