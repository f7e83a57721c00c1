// The files that put our items into the desktop's file managers, and the handler of kelvane: URLs.
// Nautilus gets scripts, Nemo actions, Dolphin service menus and Thunar custom actions merged into
// the user's uca.xml; every file (or Thunar action) we write carries our marker, and only marked
// ones are ever changed or removed. The desktop entry kelvane.desktop handles the URL scheme; the
// default handler is read through the XDG mimeapps lookup and set with xdg-mime.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace kelvane {

enum class FileManager { nautilus, nemo, dolphin, thunar };
inline constexpr FileManager kAllFileManagers[] = {FileManager::nautilus, FileManager::nemo, FileManager::dolphin,
                                                   FileManager::thunar};
// The program name found on PATH: "nautilus", "nemo", "dolphin", "thunar".
QString fileManagerProgram(FileManager manager);

inline constexpr char kManagedKey[] = "X-Kelvane-Managed";
inline constexpr char kSchemeMimeType[] = "x-scheme-handler/kelvane";
inline constexpr char kDesktopEntryId[] = "kelvane.desktop";
// The unique-id prefix of our Thunar actions, their marker inside the user's uca.xml.
inline constexpr char kThunarIdPrefix[] = "x-kelvane-managed-";

// The XDG base folders, read from the environment or given by tests.
struct XdgFolders {
  QString dataHome;
  QString configHome;
  QStringList dataDirs;
  QStringList configDirs;
  // XDG_CURRENT_DESKTOP, lower-cased, in order.
  QStringList currentDesktops;
  static XdgFolders fromEnvironment();
};

// The menu titles, in menu order.
struct MenuTexts {
  QString compress;
  QString towebp;
  QString batch;
};

// One of our files found on disk; in uca.xml one of our actions.
struct ManagedFile {
  QString file;
  // None for the desktop entry.
  std::optional<FileManager> manager;
  // The helper or program the file runs.
  QString program;
  // Under the user's own folders; system-wide files are never changed.
  bool userOwned = true;
  // Thunar: the action's unique-id inside uca.xml.
  QString entry;
  bool operator==(const ManagedFile&) const = default;
};

// Quoting of one argument for the formats we write.
// Desktop Entry Exec (used by Nemo and Dolphin too): double-quoted with \ " ` $ escaped, % doubled,
// then escaped as a key-file string value.
QString desktopExecArgument(const QString& argument);
// POSIX shell: single-quoted.
QByteArray shellQuote(const QByteArray& argument);
// The arguments of an Exec value written as above (key-file unescaping, quotes, %%), and the
// program it runs (behind /usr/bin/env when that comes first).
std::optional<QStringList> execArguments(const QString& execValue);
std::optional<QString> firstExecArgument(const QString& execValue);
// The first word of a shell command line in single or double quotes, or bare.
std::optional<QByteArray> firstShellWord(const QByteArray& command);

// A key file (.desktop, .nemo_action, mimeapps.list): group -> key -> raw value.
using KeyFile = std::map<QString, std::map<QString, QString>>;
std::optional<KeyFile> readKeyFile(const QString& path);

struct MenuFile {
  QString path;
  QByteArray content;
  mode_t mode = 0644;
};
// The files of one file manager naming `helper` (Thunar: none; its actions go into uca.xml).
std::vector<MenuFile> menuFilesFor(FileManager manager, const QString& helper, const XdgFolders& folders,
                                   const MenuTexts& texts);
// Our Thunar actions as uca.xml <action> elements.
QString thunarActions(const QString& helper, const MenuTexts& texts);
QString thunarFile(const XdgFolders& folders);
// kelvane.desktop naming `program`.
QByteArray desktopEntry(const QString& program);
QString desktopEntryPath(const XdgFolders& folders);

// Every file of ours in the user's and the system's folders, in a fixed order.
std::vector<ManagedFile> findManagedFiles(const XdgFolders& folders);

// Writes the file manager's files (merging into uca.xml for Thunar). An unmarked file where ours
// would go, a uca.xml that does not parse or a folder that cannot be written is an error, and the
// user's files stay as they are.
std::expected<void, QString> writeMenuFiles(FileManager manager, const QString& helper, const XdgFolders& folders,
                                            const MenuTexts& texts);
std::expected<void, QString> writeDesktopEntry(const QString& program, const XdgFolders& folders);
// Removes one of our files (in uca.xml: our action); refuses system-wide and unmarked ones.
std::expected<void, QString> removeManagedFile(const ManagedFile& file, const XdgFolders& folders);

// The desktop ID the XDG mimeapps lookup names as the default for `mimeType` (desktop-specific
// lists first in each folder); empty when none names an installed entry.
QString defaultApplication(const QString& mimeType, const XdgFolders& folders);
// Where the desktop ID `id` is installed: the data home first, then the data dirs.
QString desktopFilePath(const QString& id, const XdgFolders& folders);

// A tool run with an argument list; its error output discarded, killed after `timeout`.
struct ToolRun {
  bool started = false;
  bool timedOut = false;
  int exitCode = -1;
  QByteArray output;
};
ToolRun runTool(const QString& program, const QStringList& arguments, std::chrono::milliseconds timeout);

// The file managers whose programs are on `searchPath` (a PATH value).
std::vector<FileManager> findFileManagers(const QString& searchPath);

// What the registration needs of the system, so that tests can give fakes.
struct FileManagerIntegration {
  std::function<std::vector<FileManager>()> installedFileManagers;
  std::function<std::vector<ManagedFile>()> managedFiles;
  std::function<std::expected<void, QString>(FileManager, const QString& helper)> writeMenuFiles;
  std::function<std::expected<void, QString>(const QString& program)> writeDesktopEntry;
  std::function<std::expected<void, QString>(const ManagedFile&)> remove;
  // The file the scheme's default handler resolves to; empty when none.
  std::function<QString()> schemeDefaultFile;
  // Makes kelvane.desktop the scheme's default (xdg-mime default); true when the tool ran.
  std::function<bool()> electSchemeHandler;
  // Opens a folder for the user.
  std::function<bool(const QString& folder)> openFolder;
  // The folder our menu files live in, for the settings action.
  std::function<QString()> menuFolder;

  static FileManagerIntegration live(const XdgFolders& folders, const MenuTexts& texts, const QString& searchPath);
};

// An in-memory stand-in for tests: the installed file managers, our files and the scheme's default
// as plain values, changed by the operations as the real ones change the disk.
struct FakeFileManagerIntegration {
  std::vector<FileManager> installed;
  std::vector<ManagedFile> files;
  QString defaultFile;
  int listings = 0;
  int writes = 0;
  int elections = 0;
  // The integration over this object; it must outlive the integration.
  FileManagerIntegration integration();
  static QString entryFile() { return QStringLiteral("/fake/applications/kelvane.desktop"); }
};

}  // namespace kelvane
