// The relaunched copy's wait: `--relaunch-after <pid>` is taken out of the command line and the
// copy waits until that process has ended, at most the limit.
#include <gtest/gtest.h>

#include <QProcess>

#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "relaunch.h"

namespace kelvane {
namespace {

struct Argv {
  std::vector<std::string> words;
  std::vector<char*> pointers;
  int argc = 0;
  explicit Argv(std::vector<std::string> w) : words(std::move(w)) {
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    argc = int(words.size());
  }
  std::vector<std::string> left() const {
    std::vector<std::string> out;
    for (int i = 0; i < argc; ++i) out.emplace_back(pointers[std::size_t(i)]);
    EXPECT_EQ(pointers[std::size_t(argc)], nullptr);
    return out;
  }
};

TEST(Relaunch, TheFlagAndItsPidAreTakenOutOfTheCommandLine) {
  struct Case {
    std::vector<std::string> in;
    bool found;
    std::vector<std::string> out;
  };
  const std::vector<Case> cases = {
      {{"kelvane", "--relaunch-after", "1", "a.png"}, true, {"kelvane", "a.png"}},
      {{"kelvane", "a.png"}, false, {"kelvane", "a.png"}},
      {{"kelvane", "--relaunch-after"}, true, {"kelvane"}},
      {{"kelvane", "--relaunch-after", "12x", "b"}, true, {"kelvane", "b"}},
  };
  for (const Case& k : cases) {
    Argv argv(k.in);
    EXPECT_EQ(waitAfterRelaunch(argv.argc, argv.pointers.data(), std::chrono::milliseconds(100)), k.found);
    EXPECT_EQ(argv.left(), k.out);
  }
  EXPECT_EQ(relaunchArguments(77), (QStringList{QStringLiteral("--relaunch-after"), QStringLiteral("77")}));
}

TEST(Relaunch, TheCopyWaitsForTheOldProcessAtMostTheLimit) {
  using std::chrono::milliseconds;
  for (const bool endsSoon : {true, false}) {
    SCOPED_TRACE(endsSoon);
    // Not our child: started detached, it is reaped by whoever adopts it, as the old program is.
    qint64 pid = 0;
    ASSERT_TRUE(QProcess::startDetached(QStringLiteral("sleep"),
                                        {endsSoon ? QStringLiteral("0.4") : QStringLiteral("30")}, QString(), &pid));
    Argv argv({"kelvane", "--relaunch-after", std::to_string(pid)});
    const bool found = waitAfterRelaunch(argv.argc, argv.pointers.data(), milliseconds(endsSoon ? 10000 : 300));
    EXPECT_TRUE(found);
    // Back once the old process has ended, or at the limit while it still runs.
    EXPECT_EQ(::kill(pid_t(pid), 0) == 0, !endsSoon);
    if (!endsSoon) ::kill(pid_t(pid), SIGKILL);
  }
}

}  // namespace
}  // namespace kelvane
