// The system service's questions: pair statuses, the mapping onto its language list, one batch
// translation matched by identifier, the probe, the default target and the language list with its
// hub search, counted question by question against a scripted service.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include "desktop_testing.h"
#include "fake_system_translation.h"
#include "system_languages.h"
#include "translate_requests.h"

namespace kelvane {
namespace {

// Runs the coroutines to completion with QCoro::waitFor against a fake service or session that is
// filled in beforehand, then compares the results with values worked out by hand. The fake looks
// pairs up as "from>to" in minimal identifiers and logs each pair question, so a test can check
// what was asked as well as what came out. A pair that is not scripted counts as supported unless
// otherPairs is changed, and many expected values rest on that. The probe reports through a
// callback instead, so its test moves a VirtualClock. The application environment is registered
// during static initialization, ahead of the tests.
const bool kApplication = test::addApplicationEnvironment<QCoreApplication>("translate_system_languages_test");

using S = KVAvailabilityStatus;
using L = KVTranslateLangStatus;

// Keeps order and duplicates, because matching prefers earlier elements when several are equally
// good.
QList<KVLanguage> languages(const QStringList& identifiers) {
  QList<KVLanguage> list;
  for (const QString& identifier : identifiers) list.append(KVLanguage(identifier));
  return list;
}

TEST(LanguageIdentity, MinimalAndMaximalFormsComeFromLikelySubtags) {
  // Minimizing keeps the shortest form that still expands to the same maximal one. Plain zh would
  // expand to zh-Hans-CN, so zh-Hant (maximal zh-Hant-TW) cannot drop to zh, and the region form
  // zh-TW is taken before the script form.
  EXPECT_EQ(KVLanguage(QStringLiteral("zh-Hant")).minimalIdentifier(), QStringLiteral("zh-TW"));
  EXPECT_EQ(KVLanguage(QStringLiteral("zh")).maximalIdentifier(), QStringLiteral("zh-Hans-CN"));
  EXPECT_EQ(KVLanguage(QStringLiteral("en-Latn-US")).minimalIdentifier(), QStringLiteral("en"));
  EXPECT_EQ(KVLanguage(QStringLiteral("pt_BR")).identifier(), QStringLiteral("pt-BR"));
  EXPECT_EQ(KVLanguage(QStringLiteral("zh-Hant")).script(), QStringLiteral("Hant"));
  EXPECT_FALSE(KVLanguage(QStringLiteral("zh")).script());  // only what the identifier says
  EXPECT_FALSE(KVLanguage(QString()).languageCode());
  // C and POSIX are locale names that carry no language, so they must not reach the matching as
  // preferences.
  EXPECT_EQ(withoutPlaceholderLocales({QStringLiteral("C"), QStringLiteral("de-DE"), QStringLiteral("POSIX")}),
            QStringList{QStringLiteral("de-DE")});
}

TEST(SystemRequests, MatchingWalksMaximalThenScriptThenCode) {
  struct Case {
    const char* language;
    QStringList list;
    const char* expected;  // nullptr: no match
  };
  // Each list puts a tempting wrong element first where order matters. For pt-PT, the earlier
  // pt-BR shares the code, but its maximal form is pt-Latn-BR, so the later pt-PT wins. For
  // sr-Latn both elements are Cyrillic, which leaves only the code step, and that takes the first
  // of the two.
  const Case cases[] = {
      {"", {"en", "de"}, nullptr},                        // no language code
      {"pt-PT", {"pt-BR", "pt-PT"}, "pt-PT"},             // same maximal over an earlier same code
      {"zh-Hant", {"zh-Hans", "zh-Hant"}, "zh-Hant"},     // same script over an earlier other script
      {"sr-Latn", {"sr-Cyrl", "sr-Cyrl-BA"}, "sr-Cyrl"},  // no element with the script: first of the code
      {"fr-CA", {"en", "fr"}, "fr"},
      {"ja", {"en", "ko"}, nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<KVLanguage> match =
        matchSupportedLanguage(KVLanguage(QString::fromLatin1(c.language)), languages(c.list));
    if (!c.expected) {
      EXPECT_FALSE(match) << c.language;
      continue;
    }
    // The fatal form is needed here because the next line dereferences the optional.
    ASSERT_TRUE(match) << c.language;
    EXPECT_EQ(match->identifier(), QString::fromLatin1(c.expected)) << c.language;
  }
}

// With a count of 3 the valid indexes are 0 to 2, so u3 is already out of range. The sign and
// blank cases matter because common integer parsers accept "+1" or surrounding spaces, the
// twenty-digit case would overflow an int, and the Arabic-Indic digit passes a Unicode digit test.
// Each must give no index instead of a wrong unit.
TEST(SystemRequests, OnlyExactUnitIdentifiersBelowTheCountAreTaken) {
  const struct {
    const char* identifier;
    std::optional<int> index;
  } cases[] = {
      {"u0", 0},
      {"u2", 2},
      {"u3", std::nullopt},
      {"u", std::nullopt},
      {"U1", std::nullopt},
      {"x1", std::nullopt},
      {"u-1", std::nullopt},
      {"u+1", std::nullopt},
      {"u 1", std::nullopt},
      {"u1 ", std::nullopt},
      {"u1a", std::nullopt},
      {"u99999999999999999999", std::nullopt},
      {"u٣", std::nullopt},  // Arabic-Indic three
  };
  for (const auto& c : cases)
    EXPECT_EQ(unitIndexOfClientIdentifier(QString::fromUtf8(c.identifier), 3), c.index) << c.identifier;
}

KVOCRLine line(const char* text) {
  KVOCRLine l;
  // A fresh id per line keeps the byLine keys distinct even when two lines have the same text.
  l.id = QUuid::createUuid();
  l.text = QString::fromUtf8(text);
  return l;
}

TEST(SystemRequests, OneBatchIsMatchedByIdentifierWhateverTheOrder) {
  const std::vector<std::vector<KVOCRLine>> units = {{line("Hello")}, {line("Open the"), line("file")}, {line("")}};
  // Builds a scripted answer that returns one response per listed id, in that order. An id that
  // matches no request still gets a response, with its text left unset, which is how the noisy
  // case sends identifiers that were never asked for.
  auto answer = [](QList<QString> order) {
    return [order](const QList<KVTranslationRequest>& requests) {
      QList<KVTranslationResponse> responses;
      for (const QString& id : order) {
        KVTranslationResponse response;
        response.clientIdentifier = id;
        for (const KVTranslationRequest& request : requests)
          if (request.clientIdentifier == id) response.targetText = QStringLiteral("T:") + request.sourceText;
        responses.append(response);
      }
      return std::expected<QList<KVTranslationResponse>, QString>(responses);
    };
  };
  test::FakeSystemTranslationSession forward, reverse, noisy, none;
  forward.answer = answer({QStringLiteral("u0"), QStringLiteral("u1"), QStringLiteral("u2")});
  reverse.answer = answer({QStringLiteral("u2"), QStringLiteral("u1"), QStringLiteral("u0")});
  // Only u0 is usable here: "u" has no number, "v1" has the wrong prefix, "u1x" has a trailing
  // letter, u3 equals the unit count, and the last response has no identifier at all.
  // Dereferencing the expected is fine because the helper always returns a value.
  noisy.answer = [&](const QList<KVTranslationRequest>& requests) {
    auto responses = *answer({QStringLiteral("u0"), QStringLiteral("u"), QStringLiteral("v1"), QStringLiteral("u1x"),
                              QStringLiteral("u3")})(requests);
    responses.append(KVTranslationResponse{std::nullopt, QStringLiteral("none")});
    return std::expected<QList<KVTranslationResponse>, QString>(responses);
  };
  none.answer = [](const QList<KVTranslationRequest>&) {
    return std::expected<QList<KVTranslationResponse>, QString>(QList<KVTranslationResponse>());
  };

  const auto inOrder = QCoro::waitFor(translateUnits(forward, units));
  ASSERT_TRUE(inOrder);
  ASSERT_EQ(forward.calls.size(), 1);
  ASSERT_EQ(forward.calls[0].size(), 3);  // the empty unit is asked too
  // The lines of a unit are joined with a space into one request, so three units make three
  // requests although there are four lines.
  EXPECT_EQ(forward.calls[0][1].sourceText, QStringLiteral("Open the file"));
  EXPECT_EQ(forward.calls[0][2].clientIdentifier, QStringLiteral("u2"));
  // Counts translated units that have more than one line; here that is only the second unit.
  EXPECT_EQ(inOrder->multiLineCount, 1);
  EXPECT_EQ(inOrder->byLine.value(units[0][0].id), QStringLiteral("T:Hello"));
  EXPECT_TRUE(inOrder->byLine.contains(units[1][0].id));
  EXPECT_TRUE(inOrder->byLine.contains(units[1][1].id));

  const auto reversed = QCoro::waitFor(translateUnits(reverse, units));
  ASSERT_TRUE(reversed);
  EXPECT_EQ(reversed->byLine, inOrder->byLine);
  EXPECT_EQ(reversed->multiLineCount, 1);

  const auto filtered = QCoro::waitFor(translateUnits(noisy, units));
  ASSERT_TRUE(filtered);
  // One entry for the single line of u0. The two-line unit got no usable response, so it adds
  // neither lines nor a multi-line count.
  EXPECT_EQ(filtered->byLine.size(), 1);
  EXPECT_EQ(filtered->multiLineCount, 0);

  // A successful but empty answer is a result with nothing in it, unlike the service error below,
  // which comes back as the error text unchanged.
  const auto empty = QCoro::waitFor(translateUnits(none, units));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->byLine.isEmpty());
  EXPECT_EQ(empty->multiLineCount, 0);

  test::FakeSystemTranslationSession failing;
  failing.answer = [](const QList<KVTranslationRequest>&) {
    return std::expected<QList<KVTranslationResponse>, QString>(std::unexpected(QStringLiteral("offline")));
  };
  const auto failed = QCoro::waitFor(translateUnits(failing, units));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), QStringLiteral("offline"));
}

TEST(SystemRequests, StatusesMapToThreeWaysAndAFailedTextQueryGivesNone) {
  test::FakeSystemTranslation service({QStringLiteral("en"), QStringLiteral("de")});
  const KVLanguage en(QStringLiteral("en")), de(QStringLiteral("de"));
  // Every status is run through both routes, the pair question and the text question. The insert
  // replaces the previous answer for en>de, and textStatuses stays empty so that textStatus
  // decides the text query.
  for (const auto& [status, mapped] :
       {std::pair{S::installed, L::installed}, std::pair{S::supported, L::needsDownload},
        std::pair{S::unsupported, L::unsupported}, std::pair{S::other, L::unsupported}}) {
    service.pairs.insert(QStringLiteral("en>de"), status);
    EXPECT_EQ(QCoro::waitFor(pairStatus(service, en, de)), mapped);
    service.textStatus = status;
    EXPECT_EQ(QCoro::waitFor(langStatus(service, QStringLiteral("Hallo"), en)), mapped);
  }
  // The fake checks this error before any status. The result has to be empty, not L::unsupported,
  // so that a caller can tell a failed detection from a language that cannot be translated.
  service.textQueryError = QStringLiteral("detection failed");
  EXPECT_FALSE(QCoro::waitFor(installStatus(service, QStringLiteral("Hallo"), en)));
  EXPECT_FALSE(QCoro::waitFor(langStatus(service, QStringLiteral("Hallo"), en)));
}

TEST(SystemLanguages, WorkedExampleAsksThreeQuestions) {
  test::FakeSystemTranslation service({QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("fr")});
  service.pairs.insert(QStringLiteral("de>en"), S::installed);
  // The search starts from de, the language passed in, although en is listed first. de>en is
  // installed, which settles both of them with one question. de>fr is only supported, so fr needs
  // a download, and since it was not refused no other installed language is tried. The last
  // question, fr>de, finds the partner to download fr with. The result keeps the service's order,
  // not the order of asking.
  const auto list = QCoro::waitFor(systemTranslateLanguages(service, KVLanguage(QStringLiteral("de"))));
  const KVLanguage de(QStringLiteral("de"));
  const QList<KVSystemTranslateLanguage> expected = {
      {KVLanguage(QStringLiteral("en")), L::installed, std::nullopt},
      {de, L::installed, std::nullopt},
      {KVLanguage(QStringLiteral("fr")), L::needsDownload, de},
  };
  EXPECT_EQ(list, expected);
  EXPECT_EQ(service.questions, (QStringList{"de>en", "de>fr", "fr>de"}));
}

TEST(SystemLanguages, EdgesOfTheHubSearch) {
  {  // one language: nothing to ask
    test::FakeSystemTranslation service({QStringLiteral("ja")});
    const auto list = QCoro::waitFor(systemTranslateLanguages(service, std::nullopt));
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].status, L::needsDownload);
    EXPECT_FALSE(list[0].pairTarget);
    EXPECT_TRUE(service.questions.isEmpty());
  }
  {  // no installed pair: every entry needs a download, paired with the first that is not unsupported
    test::FakeSystemTranslation service({QStringLiteral("ja"), QStringLiteral("en"), QStringLiteral("ko")});
    // Refusals are directional: ja>en is refused while en>ja stays supported through otherPairs,
    // so en can still be paired with ja. Both pairs starting from ko are refused, which leaves ko
    // without a partner but still listed as needing a download.
    service.pairs.insert(QStringLiteral("ja>en"), S::unsupported);
    service.pairs.insert(QStringLiteral("ko>en"), S::unsupported);
    service.pairs.insert(QStringLiteral("ko>ja"), S::unsupported);
    const auto list = QCoro::waitFor(systemTranslateLanguages(service, std::nullopt));
    ASSERT_EQ(list.size(), 3);
    for (const auto& entry : list) EXPECT_EQ(entry.status, L::needsDownload);
    EXPECT_EQ(list[0].pairTarget, KVLanguage(QStringLiteral("ko")));  // en refused, ja skipped
    EXPECT_EQ(list[1].pairTarget, KVLanguage(QStringLiteral("ja")));
    EXPECT_FALSE(list[2].pairTarget);  // every partner refused
  }
  {  // the same identifier twice: listed twice, treated as one language
    // de-DE has the minimal identifier de, so the single scripted pair en>de covers both entries,
    // while each entry keeps the identifier the service listed.
    test::FakeSystemTranslation service({QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("de-DE")});
    service.pairs.insert(QStringLiteral("en>de"), S::installed);
    const auto list = QCoro::waitFor(systemTranslateLanguages(service, std::nullopt));
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[1].status, L::installed);
    EXPECT_EQ(list[2].status, L::installed);
    EXPECT_EQ(list[2].language.identifier(), QStringLiteral("de-DE"));
  }
  {  // second chance: unsupported from the hub, installed from another installed language
    test::FakeSystemTranslation service(
        {QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("fr"), QStringLiteral("it")});
    // Unscripted pairs are now refusals, so en, the hub, reaches only de. fr is rescued by de>fr.
    // For it, de>it answers supported, which settles needsDownload before the installed fr>it
    // could be found.
    service.otherPairs = S::unsupported;
    service.pairs.insert(QStringLiteral("en>de"), S::installed);
    service.pairs.insert(QStringLiteral("de>fr"), S::installed);  // asked from de (sorted before en)
    service.pairs.insert(QStringLiteral("de>it"), S::supported);  // ends its turn: fr is never asked
    service.pairs.insert(QStringLiteral("fr>it"), S::installed);
    const auto list = QCoro::waitFor(systemTranslateLanguages(service, std::nullopt));
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list[2].status, L::installed);
    EXPECT_EQ(list[3].status, L::needsDownload);
  }
}

TEST(SystemLanguages, DefaultTargetTakesHintThenPreferredThenEnglishThenFirst) {
  // English is last and ko first, so the English step and the first-in-list step cannot be
  // mistaken for each other.
  test::FakeSystemTranslation service({QStringLiteral("ko"), QStringLiteral("de"), QStringLiteral("en")});
  const QStringList preferred = {QStringLiteral("de-AT")};
  EXPECT_EQ(QCoro::waitFor(systemTranslateDefaultTarget(service, QStringLiteral("ko"), preferred)),
            KVLanguage(QStringLiteral("ko")));
  // An empty hint counts as no hint. de-AT is not listed itself, but it matches de.
  EXPECT_EQ(QCoro::waitFor(systemTranslateDefaultTarget(service, QString(), preferred)),
            KVLanguage(QStringLiteral("de")));
  EXPECT_EQ(QCoro::waitFor(systemTranslateDefaultTarget(service, std::nullopt, {})), KVLanguage(QStringLiteral("en")));
  test::FakeSystemTranslation foreign({QStringLiteral("ja"), QStringLiteral("ko")});
  // de-AT matches nothing and English is missing, so the first listed language is the last resort.
  EXPECT_EQ(QCoro::waitFor(systemTranslateDefaultTarget(foreign, std::nullopt, preferred)),
            KVLanguage(QStringLiteral("ja")));
  test::FakeSystemTranslation nothing;
  // With an empty list even a hint gives no target.
  EXPECT_FALSE(QCoro::waitFor(systemTranslateDefaultTarget(nothing, QStringLiteral("ko"), preferred)));
}

TEST(SystemProbe, AnswersOnceAndAtTheTimeOutWhateverComesLater) {
  using namespace std::chrono_literals;
  // delay is when the language list arrives; answeredAfter is when the callback must run, both
  // measured from the start of the clock.
  struct Case {
    QStringList languages;
    std::chrono::milliseconds delay;
    KVSystemTranslateProbe expected;
    std::chrono::milliseconds answeredAfter;
  };
  const Case cases[] = {
      {{QStringLiteral("de"), QStringLiteral("en")}, 0ms, KVSystemTranslateProbe::available, 0ms},
      {{QStringLiteral("ja")}, 1s, KVSystemTranslateProbe::unavailable, 1s},
      {{}, 0ms, KVSystemTranslateProbe::transient, 0ms},
      // A service that answers long after the time-out (one that ignores cancellation).
      {{QStringLiteral("en")}, 3600s, KVSystemTranslateProbe::transient, 5s},
  };
  for (const Case& c : cases) {
    // Each case has its own clock, so no timer carries over. It is declared before the service,
    // which keeps a plain pointer to it and must not outlive it.
    VirtualClock clock(WallTime{});
    auto service = std::make_shared<test::FakeSystemTranslation>(c.languages, &clock);
    service->languagesDelay = c.delay;
    std::vector<std::pair<KVSystemTranslateProbe, WallTime>> answers;
    probeSystemTranslation(service, clock, 5s, {QStringLiteral("fr")},
                           [&](KVSystemTranslateProbe probe) { answers.emplace_back(probe, clock.now()); });
    // Goes past the 3600 s list as well as the 5 s time-out, so the late list really arrives
    // within this step. Exactly one answer then shows that it did not call back a second time.
    clock.advance(7200s);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].first, c.expected);
    EXPECT_EQ(answers[0].second, WallTime{} + c.answeredAfter);
    // No timer may stay behind, including the time-out in cases that were answered before it.
    EXPECT_EQ(clock.pendingCount(), 0u);
  }
}

}  // namespace
}  // namespace kelvane
