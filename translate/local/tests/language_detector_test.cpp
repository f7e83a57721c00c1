/*
 * Checks language detection from the bottom up: normalising codes, counting scripts, deciding from
 * a script alone, and asking a recogniser when the script leaves several languages open. A fake
 * recogniser with a fixed answer separates the detector's own rules from any real model, and its
 * call counter and stored text show whether it was asked and with what. One test uses the built-in
 * recogniser on clear sentences. The rest cover script compatibility, translation directions and
 * display names.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

#include "language_detector.h"

namespace kelvane {
namespace {

using Script = KVLanguageDetector::ScriptClass;

// A recogniser that answers what it is told and counts its calls and the characters it was given.
class FakeRecognizer final : public LanguageRecognizer {
 public:
  // The answer is fixed at construction, so a test that needs another answer builds another
  // recogniser.
  explicit FakeRecognizer(std::vector<LanguageHypothesis> answer) : answer_(std::move(answer)) {}
  std::vector<LanguageHypothesis> hypotheses(const QString& text) const override {
    ++calls;
    lastText = text;
    return answer_;
  }
  // Mutable because hypotheses() is const, yet it has to record each call.
  mutable std::atomic<int> calls{0};
  // Holds only the latest text and isn't synchronised, so it should be read after the detector's
  // call has returned.
  mutable QString lastText;

 private:
  std::vector<LanguageHypothesis> answer_;
};

std::set<QString> codes(std::initializer_list<const char*> list) {
  std::set<QString> set;
  for (const char* code : list) set.insert(QString::fromUtf8(code));
  return set;
}

// These two helpers give expected values the detector's own return type, so a missing answer and a
// code can stand in the same table column and be compared directly.
std::optional<QString> none() { return std::nullopt; }
std::optional<QString> code(const char* text) { return QString::fromUtf8(text); }

TEST(LanguageDetector, CatalogCodeNormalisesIdentifiers) {
  struct Case {
    const char* input;
    std::set<QString> catalog;
    std::optional<QString> expected;
  };
  // An empty catalog means no restriction, as the many codes accepted with it below show.
  const std::set<QString> any;
  // Case, surrounding blanks and the choice of "_" or "-" don't matter, and an input of separators
  // alone has no code. Old codes map to current ones, such as "iw" to "he", and regions are
  // dropped, so "pt-BR" gives "pt". Chinese is the exception: TW, HK or Hant gives zh-Hant, and HK
  // wins even beside Hans. Other Chinese forms, "zh-yue" included, give zh-Hans.
  const Case cases[] = {
      {"zh_TW", any, code("zh-Hant")},
      {"pt-BR", any, code("pt")},
      {"iw-IL", any, code("he")},
      {"no", any, code("nb")},
      {"  EN \n", any, code("en")},
      {"", any, none()},
      {" \t ", any, none()},
      {"-", any, none()},
      {"_", any, none()},
      {"--_", any, none()},
      {"ZH-hant-tw", any, code("zh-Hant")},
      {"zh_Hant", any, code("zh-Hant")},
      {"zh-TW", any, code("zh-Hant")},
      {"zh-HK", any, code("zh-Hant")},
      {"zh-Hans-HK", any, code("zh-Hant")},
      {"zh", any, code("zh-Hans")},
      {"zh-CN", any, code("zh-Hans")},
      {"zh-Hans", any, code("zh-Hans")},
      {"zh-yue", any, code("zh-Hans")},
      {"tl", any, code("fil")},
      {"in", any, code("id")},
      {"EN-us", codes({"en", "ja"}), code("en")},
      {"fr", codes({"en", "ja"}), none()},
      {"fr-CA", any, code("fr")},
      // A catalog entry is answered as the catalog spells it.
      {"zh-TW", codes({"en", "zh-hant"}), code("zh-hant")},
  };
  for (const Case& c : cases) {
    // No recogniser is supplied, because normalising a code only needs the catalog.
    const KVLanguageDetector detector(c.catalog, nullptr);
    EXPECT_EQ(detector.catalogCode(QString::fromUtf8(c.input)), c.expected) << '"' << c.input << '"';
  }
}

TEST(LanguageDetector, ScriptCountsAndDominantScript) {
  using Counts = KVLanguageDetector::ScriptCounts;
  struct Case {
    const char16_t* text;
    Counts counts;
    Script dominant;
  };
  // Counts not named in a row are zero and the whole struct is compared, so a character that also
  // landed in a second script would fail the row. The letter total can exceed the sum of the
  // scripts: the Devanagari letter raises only the total. The katakana middle dot U+30FB counts as
  // no letter although it sits in the kana block.
  const Case cases[] = {
      {u"12 - 34, (56)!", {}, Script::none},
      {u"\u30FB", {}, Script::none},
      {u"\u30A2", {.letters = 1, .kana = 1}, Script::kana},
      {u"abc é", {.letters = 4, .latin = 4}, Script::latin},
      // Equal kana and Han: kana wins; equal Latin and Cyrillic: Latin wins.
      {u"アイ漢字", {.letters = 4, .han = 2, .kana = 2}, Script::kana},
      {u"ab\u0434\u0436", {.letters = 4, .latin = 2, .cyrillic = 2}, Script::latin},
      {u"\u0434\u0436\u0437b", {.letters = 4, .latin = 1, .cyrillic = 3}, Script::cyrillic},
      // Arabic-Indic digits count as Arabic letters; Greek alone is "other" here.
      {u"\u0661\u0662", {.letters = 2, .arabic = 2}, Script::arabic},
      {u"\u03B1\u03B2", {.letters = 2, .greek = 2}, Script::other},
      // A Devanagari letter is a letter of no counted script; a supplementary Han character counts.
      {u"\u0915", {.letters = 1}, Script::other},
      {u"\U00020000", {.letters = 1, .han = 1}, Script::han},
      {u"\uD55C\uAD6D", {.letters = 2, .hangul = 2}, Script::hangul},
  };
  for (const Case& c : cases) {
    // The supplementary Han character takes two code units in the QString, so its expected count
    // of 1 holds only if whole code points are counted.
    const QString text = QString::fromUtf16(c.text);
    const Counts counts = KVLanguageDetector::scriptCounts(text);
    EXPECT_EQ(counts, c.counts) << text.toStdString();
    EXPECT_EQ(KVLanguageDetector::dominantScript(counts), c.dominant) << text.toStdString();
  }
}

TEST(LanguageDetector, DecisiveScriptsAndTheRecognizerThresholds) {
  // The call count tells apart two ways to get an answer. Zero calls with a language means the
  // script decided alone; one call means the recogniser did. Zero calls without a language means
  // the text never qualified for asking.
  struct Case {
    QString text;
    int recognizerCalls;
    std::optional<QString> expected;
  };
  // Six and six letters make exactly 12, the smallest Latin text that reaches the recogniser. The
  // blank isn't counted.
  const QString twelve = QStringLiteral("abcdef ghijkl");
  // Latin needs 12 letters and Han needs 4, and the two aren't added together: "ab" with three Han
  // characters falls short of both. Twelve Cyrillic letters would be enough for Latin, but they
  // neither decide a language nor reach the recogniser.
  const Case cases[] = {
      {QStringLiteral("\u30A2"), 0, code("ja")},
      // Five Hangul syllables decide before fifty Latin letters reach the recogniser.
      {QStringLiteral("안녕하세요 ") + QString(50, QLatin1Char('a')), 0, code("ko")},
      {QStringLiteral("สวัสดี"), 0, code("th")},
      {QStringLiteral("שלום"), 0, code("he")},
      {QStringLiteral("γεια"), 0, code("el")},
      {QStringLiteral("abcdef ghijk"), 0, none()},  // 11 Latin letters
      {twelve, 1, code("de")},
      {QStringLiteral("漢字漢"), 0, none()},  // 3 Han
      {QStringLiteral("漢字漢字"), 1, code("de")},
      {QStringLiteral("ab 漢字漢"), 0, none()},
      {QStringLiteral("\u0434\u0436\u0437\u0434\u0436\u0437\u0434\u0436\u0437\u0434\u0436\u0437"), 0, none()},
      {QStringLiteral("1234 ..."), 0, none()},
  };
  for (const Case& c : cases) {
    // A new fake for each case starts the counter at zero. It answers "de" to everything, so an
    // expected "de" can only have come from the recogniser.
    auto fake = std::make_shared<FakeRecognizer>(std::vector<LanguageHypothesis>{{QStringLiteral("de"), 0.9}});
    const KVLanguageDetector detector({}, fake);
    EXPECT_EQ(detector.detectLanguage({c.text}), c.expected) << c.text.toStdString();
    EXPECT_EQ(fake->calls, c.recognizerCalls) << c.text.toStdString();
  }
}

TEST(LanguageDetector, RecognizerAnswersAreFilteredByTheCatalogAndThreshold) {
  struct Case {
    std::vector<LanguageHypothesis> answer;
    std::set<QString> catalog;
    std::optional<QString> expected;
  };
  // The catalog filter comes first and the 0.5 threshold applies to what is left. With fr 0.8 and
  // de 0.6 and no French in the catalog, de is chosen because 0.6 passes. With de at 0.4 the
  // result is none, and the high score of fr doesn't help.
  const Case cases[] = {
      {{{QStringLiteral("de"), 0.5}}, {}, code("de")},  // exactly 0.5 is accepted
      {{{QStringLiteral("de"), 0.49}}, {}, none()},
      {{}, {}, none()},
      // The best answer outside the catalog is passed over for the next one inside it.
      {{{QStringLiteral("fr"), 0.8}, {QStringLiteral("de"), 0.6}}, codes({"de", "en"}), code("de")},
      {{{QStringLiteral("fr"), 0.8}, {QStringLiteral("de"), 0.4}}, codes({"de", "en"}), none()},
      // Old codes go through the alias table; "zh" becomes simplified Chinese.
      {{{QStringLiteral("iw"), 0.9}}, codes({"he"}), code("he")},
      {{{QStringLiteral("no"), 0.9}}, codes({"nb"}), code("nb")},
      {{{QStringLiteral("tl"), 0.9}}, codes({"fil"}), code("fil")},
      {{{QStringLiteral("in"), 0.9}}, codes({"id"}), code("id")},
      {{{QStringLiteral("zh"), 0.9}}, codes({"zh-Hans", "zh-Hant"}), code("zh-Hans")},
      {{{QStringLiteral("zh-Hant"), 0.9}}, codes({"zh-Hans", "zh-Hant"}), code("zh-Hant")},
  };
  for (const Case& c : cases) {
    // The recogniser step is called directly. "some text" has only 8 Latin letters, so
    // detectLanguage would stop before asking and the scores would never be looked at.
    const KVLanguageDetector detector(c.catalog, std::make_shared<FakeRecognizer>(c.answer));
    EXPECT_EQ(detector.recognizeLanguage(QStringLiteral("some text")), c.expected);
  }
}

TEST(LanguageDetector, RecognizerSeesAtMostTwoThousandCharacters) {
  // The empty answer is enough here, since only the text handed over is checked.
  auto fake = std::make_shared<FakeRecognizer>(std::vector<LanguageHypothesis>{});
  const KVLanguageDetector detector({}, fake);
  // "e" with a combining accent is one character of two code units.
  QString text;
  // This makes 2,500 characters in 5,000 code units. A limit counted in code units would pass on
  // 2,000 of them, while a limit of 2,000 characters passes on 4,000, so the size checked below
  // tells the two apart.
  for (int i = 0; i < 2500; ++i) text += QStringLiteral("e\u0301");
  detector.recognizeLanguage(text);
  EXPECT_EQ(fake->lastText.size(), 4000);
  // left() counts code units, so this is 100 whole characters. It lies under the limit and must
  // arrive uncut.
  detector.recognizeLanguage(text.left(200));
  EXPECT_EQ(fake->lastText.size(), 200);
}

TEST(LanguageDetector, CompatibilityAndDirections) {
  // Compatibility asks whether a language can be written in a script, so one script fits several
  // languages: Han fits Chinese and Japanese but not Korean.
  EXPECT_TRUE(KVLanguageDetector::isCompatible(Script::latin, QStringLiteral("de")));
  EXPECT_FALSE(KVLanguageDetector::isCompatible(Script::latin, QStringLiteral("ru")));
  EXPECT_TRUE(KVLanguageDetector::isCompatible(Script::han, QStringLiteral("zh-Hant")));
  EXPECT_TRUE(KVLanguageDetector::isCompatible(Script::han, QStringLiteral("ja")));
  EXPECT_FALSE(KVLanguageDetector::isCompatible(Script::han, QStringLiteral("ko")));
  EXPECT_TRUE(KVLanguageDetector::isCompatible(Script::cyrillic, QStringLiteral("uk")));
  EXPECT_TRUE(KVLanguageDetector::isCompatible(Script::arabic, QStringLiteral("fa")));
  // Script::other doesn't name a particular script, so it can't vouch for English.
  EXPECT_FALSE(KVLanguageDetector::isCompatible(Script::other, QStringLiteral("en")));
  // Codes are compared case-sensitively, so a caller has to pass them in the catalog's spelling.
  EXPECT_FALSE(KVLanguageDetector::isCompatible(Script::kana, QStringLiteral("JA")));

  // Equal source and target need no model at all, so the list is empty.
  EXPECT_EQ(pivotDirections(QStringLiteral("ja"), QStringLiteral("ja")), QStringList());
  // Neither side is English, so the route takes two legs, and their order is the order in which
  // the models must run.
  EXPECT_EQ(pivotDirections(QStringLiteral("ja"), QStringLiteral("zh-Hans")),
            (QStringList{QStringLiteral("ja-en"), QStringLiteral("en-zh-Hans")}));
  // With English on either side one model is enough, whichever way the direction points.
  EXPECT_EQ(pivotDirections(QStringLiteral("en"), QStringLiteral("fr")), QStringList{QStringLiteral("en-fr")});
  EXPECT_EQ(pivotDirections(QStringLiteral("ja"), QStringLiteral("en")), QStringList{QStringLiteral("ja-en")});

  // The language of a direction is its side other than English, and it must be in the given list:
  // "en-de" gives "de", and gives none when only "en" and "fr" are known.
  EXPECT_EQ(languageCode(QStringLiteral("en-de"), {QStringLiteral("en"), QStringLiteral("de")}), code("de"));
  EXPECT_EQ(languageCode(QStringLiteral("en-de"), {QStringLiteral("en"), QStringLiteral("fr")}), none());
  // The code itself contains a hyphen, so cutting at the first one would leave just "zh". The
  // source side is returned here because English is the target.
  EXPECT_EQ(languageCode(QStringLiteral("zh-Hans-en"), {QStringLiteral("zh-Hant"), QStringLiteral("zh-Hans")}),
            code("zh-Hans"));
}

// CLD2's own answers: its scores are not those of any other recogniser, so only clear sentences
// are asked and no threshold is checked here.
TEST(LanguageDetector, Cld2RecognisesSentences) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // The two Chinese rows are the same sentence in simplified and traditional characters. Both are
  // plain Han text, so the script count can't separate them and the recogniser has to.
  const Case cases[] = {
      {"Der schnelle braune Fuchs springt über den faulen Hund, und die Katze schläft ruhig im Garten.", "de"},
      {"Le renard brun rapide saute par-dessus le chien paresseux, et le chat dort tranquillement dans le jardin.",
       "fr"},
      {"El rápido zorro marrón salta sobre el perro perezoso, y el gato duerme tranquilamente en el jardín.", "es"},
      {"A rápida raposa marrom pula sobre o cão preguiçoso, e o gato dorme tranquilamente no jardim.", "pt"},
      {"我们今天在这里讨论这个问题，因为这个国家的经济发展需要更多的投资和技术。", "zh-Hans"},
      {"我們今天在這裡討論這個問題，因為這個國家的經濟發展需要更多的投資和技術。", "zh-Hant"},
  };
  // No recogniser is passed, so the detector uses its default one. The catalog holds every
  // expected code, because an answer outside it would be passed over.
  const KVLanguageDetector detector(codes({"de", "fr", "es", "pt", "en", "ja", "zh-Hans", "zh-Hant"}));
  for (const Case& c : cases)
    EXPECT_EQ(detector.detectLanguage({QString::fromUtf8(c.text)}), code(c.expected)) << c.text;
  // Outside the catalog, the German sentence has no language.
  const KVLanguageDetector narrow(codes({"en", "ja"}));
  // The same sentence was recognised as German above, so only the smaller catalog can turn the
  // answer into none.
  EXPECT_EQ(narrow.detectLanguage({QString::fromUtf8(cases[0].text)}), none());
}

TEST(LanguageDetector, DisplayNamesFromIcu) {
  // The second argument is the language the names are written in, not the one being named.
  const QString zh = QStringLiteral("zh");
  EXPECT_EQ(languageDisplayName(QStringLiteral("ja"), zh), QStringLiteral("日语"));
  EXPECT_EQ(languageDisplayName(QStringLiteral("zh-Hans"), zh), QStringLiteral("简体中文"));
  EXPECT_EQ(languageDisplayName(QStringLiteral("zh-Hant"), zh), QStringLiteral("繁体中文"));
  EXPECT_EQ(languageDisplayName(QStringLiteral("de"), zh), QStringLiteral("德语"));
  // Codes the locale data cannot name fall back.
  EXPECT_EQ(languageDisplayName(QStringLiteral("qqq"), zh, QStringLiteral("某语言")), QStringLiteral("某语言"));
  // Without a caller's fallback the code itself is returned, so a label is never empty for an
  // unknown language.
  EXPECT_EQ(languageDisplayName(QStringLiteral("qqq"), zh), QStringLiteral("qqq"));
  // A native name is written in the language itself, so no display locale is passed. A code
  // without a name again comes back unchanged.
  EXPECT_EQ(nativeLanguageName(QStringLiteral("ja")), QStringLiteral("日本語"));
  EXPECT_EQ(nativeLanguageName(QStringLiteral("de")), QStringLiteral("Deutsch"));
  EXPECT_EQ(nativeLanguageName(QStringLiteral("qqq")), QStringLiteral("qqq"));
}

}  // namespace
}  // namespace kelvane
