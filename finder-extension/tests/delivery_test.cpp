// The helper, run as the file managers run it, against the program's real single-instance server.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "desktop_testing.h"
#include "single_instance.h"

namespace kelvane {
namespace {

// Names a file manager hands over unchanged: blanks, quotes, a percent sign, a line break and a
// byte that is not UTF-8.
const std::vector<QByteArray> kNames{QByteArray("a b.png"), QByteArray("it's \"quoted\".jpg"),
                                     QByteArray("100% $HOME `x`.png"), QByteArray("line\nbreak.webp"),
                                     QByteArray("caf\xe9.png")};

struct Received {
  QByteArray scheme;
  QByteArray host;
  std::vector<QByteArray> paths;
};

// Reads a kelvane:// URL by hand, so that the paths come back as bytes.
Received readUrl(const QByteArray& url) {
  Received out;
  const qsizetype colon = url.indexOf("://");
  const qsizetype question = url.indexOf('?');
  out.scheme = url.left(colon);
  out.host = url.mid(colon + 3, question - colon - 3);
  for (const QByteArray& item : url.mid(question + 1).split('&')) {
    if (item.startsWith("path=")) out.paths.push_back(QByteArray::fromPercentEncoding(item.mid(5)));
  }
  return out;
}

class HelperDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.apply();
    ASSERT_TRUE(files_.isValid());
    for (const QByteArray& name : kNames) {
      const QByteArray path = QFile::encodeName(files_.path()) + "/" + name;
      const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      ASSERT_GE(fd, 0) << path.toStdString();
      ::close(fd);
      paths_.push_back(path);
    }
  }

  // Listens on the home's socket with the program's own server.
  void listen() {
    InstanceChannelOptions options;
    options.folder = home_.runtimeFolder() + QStringLiteral("/Kelvane");
    auto claim = claimOrForward(InstanceMessage{}, options);
    ASSERT_TRUE(claim.has_value());
    ASSERT_EQ(claim->role, InstanceClaim::Role::primary);
    server_ = std::make_unique<InstanceServer>(*claim);
    QObject::connect(server_.get(), &InstanceServer::messageReceived,
                     [this](const InstanceMessage& m) { messages_.push_back(m); });
  }

  // Runs `program` to its end with byte arguments while the server takes its request.
  int run(const QByteArray& program, const std::vector<QByteArray>& arguments, const QProcessEnvironment& environment) {
    std::vector<QByteArray> argumentBytes{program};
    argumentBytes.insert(argumentBytes.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (QByteArray& argument : argumentBytes) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> environmentBytes;
    for (const QString& entry : environment.toStringList()) environmentBytes.push_back(entry.toUtf8());
    std::vector<char*> envp;
    for (QByteArray& entry : environmentBytes) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, QFile::encodeName(files_.path()).constData());
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.constData(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int runHelper(const std::vector<QByteArray>& arguments, const QProcessEnvironment& environment) {
    return run(QByteArrayLiteral(KELVANE_FINDER_PROGRAM), arguments, environment);
  }

  int argc_ = 1;
  char name_[16] = "delivery_test";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_{argc_, argv_};
  test::TemporaryHome home_;
  QTemporaryDir files_;
  std::vector<QByteArray> paths_;
  std::unique_ptr<InstanceServer> server_;
  std::vector<InstanceMessage> messages_;

  std::vector<QByteArray> withPaths(std::vector<QByteArray> arguments) const {
    arguments.insert(arguments.end(), paths_.begin(), paths_.end());
    return arguments;
  }
};

TEST_F(HelperDelivery, EachFileManagerHandsOverExactlyTheSelectedPaths) {
  listen();
  // Nemo, Dolphin and Thunar pass the paths as arguments (%F); Nautilus runs a script with fixed
  // arguments and the selection as a newline-separated URI list in its environment.
  QByteArray uris;
  for (const QByteArray& path : paths_) uris += "file://" + path.toPercentEncoding("/") + "\n";
  QProcessEnvironment nautilus = home_.environment();
  nautilus.insert(QStringLiteral("NAUTILUS_SCRIPT_SELECTED_URIS"), QString::fromLatin1(uris));

  struct Run {
    const char* manager;
    std::vector<QByteArray> arguments;
    QProcessEnvironment environment;
  };
  const std::vector<Run> runs{
      {"nemo, dolphin, thunar", withPaths({"compress"}), home_.environment()},
      {"nautilus", {"--nautilus", "compress", "a b.png"}, nautilus},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.manager);
    messages_.clear();
    ASSERT_EQ(runHelper(run.arguments, run.environment), 0);
    ASSERT_EQ(messages_.size(), 1u);
    const InstanceMessage& m = messages_[0];
    EXPECT_EQ(m.kind, InstanceMessage::Kind::fileManagerRequest);
    EXPECT_EQ(m.workingDirectory, QFile::encodeName(files_.path()));
    ASSERT_EQ(m.arguments.size(), 1u);
    const Received url = readUrl(m.arguments[0]);
    EXPECT_EQ(url.scheme, "kelvane");
    EXPECT_EQ(url.host, "compress");
    EXPECT_EQ(url.paths, paths_);
  }
}

TEST_F(HelperDelivery, ASelectionWithNothingUsableSendsNothing) {
  listen();
  EXPECT_EQ(runHelper({"batch", paths_[0]}, home_.environment()), 0);
  EXPECT_TRUE(messages_.empty());
}

TEST_F(HelperDelivery, WithNoProgramRunningNorBesideItTheHandOffFails) {
  // No server listens and the build folder's helper finds no program it may start in a fresh copy.
  QTemporaryDir lonely;
  const QString copy = lonely.path() + QStringLiteral("/kelvane-finder");
  ASSERT_TRUE(QFile::copy(QStringLiteral(KELVANE_FINDER_PROGRAM), copy));
  EXPECT_EQ(run(QFile::encodeName(copy), {"compress", paths_[0]}, home_.environment()), 1);
}

}  // namespace
}  // namespace kelvane
