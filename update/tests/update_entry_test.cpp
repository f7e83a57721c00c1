// The entry flags: --self-check names the version and ends the program; --relaunched-from waits
// for the old process to end (at most its limit) and leaves the command line without itself.

#include <QElapsedTimer>
#include <QProcess>

#include "update_entry.h"
#include "update_manifest.h"
#include "update_testing.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;

struct CommandLine {
  explicit CommandLine(std::vector<std::string> words) : storage(std::move(words)) {
    for (std::string& word : storage) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    argc = static_cast<int>(storage.size());
  }
  std::vector<std::string> remaining() const { return {pointers.begin(), pointers.begin() + argc}; }
  std::vector<std::string> storage;
  std::vector<char*> pointers;
  int argc = 0;
};

// A process that ends by itself after `seconds`, not a child of this one (nothing here must reap it).
qint64 orphanSleeping(const char* seconds) {
  QProcess shell;
  shell.start(QStringLiteral("sh"),
              {QStringLiteral("-c"), QStringLiteral("sleep %1 >/dev/null 2>&1 & echo $!").arg(seconds)});
  shell.waitForFinished();
  return shell.readAllStandardOutput().trimmed().toLongLong();
}

TEST(UpdateEntry, SelfCheckEndsTheProgramAtOnce) {
  CommandLine line({"kelvane", "--self-check"});
  testing::internal::CaptureStdout();
  EXPECT_EQ(handleUpdateEntryFlags(line.argc, line.pointers.data()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), appVersionString().toStdString() + "\n");
}

TEST(UpdateEntry, RelaunchedWaitsForTheOldProcessWithinItsLimit) {
  const qint64 old = orphanSleeping("0.4");
  ASSERT_GT(old, 1);
  CommandLine line({"kelvane", "--relaunched-from=" + std::to_string(old), "kelvane://open"});
  QElapsedTimer timer;
  timer.start();
  EXPECT_EQ(handleUpdateEntryFlags(line.argc, line.pointers.data()), std::nullopt);
  EXPECT_GE(timer.elapsed(), 250);
  EXPECT_EQ(line.remaining(), (std::vector<std::string>{"kelvane", "kelvane://open"}));

  const qint64 stubborn = orphanSleeping("5");
  CommandLine limited({"kelvane", "--relaunched-from=" + std::to_string(stubborn)});
  timer.restart();
  EXPECT_EQ(handleUpdateEntryFlags(limited.argc, limited.pointers.data(), 300ms), std::nullopt);
  EXPECT_LT(timer.elapsed(), 3000);
  EXPECT_EQ(limited.remaining(), (std::vector<std::string>{"kelvane"}));

  CommandLine garbage({"kelvane", "--relaunched-from=12x"});
  EXPECT_EQ(handleUpdateEntryFlags(garbage.argc, garbage.pointers.data()), std::nullopt);
  EXPECT_EQ(garbage.remaining(), (std::vector<std::string>{"kelvane"}));
}

}  // namespace
}  // namespace kelvane
