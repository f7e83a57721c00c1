// The UI glossary: short-unit rules, trailing marks in the target's style, key normalisation (case,
// spacing, apostrophes, NFC), first entry wins, one-way entries, strict decoding with its log
// texts, and the shipped resource (also checked with jq).
#include <QProcess>

#include <gtest/gtest.h>

#include <thread>

#include "desktop_testing.h"
#include "locations.h"
#include "ui_glossary.h"

namespace kelvane::render {
namespace {

// A glossary file with the limits 3 and 6 and `entries` (a JSON array's inside).
QByteArray file(const char* entries) {
  // The entries are pasted in unchecked, so a test can also pass malformed ones, such as a bare
  // string in place of an object. An empty string gives a valid glossary without entries.
  return QByteArray(R"({"schema": 1, "short_unit": {"max_words": 3, "max_cjk_chars": 6}, "entries": [)") + entries +
         "]}";
}

KVUIGlossary glossaryOf(const char* entries) {
  // The text of a decoding error goes into the failure message, so a mistake in a test's own JSON
  // is easy to find.
  auto glossary = KVUIGlossary::fromData(file(entries));
  EXPECT_TRUE(glossary) << glossary.error().toStdString();
  return std::move(*glossary);
}

const QString en = QStringLiteral("en");
const QString zh = QStringLiteral("zh-Hans");

TEST(LayoutUIGlossary, Lookups) {
  // Several entries collide on purpose. "SAVE as." has the same key as "Save As", so its 存成 must
  // never appear, and "Close" and "Shut" share one Chinese text. The entry " ... " has nothing
  // left once its marks are taken off, and so cannot be found.
  const KVUIGlossary glossary = glossaryOf(R"(
      {"en": "Save As", "zh-Hans": "另存为"},
      {"en": "SAVE as.", "zh-Hans": "存成"},
      {"en": "Don't Save", "zh-Hans": "不保存"},
      {"en": "Café", "zh-Hans": "咖啡馆"},
      {"en": "Close", "zh-Hans": "关闭"},
      {"en": "Shut", "zh-Hans": "关闭"},
      {"en": "Sign  In!", "zh-Hans": "登录", "note": "strings of other keys are allowed"},
      {"en": "Exit", "zh-Hans": "退出", "only": "en>zh-Hans"},
      {"en": "Leave", "zh-Hans": "离开", "only": "zh-Hans>en"},
      {"en": "Sideways", "zh-Hans": "侧向", "only": "en>ja"},
      {"en": "Only English"},
      {"en": " ... ", "zh-Hans": "省略"},
      {"en": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa bcd", "zh-Hans": "四十八"},
      {"en": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa bcde", "zh-Hans": "四十九"})");
  const struct {
    const char* text;
    // The brace initialisation of the cases keeps the temporary strings for "ja" and "zh-Hant"
    // alive as long as the array. Giving this struct a constructor would end that and leave the
    // references dangling.
    const QString& source;
    const QString& target;
    std::optional<const char*> expected;
  } cases[] = {
      {"Save as…", en, zh, "另存为…"},
      {"save   AS.", en, zh, "另存为。"},
      {"另存为！", zh, en, "Save As!"},
      {"Save as copy", en, zh, std::nullopt},
      {" Save As... ", en, zh, "另存为…"},
      {"Save As..", en, zh, "另存为…"},
      // The outer mark decides; a final full stop gives way to the mark before it.
      {"Save As!?", en, zh, "另存为？"},
      {"Save As?.", en, zh, "另存为？"},
      {"Save As :", en, zh, "另存为："},
      {"另存为？", zh, en, "Save As?"},
      {"另存为：", zh, en, "Save As:"},
      {"DON\u2019T  save", en, zh, "不保存"},
      {"don't save", en, zh, "不保存"},
      // A decomposed é finds the composed entry.
      {"cafe\u0301", en, zh, "咖啡馆"},
      // The first entry of a Chinese text wins in the other direction too.
      {"关闭", zh, en, "Close"},
      {"Shut", en, zh, "关闭"},
      // The target keeps its case and inner spacing, without its own trailing mark.
      {"登录", zh, en, "Sign  In"},
      {"Exit", en, zh, "退出"},
      {"退出", zh, en, std::nullopt},
      {"Leave", en, zh, std::nullopt},
      {"离开", zh, en, "Leave"},
      {"Sideways", en, zh, std::nullopt},
      {"Only English", en, zh, std::nullopt},
      {"Save As", en, QStringLiteral("ja"), std::nullopt},
      {"Save As", QStringLiteral("zh-Hant"), en, std::nullopt},
      // 48 characters are still short; 49 are never looked up.
      {"  aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa bcd  ", en, zh, "四十八"},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa bcde", en, zh, std::nullopt},
      {"...", en, zh, std::nullopt},
  };
  for (const auto& c : cases) {
    // No result stays nullopt and is not turned into an empty string, so a lookup that returned ""
    // for an unknown text would fail.
    const std::optional<QString> expected =
        c.expected ? std::optional(QString::fromUtf8(*c.expected)) : std::optional<QString>();
    // For " Save As... " the outer spaces go, the three dots are taken as an ellipsis, the rest
    // finds 另存为 whatever its case, and the mark is put back as "…". For "Save As?." the full stop
    // is dropped and the question mark comes back in its full-width form.
    EXPECT_EQ(glossary.lookup(QString::fromUtf8(c.text), c.source, c.target), expected) << c.text;
  }
}

TEST(LayoutUIGlossary, ShortUnits) {
  const KVUIGlossary glossary = glossaryOf("");
  // Both limits come from the data and are not built in: file() writes 3 and 6. The cases below
  // sit on each side of them.
  EXPECT_EQ(glossary.maxWords(), 3);
  EXPECT_EQ(glossary.maxCJKChars(), 6);
  // Each of the 48 letters becomes an e followed by a combining accent, 96 code units in all. A
  // check on QString::size() would call this too long, while a count of visible characters gives
  // 48; the extra "e" in the last case makes 49.
  const QString decomposed48 = QString(48, u'e').replace(QStringLiteral("e"), QStringLiteral("e\u0301"));
  const struct {
    QString text;
    bool isShort;
  } cases[] = {
      {QStringLiteral("one"), true},
      {QStringLiteral("one two three"), true},
      {QStringLiteral("one two three four"), false},
      {QStringLiteral(" one\ttwo \n"), true},
      {QStringLiteral("你好世界欢迎"), true},
      {QStringLiteral("你好世界欢迎光"), false},
      {QStringLiteral("保存 file"), true},
      {QStringLiteral("保存 file now"), false},
      // Pieces without letters are no words: digits and symbols alone are never short.
      {QStringLiteral("Save 2"), true},
      {QStringLiteral("123 456"), false},
      {QStringLiteral("!!! ???"), false},
      {QStringLiteral(" \n"), false},
      // 48 characters of two code points each are still 48.
      {decomposed48, true},
      {decomposed48 + QStringLiteral("e"), false},
  };
  // A text with Chinese in it is not judged by its words alone: "保存 file now" has three pieces and
  // still fails, where three English words pass.
  for (const auto& c : cases) EXPECT_EQ(glossary.isShort(c.text), c.isShort) << c.text.toStdString();
}

// One fault is enough to refuse the whole glossary, even when the entry before it is good. A key
// holding null counts as present with the wrong type, not as missing, and the index in an entry's
// error starts at 0.
TEST(LayoutUIGlossary, StrictDecoding) {
  const struct {
    QByteArray data;
    const char* error;
  } cases[] = {
      {"{", "JSON 无效"},
      {"[1, 2]", "顶层不是对象"},
      {R"({"short_unit": {"max_words": 3, "max_cjk_chars": 6}, "entries": []})", "缺少键 schema"},
      {R"({"schema": "1", "short_unit": {"max_words": 3, "max_cjk_chars": 6}, "entries": []})", "键 schema 不是整数"},
      {R"({"schema": 1.5, "short_unit": {"max_words": 3, "max_cjk_chars": 6}, "entries": []})", "键 schema 不是整数"},
      {R"({"schema": 2, "short_unit": {"max_words": 3, "max_cjk_chars": 6}, "entries": []})", "未知 schema 2"},
      {R"({"schema": 1, "short_unit": {"max_words": 3}, "entries": []})", "缺少键 short_unit.max_cjk_chars"},
      {R"({"schema": 1, "short_unit": {"max_words": null, "max_cjk_chars": 6}, "entries": []})",
       "键 short_unit.max_words 不是整数"},
      {R"({"schema": 1, "short_unit": [], "entries": []})", "键 short_unit 不是对象"},
      {R"({"schema": 1, "short_unit": {"max_words": 3, "max_cjk_chars": 6}})", "缺少键 entries"},
      {R"({"schema": 1, "short_unit": {"max_words": 3, "max_cjk_chars": 6}, "entries": {}})", "键 entries 不是数组"},
      {file(R"({"en": "Open", "zh-Hans": "打开"}, {"en": "Save", "zh-Hans": 5})"), "entries[1].zh-Hans 不是字符串"},
      {file(R"({"en": "Open", "zh-Hans": "打开", "only": null})"), "entries[0].only 不是字符串"},
      {file(R"("Open")"), "entries[0] 不是对象"},
  };
  for (const auto& c : cases) {
    const auto glossary = KVUIGlossary::fromData(c.data);
    // The error may be read only when decoding failed, so a glossary that was accepted ends the
    // test here.
    ASSERT_FALSE(glossary) << c.data.toStdString();
    // Only the start of the text is compared, which leaves room for details after it, such as the
    // JSON parser's own message.
    EXPECT_TRUE(glossary.error().startsWith(QString::fromUtf8(c.error))) << glossary.error().toStdString();
  }
  // Other keys are ignored at the top level and in the limits.
  EXPECT_TRUE(KVUIGlossary::fromData(
      R"({"schema": 1, "comment": 7, "short_unit": {"max_words": 3, "max_cjk_chars": 6, "x": []}, "entries": []})"));
}

TEST(LayoutUIGlossary, FailuresAreLoggedWithTheirDescription) {
  const kelvane::test::TemporaryHome& home = kelvane::test::programHome();
  // The log belongs to the whole test program and may already hold lines of other tests. Its
  // length is noted first, so that only what this test adds is searched.
  const qsizetype before = kelvane::test::loggedText(home).size();
  EXPECT_FALSE(KVUIGlossary::loadResource(QStringLiteral("missing.json")));
  EXPECT_FALSE(KVUIGlossary::fromDataLogged(file(R"({"en": "Save", "zh-Hans": 5})")));
  const QString logged = kelvane::test::loggedText(home).mid(before);
  // A missing file is only a warning, because short units then go to the model as usual, whereas a
  // file that cannot be decoded is an error. A count of exactly 1 also catches a message logged
  // twice.
  EXPECT_EQ(
      logged.count(QStringLiteral("[WARN] [translate] 界面术语表缺失（Resources/missing.json），短条目照常走模型")), 1)
      << logged.toStdString();
  EXPECT_EQ(logged.count(QStringLiteral("[ERROR] [translate] 界面术语表解析失败 \u2014 entries[0].zh-Hans 不是字符串")),
            1)
      << logged.toStdString();
}

TEST(LayoutUIGlossary, SharedGlossaryIsTheShippedFileReadOnce) {
  const kelvane::test::TemporaryHome& home = kelvane::test::programHome();
  const qsizetype before = kelvane::test::loggedText(home).size();
  // The slots exist before the threads start and each thread writes only its own, so no lock is
  // needed and the vector never moves. They are read only after every join.
  std::vector<const KVUIGlossary*> seen(8);
  std::vector<std::thread> threads;
  // The index is captured by value because the loop changes it while earlier threads may still be
  // running.
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = KVUIGlossary::shared(); });
  for (std::thread& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  // Equal pointers show that calls made at the same time get one shared object and not a copy for
  // each thread.
  for (const KVUIGlossary* g : seen) EXPECT_EQ(g, seen[0]);
  const KVUIGlossary& glossary = *seen[0];
  EXPECT_EQ(glossary.maxWords(), 3);
  EXPECT_EQ(glossary.maxCJKChars(), 6);
  EXPECT_EQ(glossary.lookup(QStringLiteral("Save as…"), en, zh), QStringLiteral("另存为…"));
  EXPECT_EQ(glossary.lookup(QStringLiteral("另存为！"), zh, en), QStringLiteral("Save As!"));
  EXPECT_EQ(glossary.lookup(QStringLiteral("cancel"), en, zh), QStringLiteral("取消"));
  // Both the missing-file and the decoding messages contain this word, so its absence means that
  // no such failure was logged during this test.
  EXPECT_FALSE(kelvane::test::loggedText(home).mid(before).contains(QStringLiteral("界面术语表")));

  // The shipped file by an independent reader: schema 1 and every entry with both languages.
  QProcess jq;
  // With -e the exit code follows the result: 0 for true, 1 for false or null. The quotes around
  // zh-Hans are needed, as jq would otherwise read the hyphen as a minus. Only null and false
  // count as false in jq, so this shows that both texts are there, not that they are non-empty.
  jq.start(QStringLiteral("jq"),
           {QStringLiteral("-e"), QStringLiteral(R"(.schema==1 and (.entries|all(.en and ."zh-Hans")))"),
            QString::fromUtf8(kelvane::test::location("KELVANE_SOURCE_DIR")) +
                QStringLiteral("/translate/render/resources/ui-glossary.en-zh-Hans.json")});
  // Also false when jq could not be started, so this test needs jq on the PATH. The limit is 60
  // seconds.
  ASSERT_TRUE(jq.waitForFinished(60000));
  EXPECT_EQ(jq.exitCode(), 0) << jq.readAllStandardError().toStdString();
  EXPECT_EQ(jq.readAllStandardOutput().trimmed(), "true");
}

}  // namespace
}  // namespace kelvane::render
