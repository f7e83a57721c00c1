// The helper, run as the file managers run it, against the program's real single-instance server.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "desktop_testing.h"
#include "file_manager_integration.h"
#include "locations.h"
#include "single_instance_server.h"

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
    return run(QByteArray(kelvane::test::location("KELVANE_FINDER_PROGRAM")), arguments, environment);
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

// A command line as a file manager runs it: %F becomes the quoted paths and %% a percent sign,
// and the result goes through a shell's parser.
std::vector<QByteArray> throughShell(QByteArray command, const std::vector<QByteArray>& paths) {
  QByteArray quoted;
  for (const QByteArray& path : paths) quoted += " " + shellQuote(path);
  command.replace("%%", "\x01").replace(" %F", quoted).replace('\x01', '%');
  return {"/bin/sh", "-c", command};
}

QByteArray keyFileValue(const QString& path, const QString& group, const QString& key) {
  const auto file = readKeyFile(path);
  if (!file || !file->contains(group) || !file->at(group).contains(key)) return {};
  // Key-file escapes: only the backslash is doubled in what we read here.
  return file->at(group).at(key).toUtf8().replace("\\\\", "\\");
}

TEST_F(HelperDelivery, TheMenuFilesRunTheHelperWithTheSelection) {
  listen();
  // The helper installed in a folder whose name needs quoting in every format.
  const QString folder = home_.at(QStringLiteral("Apps/it's \"odd\" 100% $HOME `x` \\"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString helper = folder + QStringLiteral("/kelvane-finder");
  ASSERT_TRUE(QFile::copy(QString::fromUtf8(kelvane::test::location("KELVANE_FINDER_PROGRAM")), helper));
  XdgFolders folders = XdgFolders::fromEnvironment();
  const MenuTexts texts{QStringLiteral("压缩"), QStringLiteral("转换"), QStringLiteral("批量")};
  for (FileManager manager : kAllFileManagers) ASSERT_TRUE(writeMenuFiles(manager, helper, folders, texts));

  QByteArray uris;
  for (const QByteArray& path : paths_) uris += "file://" + path.toPercentEncoding("/") + "\n";
  QProcessEnvironment nautilus = home_.environment();
  nautilus.insert(QStringLiteral("NAUTILUS_SCRIPT_SELECTED_URIS"), QString::fromLatin1(uris));
  const QString data = home_.at(QStringLiteral("data"));

  QByteArray thunarCommand;
  {
    QFile uca(home_.at(QStringLiteral("config/Thunar/uca.xml")));
    ASSERT_TRUE(uca.open(QIODevice::ReadOnly));
    QXmlStreamReader reader(&uca);
    while (!reader.atEnd() && thunarCommand.isEmpty()) {
      if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QStringLiteral("command"))
        thunarCommand = reader.readElementText().toUtf8();
    }
    ASSERT_FALSE(reader.hasError());
  }
  struct Run {
    const char* manager;
    QByteArray program;
    std::vector<QByteArray> arguments;
    QProcessEnvironment environment;
  };
  const auto shell = [this](const QByteArray& command) {
    auto argv = throughShell(command, paths_);
    return Run{"", argv[0], {argv[1], argv[2]}, home_.environment()};
  };
  std::vector<Run> runs;
  // Nautilus runs the script itself, with the names in the folder as arguments.
  runs.push_back(
      {"nautilus", QFile::encodeName(data + QStringLiteral("/nautilus/scripts/压缩")), {"a b.png"}, nautilus});
  Run nemo = shell(keyFileValue(data + QStringLiteral("/nemo/actions/kelvane-1-compress.nemo_action"),
                                QStringLiteral("Nemo Action"), QStringLiteral("Exec")));
  nemo.manager = "nemo";
  runs.push_back(nemo);
  Run dolphin = shell(keyFileValue(data + QStringLiteral("/kio/servicemenus/kelvane-images.desktop"),
                                   QStringLiteral("Desktop Action kelvane_compress"), QStringLiteral("Exec")));
  dolphin.manager = "dolphin";
  runs.push_back(dolphin);
  Run thunar = shell(thunarCommand);
  thunar.manager = "thunar";
  runs.push_back(thunar);

  for (const Run& r : runs) {
    SCOPED_TRACE(r.manager);
    messages_.clear();
    ASSERT_EQ(run(r.program, r.arguments, r.environment), 0) << r.arguments.back().toStdString();
    ASSERT_EQ(messages_.size(), 1u);
    ASSERT_EQ(messages_[0].arguments.size(), 1u);
    const Received url = readUrl(messages_[0].arguments[0]);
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
  ASSERT_TRUE(QFile::copy(QString::fromUtf8(kelvane::test::location("KELVANE_FINDER_PROGRAM")), copy));
  EXPECT_EQ(run(QFile::encodeName(copy), {"compress", paths_[0]}, home_.environment()), 1);
}

}  // namespace
}  // namespace kelvane
