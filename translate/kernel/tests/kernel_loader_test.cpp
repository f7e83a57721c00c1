/*
 * Runs the kernel loader against real files: each case copies a build of the test kernel into a
 * temporary folder, hands the loader candidate paths and compares the library, the failure text
 * and the log. The process's own memory map shows which files are open. The last test calls the
 * line functions of the test kernel through the library's table and checks that the outputs it
 * took are given back.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "desktop_testing.h"
#include "kernel_library.h"
#include "kernel_testing.h"
#include "log.h"
#include "program_modules.h"

namespace kelvane {
namespace {

// Left open on purpose: each expectation appends the candidate list and the closing bracket.
const QString kNotFound = QStringLiteral("未找到 libkelvane_translator.so（候选：");

// Whether the file at `path` is mapped into this process (an opened library is).
bool mapped(const QString& path) {
  QFile maps(QStringLiteral("/proc/self/maps"));
  // The map names the path of each mapped file, and install gives each copy a path of its own, so
  // a hit can only mean that copy. An unreadable map counts as not mapped.
  return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(QFile::encodeName(path));
}

// The temporary folder goes away with the fixture, so copies do not carry over from one test to
// the next.
class KernelLoader : public ::testing::Test {
 protected:
  void SetUp() override { test::programHome(); }

  // Puts a copy of the kernel build `build` (or the bytes `garbage`) into a folder of its own under
  // the installed name; a copy, so that every case opens a file of its own.
  QString install(const char* build, const QByteArray& garbage = {}) {
    // The counter gives the folders 1, 2 and so on, since the file name itself is the same for
    // each copy.
    const QString folder = dir.filePath(QString::number(++installed));
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/libkelvane_translator.so");
    if (build != nullptr) {
      EXPECT_TRUE(QFile::copy(test::kernelBuild(build), path));
    } else {
      QFile file(path);
      EXPECT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(garbage);
    }
    return path;
  }

  // Counts in the whole log, not just the part since the test began, so an expected line must be
  // one that no other case writes.
  int timesLogged(const QString& line) { return test::loggedText(test::programHome()).count(line); }

  QTemporaryDir dir;
  int installed = 0;
};

// Walks a table of candidate lists with a new loader for each row. Every row checks the result of
// the first access, the single log line, and that three more accesses change neither.
TEST_F(KernelLoader, EachOutcomeIsLoggedOnceAndKeptForEveryLaterAccess) {
  const QString missing = dir.filePath(QStringLiteral("nowhere/libkelvane_translator.so"));
  const QString garbage = install(nullptr, "#!/bin/sh\nthis is not a shared object\n");
  const QString good = install("KELVANE_TEST_TRANSLATOR");
  const QString abi2 = install("KELVANE_TEST_TRANSLATOR_ABI2");
  const QString noBlocks = install("KELVANE_TEST_TRANSLATOR_NOBLOCKS");
  const QString nullInfo = install("KELVANE_TEST_TRANSLATOR_NULLINFO");
  const QString secondGood = install("KELVANE_TEST_TRANSLATOR");
  const QString build = QStringLiteral("kelvane-test-translator 1 (test build, dictionary models)");
  // An empty `failure` marks a row that is expected to load; only then are `buildInfo` and
  // `opened` compared.
  const struct {
    const char* name;
    QStringList candidates;
    // The failure text, or (for a load) the build text expected and the path opened.
    QString failure;
    QString buildInfo;
    QString opened;
    // A library that fails a check is closed again.
    QString closed;
  } cases[] = {
      {"no candidate", {}, kNotFound + QStringLiteral("[]）"), {}, {}, {}},
      {"a missing file", {missing}, kNotFound + QStringLiteral("[\"") + missing + QStringLiteral("\"]）"), {}, {}, {}},
      // The first file that exists is the only one tried.
      {"not a shared object", {missing, garbage, good}, QStringLiteral("dlopen 失败："), {}, {}, {}},
      {"interface version 2", {abi2}, QStringLiteral("ABI 版本不符：库 2 ≠ 期望 1"), {}, {}, abi2},
      {"no kvt_translate_blocks", {noBlocks}, QStringLiteral("缺必需符号（库版本过旧？）"), {}, {}, noBlocks},
      {"no build text", {nullInfo}, {}, QStringLiteral("?"), nullInfo, {}},
      {"the first that exists", {missing, secondGood, abi2}, {}, build, secondGood, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto loader = KVTranslatorLoaderTesting::make(c.candidates);
    // Making a loader opens nothing: until the first library() call the text is this general one.
    EXPECT_EQ(loader->failureText(), QStringLiteral("翻译内核不可用"));
    const KVTranslatorLibrary* library = loader->library();
    QString line;
    if (c.failure.isEmpty()) {
      ASSERT_NE(library, nullptr) << loader->failureText().toStdString();
      EXPECT_EQ(library->buildInfo, c.buildInfo);
      EXPECT_EQ(library->path, c.opened);
      EXPECT_TRUE(mapped(c.opened));
      // A successful load leaves the general text in place, so the text alone does not tell that
      // loading failed.
      EXPECT_EQ(loader->failureText(), QStringLiteral("翻译内核不可用"));
      line = QStringLiteral("[INFO] [translate] 翻译内核已加载：") + c.buildInfo + QStringLiteral("（") + c.opened +
             QStringLiteral("）");
    } else {
      EXPECT_EQ(library, nullptr);
      const QString failure = loader->failureText();
      EXPECT_TRUE(failure.startsWith(c.failure)) << failure.toStdString();
      // The system's wording differs between machines, so only the beginning is compared and
      // something must follow it.
      if (c.failure.startsWith(QStringLiteral("dlopen"))) {
        // The system's own reason follows.
        EXPECT_GT(failure.size(), c.failure.size() + 5) << failure.toStdString();
      } else {
        EXPECT_EQ(failure, c.failure);
      }
      // Set for the rows where dlopen succeeds and a later check refuses the library; the path
      // must be gone from the map again.
      if (!c.closed.isEmpty()) {
        EXPECT_FALSE(mapped(c.closed));
      }
      line = QStringLiteral("[WARN] [translate] 翻译内核不可用：") + failure + QStringLiteral("——本地引擎判不可用");
    }
    EXPECT_EQ(timesLogged(line), 1) << line.toStdString();
    // Later accesses neither load again nor log again.
    for (int again = 0; again < 3; ++again) EXPECT_EQ(loader->library(), library);
    EXPECT_EQ(timesLogged(line), 1);
  }
  // The garbage file and the later good candidate were never opened.
  EXPECT_FALSE(mapped(good));
}

// Eight threads ask a fresh loader at once; they must get the same pointer, and the log must show
// one load.
TEST_F(KernelLoader, ConcurrentFirstAccessesLoadOnce) {
  const QString path = install("KELVANE_TEST_TRANSLATOR");
  const auto loader = KVTranslatorLoaderTesting::make({path});
  std::vector<const KVTranslatorLibrary*> seen(8, nullptr);
  {
    // The threads join when this block ends, so `seen` is complete before it is read below. Each
    // thread writes only its own slot.
    std::vector<std::jthread> threads;
    for (auto& slot : seen) threads.emplace_back([&loader, &slot] { slot = loader->library(); });
  }
  ASSERT_NE(seen.front(), nullptr);
  for (const KVTranslatorLibrary* library : seen) EXPECT_EQ(library, seen.front());
  // The path is part of the text and new to this test, so a second load by a racing thread would
  // make the count 2.
  EXPECT_EQ(timesLogged(QStringLiteral("翻译内核已加载：") + seen.front()->buildInfo + QStringLiteral("（") + path), 1);
}

TEST_F(KernelLoader, TheProgramLooksOnlyBesideItsOwnFile) {
  // This test program has no kernel beside it: the one candidate is named, and nothing else.
  const QString expected =
      kNotFound + QStringLiteral("[\"") + programModuleFolder() + QStringLiteral("/libkelvane_translator.so\"]）");
  // A precondition of the test: with a kernel beside the program, shared() could load it and the
  // checks below would mean nothing.
  ASSERT_FALSE(QFile::exists(programModuleFolder() + QStringLiteral("/libkelvane_translator.so")));
  EXPECT_EQ(KVTranslatorLibrary::shared(), nullptr);
  EXPECT_EQ(KVTranslatorLibrary::failureText(), expected);
  // Asked again so that the log count below also covers a repeated access after a failure.
  EXPECT_EQ(KVTranslatorLibrary::shared(), nullptr);
  EXPECT_EQ(timesLogged(QStringLiteral("翻译内核不可用：") + expected), 1);
}

// Paths are quoted and separated by a comma and a blank; a quote inside a path gets a backslash,
// while a blank stays as it is.
TEST(KernelLoaderText, CandidateListsReadLikeTheirStandardTextForm) {
  EXPECT_EQ(candidateListText({}), QStringLiteral("[]"));
  EXPECT_EQ(candidateListText({QStringLiteral("/a/b.so"), QStringLiteral("/c d/e\"f.so")}),
            QStringLiteral("[\"/a/b.so\", \"/c d/e\\\"f.so\"]"));
}

}  // namespace
}  // namespace kelvane

namespace kelvane {
namespace {

// The test kernel's line joining and splitting, which the kernel adapter builds on.
TEST(KernelLoaderTestKernel, JoinsLinesAndSplitsTranslationsBackAlongAlignmentsOrProportionally) {
  const KVTranslatorLibrary& kernel = test::testKernel();
  // Taken as a baseline, so that outputs already out before this test do not disturb the
  // comparison at its end.
  const int32_t outputsBefore = test::kernelStats().live_outputs;
  const char* lines[] = {"你好", "世界"};
  char* joined = nullptr;
  char* error = nullptr;
  int32_t spans[4] = {};
  ASSERT_EQ(kernel.joinLines(lines, 2, &joined, spans, &error), KVT_OK);
  EXPECT_STREQ(joined, "你好 世界");
  // Each of the two lines is two characters of three bytes: 0 to 6, the blank at byte 6, then 7 to
  // 13.
  EXPECT_EQ(std::vector<int32_t>(spans, spans + 4), (std::vector<int32_t>{0, 6, 7, 13}));
  EXPECT_EQ(error, nullptr);

  // Target range first, then source range: "hello" at 0 to 5 comes from 你好 at 0 to 6.
  const kvt_align direct[] = {{0, 5, 0, 6, 1.0f}, {6, 11, 7, 13, 1.0f}};
  // Here the source ranges point into the pivot "hello world" and the target ranges into "bonjour
  // monde".
  const kvt_align onward[] = {{0, 7, 0, 5, 1.0f}, {8, 13, 6, 11, 1.0f}};
  const struct {
    const char* name;
    const char* target;
    const kvt_align* sourcePivot;
    int32_t sourcePivotCount;
    const char* pivot;
    const kvt_align* pivotTarget;
    int32_t pivotTargetCount;
    std::vector<std::string> lines;
    int32_t method;
  } cases[] = {
      {"direct alignments", "hello world", direct, 2, nullptr, nullptr, 0, {"hello", "world"}, KVT_METHOD_ALIGNED},
      {"through a pivot",
       "bonjour monde",
       direct,
       2,
       "hello world",
       onward,
       2,
       {"bonjour", "monde"},
       KVT_METHOD_ALIGNED},
      {"no alignments", "hello world", nullptr, 0, nullptr, nullptr, 0, {"hello", "world"}, KVT_METHOD_PROPORTIONAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char** out = nullptr;
    // Starts with the value the aligned cases do not expect, so they would fail if the call left
    // it unwritten.
    int32_t method = KVT_METHOD_PROPORTIONAL;
    ASSERT_EQ(kernel.splitLines(joined, spans, 2, c.target, c.sourcePivot, c.sourcePivotCount, c.pivot, c.pivotTarget,
                                c.pivotTargetCount, &out, &method, &error),
              KVT_OK);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ((std::vector<std::string>{out[0], out[1]}), c.lines);
    EXPECT_EQ(method, c.method);
    // Gives back the two lines and their array, three outputs for each case.
    kernel.stringsFree(out, 2);
  }

  // A bad call answers -1 with a text, which goes back to the kernel like every output.
  char** none = nullptr;
  int32_t method = KVT_METHOD_PROPORTIONAL;
  // The null target is the bad argument. It is refused before the line array is handed out, which
  // is why `none` must stay null.
  EXPECT_EQ(kernel.splitLines(joined, spans, 2, nullptr, nullptr, 0, nullptr, nullptr, 0, &none, &method, &error),
            KVT_ERR_INVALID_ARG);
  EXPECT_EQ(none, nullptr);
  ASSERT_NE(error, nullptr);
  kernel.stringFree(error);
  kernel.stringFree(joined);
  // By now eleven outputs have come and gone: the joined text, the error text and three for each
  // of the three cases.
  EXPECT_EQ(test::kernelStats().live_outputs, outputsBefore);
}

}  // namespace
}  // namespace kelvane
