/*
 * Drives KVLocalKernel through joining, aligned translation, line splitting and its use of the
 * translator's queue, then checks the plain helpers that classify lines and write translations
 * back. The fixture supplies the kernel, the translator and model folders built from small word
 * lists. One test swaps four entries of the kernel's function table for local fakes, which are
 * steered by global variables, so those globals must be set before the adapter is called. The
 * helper tests at the end need neither fixture nor kernel.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "cjk_text.h"
#include "line_layout.h"
#include "local_kernel.h"
#include "local_testing.h"

namespace kelvane {
namespace {

using Code = LocalTranslatorError::Code;

// GoogleTest takes a TEST_F suite name from its fixture class and refuses to mix TEST and TEST_F
// in one suite. That is why the tests without a fixture use the separate name KernelAdapterUnits.
class KernelAdapter : public test::TestKernelFixture {};

// Line joining, two aligned legs through English and the split back onto the lines, all in the
// test kernel: the split follows the alignments, so each line gets the words of its own source.
TEST_F(KernelAdapter, JoinedLinesTranslateThroughAPivotAndSplitBackAlongTheAlignments) {
  // Each entry is a source word, a tab and its translation. The two folders form a chain: the
  // English words produced here must be the keys of the en-de list below, or the second leg has
  // nothing to look up.
  const QString ja = folder(QStringLiteral("ja-en"), {QStringLiteral("こんにちは\thello"),
                                                      QStringLiteral("世界\tworld"), QStringLiteral("写真\tpicture")});
  const QString de = folder(QStringLiteral("en-de"), {QStringLiteral("hello\thallo"), QStringLiteral("world\twelt"),
                                                      QStringLiteral("picture\tbild")});
  // Two words on the first line and one on the second give an uneven 2 + 1 split, so the result
  // shows which line each word went back to.
  const QStringList lines = {QStringLiteral("こんにちは 世界"), QStringLiteral("写真")};

  const auto joined = kernel->joinLines(lines);
  ASSERT_TRUE(joined) << joined.error().description().toStdString();
  EXPECT_EQ(joined->text, QStringLiteral("こんにちは 世界 写真"));
  // Spans in UTF-8 bytes: each line's text comes back from them.
  ASSERT_EQ(joined->spans.size(), 4u);
  // Spans are start and end pairs, one pair per line. Here they are 0, 22 and 23, 29: five kana, a
  // blank and two Han characters take 15 + 1 + 6 bytes, the joining blank is byte 22, and the last
  // two characters take 6. Slicing the QString with these numbers would go wrong, since each of
  // those characters is one code unit but three bytes.
  const QByteArray bytes = joined->text.toUtf8();
  for (int k = 0; k < 2; ++k)
    EXPECT_EQ(QString::fromUtf8(bytes.mid(joined->spans[2 * k], joined->spans[2 * k + 1] - joined->spans[2 * k])),
              lines[k]);

  const auto first = kernel->translateAligned(QStringLiteral("ja-en"), ja, {joined->text});
  ASSERT_TRUE(first);
  // The second leg is fed the first leg's output unchanged, so both sets of alignments refer to
  // the same English string. The split relies on that when it follows a word from Japanese to
  // German.
  const auto second = kernel->translateAligned(QStringLiteral("en-de"), de, {first->front().text});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->front().text, QStringLiteral("hallo welt bild"));

  // The first leg's alignments come before the English text and the second leg's after it. "hallo"
  // and "welt" lead back through "hello" and "world" to the first span, and "bild" leads through
  // "picture" to the second.
  const auto split = kernel->splitLines(joined->text, joined->spans, second->front().text, first->front().aligns,
                                        first->front().text, second->front().aligns);
  ASSERT_TRUE(split);
  EXPECT_EQ(split->lines, (QStringList{QStringLiteral("hallo welt"), QStringLiteral("bild")}));
  EXPECT_EQ(split->method, KVTSplitMethod::aligned);

  // Without alignments the kernel splits in proportion.
  const auto proportional =
      kernel->splitLines(joined->text, joined->spans, second->front().text, {}, first->front().text, {});
  // Only the alignment lists are empty; the English text is still passed. The line count must
  // match the two source lines even when the words can't be traced.
  ASSERT_TRUE(proportional);
  EXPECT_EQ(proportional->method, KVTSplitMethod::proportional);
  EXPECT_EQ(proportional->lines.size(), 2);
}

// A kernel of the test's own: the test kernel with its line functions replaced.
std::atomic<int> gSplitCalls{0};
// Raw method code reported by the fake split, set before each call.
int32_t gSplitMethod = 0;
// Status returned by the fake join. It is independent of gJoinText, so a success without text and
// a failure with text can both be staged.
int32_t gJoinStatus = 0;
bool gJoinText = true;

// The copy comes from malloc, with one byte more for the terminator, and has to be released with
// free. The two functions below do that.
char* copyText(const char* text) {
  char* copy = static_cast<char*>(std::malloc(std::strlen(text) + 1));
  std::strcpy(copy, text);
  return copy;
}
void freeText(char* text) { std::free(text); }
// Releases the entries, then the array. A NULL entry is fine because free ignores it, which
// matters for the fake split's unfilled second line.
void freeTexts(char** texts, int32_t count) {
  // The loop reads through the array pointer, so a NULL array has to return before it.
  if (texts == nullptr) return;
  for (int32_t i = 0; i < count; ++i) std::free(texts[i]);
  std::free(texts);
}

// Ignores the texts and spans and fills only the first line. calloc leaves the other entries NULL,
// and lineCount must be at least 1 because entry 0 is written unconditionally.
int32_t splitWithMethod(const char*, const int32_t*, int32_t lineCount, const char*, const kvt_align*, int32_t,
                        const char*, const kvt_align*, int32_t, char*** outLines, int32_t* outMethod, char**) {
  // Counted so that the test can prove that no kernel call was made.
  ++gSplitCalls;
  *outLines = static_cast<char**>(std::calloc(static_cast<std::size_t>(lineCount), sizeof(char*)));
  (*outLines)[0] = copyText("eins");  // the second line stays NULL
  *outMethod = gSplitMethod;
  return KVT_OK;
}

// Never fills the span array, so it only suits joins that are expected to fail. Status 0 together
// with a text is not used in any case.
int32_t joinWithStatus(const char* const*, int32_t, char** outJoined, int32_t*, char**) {
  if (gJoinText) *outJoined = copyText("joined");
  return gJoinStatus;
}

// The release functions are replaced together with the allocating ones, since memory from this
// file's malloc and calloc must go back through the matching free.
KVTranslatorLibrary ownKernel() {
  KVTranslatorLibrary library = test::testKernel();
  library.splitLines = splitWithMethod;
  library.joinLines = joinWithStatus;
  library.stringFree = freeText;
  library.stringsFree = freeTexts;
  return library;
}

TEST_F(KernelAdapter, SplitMethodsAndLineFailures) {
  const KVTranslatorLibrary library = ownKernel();
  KVLocalKernel own(*translator, library);
  // Only code 0 reads as aligned. Code 1 and unexpected values such as 7 and -3 all read as
  // proportional, so an odd code does not fail the split.
  const struct {
    int32_t method;
    KVTSplitMethod expected;
  } methods[] = {{0, KVTSplitMethod::aligned},
                 {1, KVTSplitMethod::proportional},
                 {7, KVTSplitMethod::proportional},
                 {-3, KVTSplitMethod::proportional}};
  for (const auto& c : methods) {
    gSplitMethod = c.method;
    // The spans hold two pairs: "a" is bytes 0 to 1 and "b" is bytes 2 to 3, so the fake is asked
    // for two lines.
    const auto split = own.splitLines(QStringLiteral("a b"), {0, 1, 2, 3}, QStringLiteral("x"), {}, {}, {});
    ASSERT_TRUE(split);
    EXPECT_EQ(split->method, c.expected) << c.method;
    // The NULL second line comes back as an empty string rather than being dropped, which keeps
    // one entry per source line.
    EXPECT_EQ(split->lines, (QStringList{QStringLiteral("eins"), QString()}));
  }

  // Spans of a single entry (or none): no lines, proportional, no kernel call.
  gSplitCalls = 0;
  // A line needs both a start and an end, so a single entry makes no complete pair. The counter is
  // reset first because the four splits above raised it.
  for (const std::vector<int32_t>& spans : {std::vector<int32_t>{0}, std::vector<int32_t>{}}) {
    const auto split = own.splitLines(QStringLiteral("a"), spans, QStringLiteral("x"), {}, {}, {});
    ASSERT_TRUE(split);
    EXPECT_EQ(split->lines, QStringList());
    EXPECT_EQ(split->method, KVTSplitMethod::proportional);
  }
  EXPECT_EQ(gSplitCalls, 0);

  // A failing status wins even when a text was returned, as with -4. Status 0 without a text is
  // still an error, and the unfamiliar -99 becomes internalError as well.
  const struct {
    int32_t status;
    bool text;
    Code code;
  } joins[] = {{-1, false, Code::invalidArg},
               {-4, true, Code::translate},
               {0, false, Code::internalError},
               {-99, false, Code::internalError}};
  for (const auto& c : joins) {
    gJoinStatus = c.status;
    gJoinText = c.text;
    const auto joined = own.joinLines({QStringLiteral("a")});
    ASSERT_FALSE(joined) << c.status;
    EXPECT_EQ(joined.error(), (LocalTranslatorError{c.code, QStringLiteral("kvt_join_lines 失败"), std::nullopt}));
  }
  // The globals outlive this test, so their starting values are put back.
  gJoinStatus = 0;
  gJoinText = true;
}

TEST_F(KernelAdapter, AnEmptyAlignedListSkipsTheQueueWhileAModelCallReArmsTheIdleTimer) {
  const QString ja = folder(QStringLiteral("ja-en"), {QStringLiteral("世界\tworld")});
  const auto none = kernel->translateAligned(QStringLiteral("ja-en"), ja, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // The translator's state is read on its own queue, not from the test thread. No loaded direction
  // and no pending timer show that the empty list never reached a model.
  EXPECT_EQ(onQueue([&] { return translator->loadedDirections(); }), QStringList());
  EXPECT_FALSE(onQueue([&] { return translator->idleTimerPending(); }));

  const auto one = kernel->translateAligned(QStringLiteral("ja-en"), ja, {QStringLiteral("世界")});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->front().text, QStringLiteral("world"));
  EXPECT_EQ(onQueue([&] { return translator->loadedDirections(); }), QStringList{QStringLiteral("ja-en")});
  EXPECT_TRUE(onQueue([&] { return translator->idleTimerPending(); }));

  // A failing model call re-arms it too, and its error reaches the caller unchanged.
  onQueue([&] { translator->unloadModels(true); });
  // The unload just before keeps the ja-en model loaded earlier from answering, so the folder that
  // doesn't exist decides the outcome.
  const auto blocks = kernel->translateBlocks(QStringLiteral("ja-en"), dir.filePath(QStringLiteral("nowhere")), {1},
                                              {QStringLiteral("世界")});
  ASSERT_FALSE(blocks);
  EXPECT_EQ(blocks.error().direction, QStringLiteral("ja-en"));
}

TEST_F(KernelAdapter, OnQueueFromTheTranslatorsOwnQueueStops) {
  // This style runs the test binary again for the child process instead of continuing from a bare
  // fork, which would copy only the calling thread and leave the queue's thread behind.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The outer call already occupies the translator's queue, so the inner one would wait for work
  // that can't start until it returns. It must stop with a message containing "own queue" instead
  // of hanging.
  EXPECT_DEATH(onQueue([&] { return kernel->onQueue([] { return 1; }); }), "own queue");
}

TEST(KernelAdapterUnits, ShortLinesAndCJKCharacters) {
  // The limits show in neighbouring cases: three Latin words are short and four are not, six CJK
  // characters are short and seven are not. Hangul is counted by character too, so seven syllables
  // without a blank are too long. A blank line makes the answer false, while an empty list is
  // true.
  const struct {
    QStringList lines;
    bool shortLines;
  } cases[] = {
      {{}, true},
      {{QStringLiteral("OK"), QStringLiteral("  ")}, false},
      {{QStringLiteral("one two three four")}, false},
      {{QStringLiteral("one two three")}, true},
      {{QStringLiteral("一二三四五六七")}, false},
      {{QStringLiteral("一二三四五六")}, true},
      // Two CJK characters decide, whatever the five Latin words around them.
      {{QStringLiteral("one two three four five 一二")}, true},
      {{QStringLiteral("가나다라마바사")}, false},
      {{QStringLiteral("\t設定\n"), QStringLiteral("Save as")}, true},
  };
  for (const auto& c : cases) {
    std::vector<LocalTranslateLine> lines;
    for (const QString& text : c.lines) lines.push_back({QUuid::createUuid(), text});
    EXPECT_EQ(allLinesShort(lines), c.shortLines) << c.lines.join(u'|').toStdString();
  }
  // Hangul and kana are kept; full-width Latin and U+3002 are not.
  EXPECT_EQ(cjkScalars(u"한글かなカナ漢字ＡＢ。x"), QStringLiteral("한글かなカナ漢字"));
}

TEST(KernelAdapterUnits, SeparateLinesAndWritingTranslationsBack) {
  // A single line is not separate even when it ends a sentence. Several lines are separate when
  // each closes with an end mark or when they are brief labels; lines that run on into one another
  // stay together.
  const struct {
    QStringList lines;
    bool separately;
  } cases[] = {
      {{QStringLiteral("One sentence.")}, false},
      {{QStringLiteral("First sentence here."), QStringLiteral("Second one, a long one!")}, true},
      {{QStringLiteral("文件"), QStringLiteral("编辑"), QStringLiteral("视图")}, true},
      {{QStringLiteral("This line runs on"), QStringLiteral("into the next")}, false},
      {{QStringLiteral("完了。"), QStringLiteral("続きます…")}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shouldTranslateLinesSeparately(c.lines), c.separately) << c.lines.join(u'|').toStdString();

  const QUuid a = QUuid::createUuid();
  const QUuid b = QUuid::createUuid();
  LineTranslations map;
  assignTranslations({QStringLiteral(" eins "), QStringLiteral("zwei"), QStringLiteral("drei")}, {a, b}, map);
  // The first text is trimmed, and the third is dropped because there are only two ids to receive
  // it.
  EXPECT_EQ(map, (LineTranslations{{a, QStringLiteral("eins")}, {b, QStringLiteral("zwei")}}));
  assignTranslations({QStringLiteral(" "), QString()}, {a, b}, map);  // all blank: nothing written
  assignTranslations({QStringLiteral("  ")}, {a}, map);               // a blank text for one id: kept out
  // Neither blank call may erase a translation that is already there.
  EXPECT_EQ(map.at(a), QStringLiteral("eins"));
  assignTranslations({QStringLiteral("x"), QString()}, {a, b}, map);  // with another text, a blank is written
  EXPECT_EQ(map, (LineTranslations{{a, QStringLiteral("x")}, {b, QString()}}));
}

}  // namespace
}  // namespace kelvane
