// The registration of the file-manager integration in a temporary home, checked with the desktop's
// own tools: desktop-file-validate, xmllint, xdg-mime and gio.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "desktop_testing.h"
#include "finder_registrar.h"
#include "log.h"

namespace kelvane {
namespace {

using Record = KVFinderSyncRegistrar::Record;
using Outcome = KVFinderSyncRegistrar::EnableOutcome;

// The first label is also expected as the file name of a Nautilus script, and the towebp label as
// the Name of a Dolphin action, so this text has to survive both as a path and as file content.
const MenuTexts kTexts{QStringLiteral("用 Kelvane 压缩"), QStringLiteral("转 WebP 并压缩（删除原图）"),
                       QStringLiteral("用 Kelvane 批量压缩")};
// An action the user already has in uca.xml, with none of our marks on it. Its tabs, its &amp;
// entity and its final newline matter, because the merged file is compared with it byte for byte.
const QByteArray kUserAction =
    "<action>\n\t<icon>terminal</icon>\n\t<name>Open Terminal &amp; "
    "Here</name>\n\t<unique-id>1700000000-1</unique-id>\n"
    "\t<command>exo-open --working-directory %f --launch TerminalEmulator</command>\n"
    "\t<description></description>\n\t<patterns>*</patterns>\n\t<directories/>\n</action>\n";

// Makes the parent folders as needed and replaces an existing file. A failed open, a short write
// or a refused permission change returns false, so callers can wrap the call in ASSERT_TRUE.
bool writeFileWith(const QString& path, const QByteArray& content, QFileDevice::Permissions permissions = {}) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) return false;
  file.close();
  // The default empty permissions test as false and leave the mode the file was created with.
  return permissions ? file.setPermissions(permissions) : true;
}

// A file that cannot be opened reads as empty, so a comparison with expected content fails in the
// test itself.
QByteArray readBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The exit code stays -1 unless the tool ran to its end, so a check for 0 cannot pass by default.
struct ToolOutput {
  int exitCode = -1;
  QString output;
};
// Both channels are merged, so a test that expects empty output also notices warnings printed to
// standard error while the exit code is 0.
ToolOutput runTool(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  // waitForFinished is also false when the program could not be started, so an absent tool and one
  // still running after 30 s both give -1 and no output.
  if (!process.waitForFinished(30000)) return {};
  return {process.exitCode(), QString::fromUtf8(process.readAll())};
}

// Gives each test a home of its own, placeholder file manager programs and an installed copy of
// the program. Registrars built here write real files into that home but wait in virtual time, and
// the changed environment variables are put back afterwards.
class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.apply();
    // The system's folders are the home's too, so that nothing installed on this machine counts.
    for (const auto& [name, folder] :
         {std::pair{"XDG_DATA_DIRS", "system-data"}, {"XDG_CONFIG_DIRS", "system-config"}}) {
      // The old value is saved before it is overwritten. qgetenv gives a null array for a variable
      // that is not set, which TearDown tells apart from one set to an empty value.
      saved_.emplace_back(name, qgetenv(name));
      qputenv(name, QFile::encodeName(home_.at(QLatin1String(folder))));
    }
    saved_.emplace_back("XDG_CURRENT_DESKTOP", qgetenv("XDG_CURRENT_DESKTOP"));
    // With a desktop named here, the MIME tools could consult that desktop's own lists and
    // handlers, and the answers would depend on the session running the test.
    qunsetenv("XDG_CURRENT_DESKTOP");
    // The folders are read only after the variables point into the home. Read earlier, they could
    // name the real folders of the user running the test.
    folders_ = XdgFolders::fromEnvironment();
    // The file managers the test names: programs of those names on the searched PATH.
    for (FileManager manager : kAllFileManagers)
      ASSERT_TRUE(writeFileWith(bin() + QLatin1Char('/') + fileManagerProgram(manager), "#!/bin/sh\n",
                                QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // A copy of the program in a folder whose name needs quoting in every format.
    ASSERT_TRUE(installCopy(program()));
  }
  // A null value means the variable was not set before, so it is removed again. Setting it to an
  // empty string would leave a different environment behind.
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value.isNull())
        qunsetenv(name);
      else
        qputenv(name, value);
    }
  }

  QString bin() const { return home_.at(QStringLiteral("bin")); }
  QString program() const { return home_.at(QStringLiteral("Apps/it's \"my\" 100% $copy\\/kelvane")); }
  // Only computes the path beside the program; it does not check that the helper exists.
  QString helperOf(const QString& program) const {
    return QFileInfo(program).path() + QStringLiteral("/kelvane-finder");
  }
  // Writes the program and its helper together, because a program without the helper beside it
  // ends in noAppex before anything is registered.
  static bool installCopy(const QString& program) {
    const auto exe = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::WriteOwner;
    return writeFileWith(program, "#!/bin/sh\n", exe) &&
           writeFileWith(QFileInfo(program).path() + QStringLiteral("/kelvane-finder"), "#!/bin/sh\n", exe);
  }

  // The registrar keeps a pointer to clock_ and callbacks that capture this fixture, so it must
  // not outlive the test. nonCanonical_ is read at each call, so a test can change the answer
  // after building a registrar.
  KVFinderSyncRegistrar registrar(const QString& programPath, FileManagerIntegration integration) {
    KVFinderSyncRegistrar::Environment environment;
    environment.integration = std::move(integration);
    environment.programPath = programPath;
    environment.nonCanonical = [this](const QString&) { return nonCanonical_; };
    environment.clock = &clock_;
    // Waiting moves the virtual clock instead of sleeping, so a verification window of seconds
    // takes no real time and its length can be measured.
    environment.pause = [this](std::chrono::milliseconds step) { clock_.advance(step); };
    return KVFinderSyncRegistrar(std::move(environment));
  }
  // Builds a new integration on each call, so a test can replace one function in its own copy and
  // leave later registrars unaffected.
  FileManagerIntegration live() const { return FileManagerIntegration::live(folders_, kTexts, bin()); }
  KVFinderSyncRegistrar registrar(const QString& programPath) { return registrar(programPath, live()); }

  // Every test case runs in a process of its own, so the log is this home's.
  QString log() { return test::loggedText(home_); }
  // Forgets every registration.
  void reset() {
    // The data folder holds the desktop entry and the menu files of Nautilus, Nemo and Dolphin.
    // The program copies lie outside it and survive, so a test can register again straight away.
    QDir(home_.at(QStringLiteral("data"))).removeRecursively();
    QDir(home_.at(QStringLiteral("config/Thunar"))).removeRecursively();
    // The scheme's default is kept here, apart from the desktop entry. Left in place, it would
    // count as an election as soon as the next case writes an entry.
    QFile::remove(home_.at(QStringLiteral("config/mimeapps.list")));
  }

  test::TemporaryHome home_;
  // Only pointers to the names are kept, which works because they are string literals.
  std::vector<std::pair<const char*, QByteArray>> saved_;
  XdgFolders folders_;
  // Starts 1000 hours after the zero time point and moves on when a registrar pauses.
  VirtualClock clock_{WallTime{} + std::chrono::hours(1000)};
  bool nonCanonical_ = false;
};

// Enables once from a home that already has a user's Thunar action, then checks the result twice:
// through our own readers, and through the tools a desktop would use.
TEST_F(Registration, OneClickEnableWritesEveryFileManagersFilesAndTheDesktopsToolsAcceptThem) {
  KELVANE_REQUIRE_TOOLS("desktop-file-validate", "xmllint", "xdg-mime", "gio");
  const QString uca = home_.at(QStringLiteral("config/Thunar/uca.xml"));
  const QByteArray userFile = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n" + kUserAction + "</actions>\n";
  ASSERT_TRUE(writeFileWith(uca, userFile));

  auto copy = registrar(program());
  EXPECT_FALSE(copy.isExtensionEnabled());
  EXPECT_EQ(copy.oneClickEnable(), Outcome::enabled);
  EXPECT_TRUE(copy.isExtensionEnabled());

  // Every file names this copy, read back through each format's quoting.
  const auto files = findManagedFiles(folders_);
  // An empty manager stands for the desktop entry, which belongs to no file manager.
  std::map<std::optional<FileManager>, int> perManager;
  for (const ManagedFile& file : files) {
    ++perManager[file.manager];
    // Menu files must launch the helper, while the desktop entry launches the program itself.
    // Equality with the awkward path shows that quoting and reading back are exact inverses.
    EXPECT_EQ(file.program, file.manager ? helperOf(program()) : program()) << file.file.toStdString();
  }
  // Twelve records in all: 1 + 3 + 3 + 2 + 3. Thunar's three are actions inside the one uca.xml,
  // so this counts registrations and not files on disk.
  EXPECT_EQ(perManager, (std::map<std::optional<FileManager>, int>{{std::nullopt, 1},
                                                                   {FileManager::nautilus, 3},
                                                                   {FileManager::nemo, 3},
                                                                   {FileManager::dolphin, 2},
                                                                   {FileManager::thunar, 3}}));
  const QString data = home_.at(QStringLiteral("data"));
  // Nautilus shows the file name as the menu text and offers only executable scripts, so both the
  // name and the mode are part of the registration.
  EXPECT_TRUE(QFileInfo(data + QStringLiteral("/nautilus/scripts/用 Kelvane 压缩")).isExecutable());
  EXPECT_TRUE(QFileInfo(data + QStringLiteral("/kio/servicemenus/kelvane-images.desktop")).isExecutable());
  EXPECT_TRUE(QFileInfo::exists(data + QStringLiteral("/nemo/actions/kelvane-3-batch.nemo_action")));

  const QString entry = data + QStringLiteral("/applications/kelvane.desktop");
  const ToolOutput validated = runTool(QStringLiteral("desktop-file-validate"), {entry});
  EXPECT_EQ(validated.exitCode, 0) << validated.output.toStdString();
  // The validator can print warnings and still exit with 0, so silence is required as well.
  EXPECT_TRUE(validated.output.isEmpty()) << validated.output.toStdString();
  // Dolphin's Type=Service files are not for desktop-file-validate; our reader checks them.
  const auto images = readKeyFile(data + QStringLiteral("/kio/servicemenus/kelvane-images.desktop"));
  ASSERT_TRUE(images.has_value());
  EXPECT_EQ(images->at(QStringLiteral("Desktop Entry")).at(QStringLiteral("Type")), QStringLiteral("Service"));
  // The list ends in a semicolon, and each name in it needs a group called "Desktop Action" plus
  // that name, as the next check reads.
  EXPECT_EQ(images->at(QStringLiteral("Desktop Entry")).at(QStringLiteral("Actions")),
            QStringLiteral("kelvane_compress;kelvane_towebp;"));
  EXPECT_EQ(images->at(QStringLiteral("Desktop Action kelvane_towebp")).at(QStringLiteral("Name")), kTexts.towebp);

  const ToolOutput xml = runTool(QStringLiteral("xmllint"), {QStringLiteral("--noout"), uca});
  EXPECT_EQ(xml.exitCode, 0) << xml.output.toStdString();
  const QByteArray merged = readBytes(uca);
  // The user's action must come first and unchanged, with ours added after it. The closing tag is
  // left out of the expected text because our actions stand before it.
  EXPECT_TRUE(merged.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n" + kUserAction))
      << merged.toStdString();

  const ToolOutput query = runTool(
      QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), QLatin1String(kSchemeMimeType)});
  EXPECT_EQ(query.output.trimmed(), QStringLiteral("kelvane.desktop"));
  const ToolOutput gio = runTool(QStringLiteral("gio"), {QStringLiteral("mime"), QLatin1String(kSchemeMimeType)});
  // Only the end of the sentence gio prints is matched, so its wording before the colon does not
  // matter.
  EXPECT_TRUE(gio.output.contains(QStringLiteral(": kelvane.desktop"))) << gio.output.toStdString();

  // An empty action list written as <actions/> takes our actions too.
  ASSERT_TRUE(writeFileWith(uca, "<?xml version=\"1.0\"?>\n<actions />\n"));
  ASSERT_TRUE(writeMenuFiles(FileManager::thunar, helperOf(program()), folders_, kTexts));
  EXPECT_EQ(runTool(QStringLiteral("xmllint"), {QStringLiteral("--noout"), uca}).exitCode, 0);
  // One mark for each Thunar action, the same three as in the count above.
  EXPECT_EQ(readBytes(uca).count("<unique-id>x-kelvane-managed-"), 3);
  // Puts back the file as the enable left it, so that the next call starts from a complete
  // registration.
  ASSERT_TRUE(writeFileWith(uca, merged));

  // Enabled once: a second call changes nothing.
  const QByteArray before = readBytes(uca);
  EXPECT_EQ(copy.oneClickEnable(), Outcome::enabled);
  EXPECT_EQ(readBytes(uca), before);
  // The second call returned before the line that logs a start, so an enabled copy is recognised
  // without running the procedure again.
  EXPECT_EQ(log().count(QStringLiteral("一键启用开始")), 1);
}

// The removed copy's path is never created on disk; only registrations naming it exist. Ours must
// replace them, while two files of the user that resemble ours are kept.
TEST_F(Registration, GhostFilesGoWhileUnmarkedFilesOfTheSameNameStay) {
  // Another copy registered first and holds the scheme's default; then it was deleted.
  const QString removed = home_.at(QStringLiteral("Old/kelvane"));
  ASSERT_TRUE(writeMenuFiles(FileManager::nemo, helperOf(removed), folders_, kTexts));
  ASSERT_TRUE(writeDesktopEntry(removed, folders_));
  ASSERT_EQ(runTool(QStringLiteral("xdg-mime"),
                    {QStringLiteral("default"), QLatin1String(kDesktopEntryId), QLatin1String(kSchemeMimeType)})
                .exitCode,
            0);
  // The user's own service menu under one of our names, and a user script in Nautilus's folder.
  const QString userMenu = home_.at(QStringLiteral("data/kio/servicemenus/kelvane-folders.desktop"));
  // It has the name of one of our Dolphin files but carries no mark of ours, so it may be neither
  // overwritten nor deleted.
  const QByteArray userMenuText = "[Desktop Entry]\nType=Service\nMimeType=inode/directory;\nActions=mine;\n";
  ASSERT_TRUE(writeFileWith(userMenu, userMenuText));
  const QString userScript = home_.at(QStringLiteral("data/nautilus/scripts/Kelvane 备份"));
  // Neither the Kelvane in its name nor the helper call in its body makes a script ours.
  ASSERT_TRUE(writeFileWith(userScript, "#!/bin/sh\nexec /opt/Old/kelvane-finder --nautilus compress\n"));

  auto copy = registrar(program());
  // The desktop entry comes first and is the one that carries the election flag. Nemo's three
  // files follow as separate records with the same path, so duplicates are kept.
  EXPECT_EQ(copy.listRecords(),
            (std::vector<Record>{
                {removed, true}, {helperOf(removed), false}, {helperOf(removed), false}, {helperOf(removed), false}}));
  // The election sits on the ghost: reconciling moves it even though it never elects on its own.
  copy.reconcile(false);
  for (const ManagedFile& file : findManagedFiles(folders_))
    EXPECT_TRUE(file.program == program() || file.program == helperOf(program())) << file.file.toStdString();
  EXPECT_TRUE(copy.isOwnElected());
  EXPECT_EQ(readBytes(userMenu), userMenuText);
  EXPECT_TRUE(QFileInfo::exists(userScript));
  // Dolphin's files could not all be written, so the integration is not complete.
  EXPECT_FALSE(copy.isExtensionEnabled());
  const QString text = log();
  // Four records are pruned: the one desktop entry and Nemo's three menu files.
  EXPECT_TRUE(text.contains(QStringLiteral("剪除幽灵记录 4 条："))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("写入 dolphin 菜单文件失败：已有同名的其他文件，未改动: ") + userMenu))
      << text.toStdString();
}

// Each case builds real registrations, lists them and passes the list to planPrune, so both the
// listing and the decision are checked. The direct calls at the end cover lists that are hard to
// produce with files.
TEST_F(Registration, PlanPruneOverOurRecords) {
  const QString other = home_.at(QStringLiteral("Other/kelvane"));
  // The other copy is fully installed and still counts as a ghost below: what matters is that a
  // record belongs to another copy, not that its program is gone.
  ASSERT_TRUE(installCopy(other));
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<Record> records;
    // One path per ghost record, repeats included, so a copy with three menu files appears three
    // times.
    QStringList ghosts;
    bool electIfNone;
    bool needsElection;
  };
  // The default names the entry's id and not a program, so the election goes to whichever copy
  // wrote the desktop entry last. Each case therefore has to write the entry first.
  const auto elect = [] {
    runTool(QStringLiteral("xdg-mime"),
            {QStringLiteral("default"), QLatin1String(kDesktopEntryId), QLatin1String(kSchemeMimeType)});
  };
  // The first two cases differ only in electIfNone: with no election anywhere, only one-click asks
  // for one. An election held by a ghost is moved even when electIfNone is false.
  const std::vector<Case> cases{
      {"nothing registered, reconcile", [] {}, {}, {}, false, false},
      {"nothing registered, one-click", [] {}, {}, {}, true, true},
      {"elected ghost",
       [&] {
         ASSERT_TRUE(writeDesktopEntry(other, folders_));
         elect();
       },
       {{other, true}},
       {other},
       false,
       true},
      {"own elected beside a ghost's menu",
       [&] {
         ASSERT_TRUE(writeMenuFiles(FileManager::nemo, helperOf(other), folders_, kTexts));
         ASSERT_TRUE(writeDesktopEntry(program(), folders_));
         elect();
       },
       {{program(), true}, {helperOf(other), false}, {helperOf(other), false}, {helperOf(other), false}},
       {helperOf(other), helperOf(other), helperOf(other)},
       false,
       false},
      {"own registered, nothing elected",
       [&] { ASSERT_TRUE(writeDesktopEntry(program(), folders_)); },
       {{program(), false}},
       {},
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one home, so each starts from an empty registration.
    reset();
    c.arrange();
    auto copy = registrar(program());
    const auto records = copy.listRecords();
    EXPECT_EQ(records, c.records);
    const auto plan = KVFinderSyncRegistrar::planPrune(records, copy.ownCopy(), c.electIfNone);
    EXPECT_EQ(plan, (KVFinderSyncRegistrar::Plan{c.ghosts, c.needsElection}));
  }

  // The rules themselves: an own record listed twice is decided by the first.
  const KVFinderSyncRegistrar::OwnCopy own{QStringLiteral("/a/kelvane"), QStringLiteral("/a/kelvane-finder")};
  // The first own record is not elected, so an election is needed even with electIfNone false; the
  // second record's true does not count for this copy.
  EXPECT_TRUE(KVFinderSyncRegistrar::planPrune({{own.program, false}, {own.program, true}}, own, false).needsElection);
  // An elected own record settles it, even beside another elected copy and with electIfNone true.
  EXPECT_FALSE(KVFinderSyncRegistrar::planPrune({{own.program, true}, {QStringLiteral("/b/kelvane"), true}}, own, true)
                   .needsElection);
  // Canonically equivalent spellings are the same path.
  const KVFinderSyncRegistrar::OwnCopy accented{QStringLiteral("/caf\u00e9/kelvane"), QStringLiteral("/x")};
  // The first path has é as one character, the second as e with a combining accent. Compared by
  // code units, our own record would be pruned as a ghost.
  EXPECT_TRUE(KVFinderSyncRegistrar::planPrune({{QStringLiteral("/cafe\u0301/kelvane"), true}}, accented, false)
                  .ghostPaths.isEmpty());
}

// Goes through the outcomes from the earliest refusal to full success. Each step removes or
// replaces one condition, and reset() separates the attempts that may have written files.
TEST_F(Registration, OneClickOutcomesInOrder) {
  // No helper beside the program: noAppex, before the location is looked at.
  nonCanonical_ = true;
  const QString bare = home_.at(QStringLiteral("Bare/kelvane"));
  ASSERT_TRUE(writeFileWith(bare, "#!/bin/sh\n", QFileDevice::ReadOwner | QFileDevice::ExeOwner));
  EXPECT_EQ(registrar(bare).oneClickEnable(), Outcome::noAppex);
  // No file manager installed: no integration either.
  FileManagerIntegration none = live();
  // The helper is present here, so an empty list of file managers is enough on its own to give
  // noAppex.
  none.installedFileManagers = [] { return std::vector<FileManager>{}; };
  EXPECT_EQ(registrar(program(), none).oneClickEnable(), Outcome::noAppex);
  EXPECT_FALSE(registrar(program(), none).hasBundledExtension());
  // A temporary or removable location: nothing is written.
  EXPECT_EQ(registrar(program()).oneClickEnable(), Outcome::nonCanonical);
  EXPECT_TRUE(findManagedFiles(folders_).empty());
  nonCanonical_ = false;

  // A uca.xml that does not parse is left alone and the enable is rejected with a log line.
  const QString uca = home_.at(QStringLiteral("config/Thunar/uca.xml"));
  // Cut off inside an element, so there is no sound place to add our actions without risking the
  // user's text.
  const QByteArray broken = "<actions><action><name>half";
  ASSERT_TRUE(writeFileWith(uca, broken));
  EXPECT_EQ(registrar(program()).oneClickEnable(), Outcome::electionRejected);
  EXPECT_EQ(readBytes(uca), broken);
  EXPECT_TRUE(log().contains(QStringLiteral("uca.xml 无法解析，未改动"))) << log().toStdString();
  reset();

  // An election that never shows: rejected after the 2 s window of listings.
  FileManagerIntegration deaf = live();
  int elections = 0;
  // Reports success without setting a default, so only the listings afterwards can reveal that
  // nothing happened.
  deaf.electSchemeHandler = [&elections] { return ++elections > 0; };
  const WallTime start = clock_.now();
  EXPECT_EQ(registrar(program(), deaf).oneClickEnable(), Outcome::electionRejected);
  // The waiting repeats the listing, not the election.
  EXPECT_EQ(elections, 1);
  // Virtual time passes through the registrar's pauses, so this shows that it used the whole
  // window before giving up.
  EXPECT_GE(clock_.now() - start, std::chrono::milliseconds(2000));
  EXPECT_TRUE(log().contains(QStringLiteral("一键启用失败：election 写入后验证未落位")));
  reset();

  // Elected, but one file manager's files never show (here its folder cannot be written): elected.
  FileManagerIntegration partial = live();
  // Thunar's write claims success but creates nothing. A reported error would reject the enable; a
  // silent gap like this one is found only when the files are listed.
  partial.writeMenuFiles = [this](FileManager manager, const QString& helper) -> std::expected<void, QString> {
    if (manager == FileManager::thunar) return {};
    return writeMenuFiles(manager, helper, folders_, kTexts);
  };
  // The scheme's default is ours but Thunar's actions are absent, which is the state between
  // rejected and enabled.
  EXPECT_EQ(registrar(program(), partial).oneClickEnable(), Outcome::elected);

  // And with everything in place: enabled, and at once on the next call.
  EXPECT_EQ(registrar(program()).oneClickEnable(), Outcome::enabled);
  EXPECT_EQ(registrar(program()).oneClickEnable(), Outcome::enabled);
}

TEST_F(Registration, AFolderThatCannotBeMadeRejectsTheEnable) {
  // A file where Nemo's folder belongs: the actions folder cannot be made, whoever runs the test.
  ASSERT_TRUE(writeFileWith(home_.at(QStringLiteral("data/nemo")), "not a folder"));
  EXPECT_EQ(registrar(program()).oneClickEnable(), Outcome::electionRejected);
  EXPECT_TRUE(log().contains(QStringLiteral("写入 nemo 菜单文件失败：无法创建文件夹"))) << log().toStdString();
  // The file in the way is the user's and must not be removed to make room.
  EXPECT_EQ(readBytes(home_.at(QStringLiteral("data/nemo"))), "not a folder");
}

TEST_F(Registration, SettingsRevealTheMenuFolderAndTheLocationCheckKnowsTemporaryPlaces) {
  FileManagerIntegration integration = live();
  QString opened;
  // Records the folder instead of opening a window, and reports success.
  integration.openFolder = [&opened](const QString& folder) {
    opened = folder;
    return true;
  };
  registrar(program(), integration).openExtensionSettings();
  // All file managers are installed here, and Nautilus's folder is the one shown.
  EXPECT_EQ(opened, home_.at(QStringLiteral("data/nautilus/scripts")));
  // Nothing was enabled in this test, yet the folder exists when it is opened.
  EXPECT_TRUE(QFileInfo(opened).isDir());

  for (const QString& path : {QDir::tempPath() + QStringLiteral("/x/kelvane"), QStringLiteral("/media/u/stick/kelvane"),
                              QStringLiteral("/run/media/u/stick/kelvane")})
    EXPECT_TRUE(KVFinderSyncRegistrar::isNonCanonicalPath(path)) << path.toStdString();
  // Text keys start with "desktop.", so that prefix would mean the key itself was shown instead of
  // its text.
  EXPECT_FALSE(KVFinderSyncRegistrar::manualPathText().startsWith(QStringLiteral("desktop.")));
}

}  // namespace
}  // namespace kelvane
