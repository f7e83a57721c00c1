#include "file_manager_integration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <sys/stat.h>

#include "durable_file.h"
#include "file_manager.h"

namespace kelvane {

namespace {

constexpr std::chrono::milliseconds kToolTimeout{10000};
constexpr char kEnvProgram[] = "/usr/bin/env";
const QStringList kImageExtensions{QStringLiteral("png"),  QStringLiteral("jpg"),  QStringLiteral("jpeg"),
                                   QStringLiteral("webp"), QStringLiteral("heic"), QStringLiteral("heif"),
                                   QStringLiteral("gif"),  QStringLiteral("bmp"),  QStringLiteral("tif"),
                                   QStringLiteral("tiff"), QStringLiteral("avif")};
const QStringList kImageMimeTypes{
    QStringLiteral("image/png"),  QStringLiteral("image/jpeg"), QStringLiteral("image/webp"),
    QStringLiteral("image/heic"), QStringLiteral("image/heif"), QStringLiteral("image/gif"),
    QStringLiteral("image/bmp"),  QStringLiteral("image/tiff"), QStringLiteral("image/avif")};

// What the viewer opens when a file manager hands a file to the program: the images it compresses,
// SVG and the videos it plays.
const QStringList kViewerMimeTypes{
    QStringLiteral("image/png"),       QStringLiteral("image/jpeg"),      QStringLiteral("image/webp"),
    QStringLiteral("image/heic"),      QStringLiteral("image/heif"),      QStringLiteral("image/gif"),
    QStringLiteral("image/bmp"),       QStringLiteral("image/tiff"),      QStringLiteral("image/avif"),
    QStringLiteral("image/svg+xml"),   QStringLiteral("video/mp4"),       QStringLiteral("video/x-m4v"),
    QStringLiteral("video/quicktime"), QStringLiteral("video/x-msvideo"), QStringLiteral("video/x-matroska"),
    QStringLiteral("video/webm")};

struct Item {
  const char* action;
  const char* icon;
  bool folders;
};
constexpr Item kItems[] = {
    {"compress", "image-x-generic", false}, {"towebp", "view-refresh", false}, {"batch", "folder", true}};

QString titleOf(const MenuTexts& texts, std::string_view action) {
  if (action == "compress") return texts.compress;
  if (action == "towebp") return texts.towebp;
  return texts.batch;
}

QStringList splitPathList(const QString& value) {
  QStringList out;
  for (const QString& part : value.split(QLatin1Char(':'), Qt::SkipEmptyParts))
    if (QDir::isAbsolutePath(part)) out << QDir::cleanPath(part);
  return out;
}

QString envFolder(const char* name, const QString& fallback) {
  const QString value = QFile::decodeName(qgetenv(name));
  return QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : fallback;
}

// Key-file string escaping of a value.
QString keyFileEscape(const QString& value) {
  QString out;
  for (const QChar c : value) {
    if (c == QLatin1Char('\\'))
      out += QStringLiteral("\\\\");
    else if (c == QLatin1Char('\n'))
      out += QStringLiteral("\\n");
    else if (c == QLatin1Char('\t'))
      out += QStringLiteral("\\t");
    else if (c == QLatin1Char('\r'))
      out += QStringLiteral("\\r");
    else
      out += c;
  }
  return out;
}

QString keyFileUnescape(const QString& value) {
  QString out;
  for (qsizetype i = 0; i < value.size(); ++i) {
    if (value[i] != QLatin1Char('\\') || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    const QChar next = value[++i];
    if (next == QLatin1Char('s'))
      out += QLatin1Char(' ');
    else if (next == QLatin1Char('n'))
      out += QLatin1Char('\n');
    else if (next == QLatin1Char('t'))
      out += QLatin1Char('\t');
    else if (next == QLatin1Char('r'))
      out += QLatin1Char('\r');
    else
      out += next;
  }
  return out;
}

QString xmlEscape(const QString& text) { return text.toHtmlEscaped(); }

bool hasMarker(const KeyFile& file) {
  for (const auto& [group, keys] : file) {
    const auto it = keys.find(QString::fromLatin1(kManagedKey));
    if (it != keys.end() && it->second == QStringLiteral("true")) return true;
  }
  return false;
}

// The program the Exec line of any group of a marked key file names.
QString execProgram(const KeyFile& file) {
  for (const auto& [group, keys] : file) {
    const auto it = keys.find(QStringLiteral("Exec"));
    if (it == keys.end()) continue;
    if (auto program = firstExecArgument(it->second)) return *program;
  }
  return {};
}

QByteArray nautilusMarkerLine() { return QByteArray("# ") + kManagedKey + "=true\n"; }

QString nautilusFolder(const XdgFolders& folders) { return folders.dataHome + QStringLiteral("/nautilus/scripts"); }
QString nemoFolder(const QString& dataDir) { return dataDir + QStringLiteral("/nemo/actions"); }
QString dolphinFolder(const QString& dataDir) { return dataDir + QStringLiteral("/kio/servicemenus"); }

// A Nautilus script of ours: the marker line and "exec '<helper>' --nautilus <action>".
std::optional<QString> nautilusScriptProgram(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray content = file.read(64 * 1024);
  if (!content.startsWith("#!") || !content.contains("\n" + nautilusMarkerLine())) return std::nullopt;
  const qsizetype exec = content.indexOf("\nexec ");
  if (exec < 0) return QString();
  auto word = firstShellWord(content.mid(exec + 6));
  return word ? QFile::decodeName(*word) : QString();
}

struct ThunarAction {
  QString id;
  QString command;
  qsizetype begin = 0;
  qsizetype end = 0;
};
struct ThunarDocument {
  QString text;
  std::vector<ThunarAction> actions;
  // Where </actions> begins.
  qsizetype rootEnd = -1;
};

// Parses uca.xml; none when it is not a well-formed <actions> document.
std::optional<ThunarDocument> parseThunar(const QString& text) {
  ThunarDocument document{text, {}, -1};
  QXmlStreamReader reader(text);
  int depth = 0;
  ThunarAction current;
  QString field;
  bool rootSeen = false;
  while (!reader.atEnd()) {
    switch (reader.readNext()) {
      case QXmlStreamReader::StartElement:
        ++depth;
        if (depth == 1) {
          if (reader.name() != QStringLiteral("actions")) return std::nullopt;
          rootSeen = true;
        } else if (depth == 2 && reader.name() == QStringLiteral("action")) {
          // The reader's offsets lie past the tags; the tags themselves are found in the text.
          current = ThunarAction{{}, {}, text.lastIndexOf(QStringLiteral("<action"), reader.characterOffset() - 1), 0};
        } else if (depth == 3) {
          field = reader.name().toString();
        }
        break;
      case QXmlStreamReader::Characters:
        if (depth == 3 && field == QStringLiteral("unique-id")) current.id += reader.text();
        if (depth == 3 && field == QStringLiteral("command")) current.command += reader.text();
        break;
      case QXmlStreamReader::EndElement:
        if (depth == 2 && reader.name() == QStringLiteral("action")) {
          const qsizetype close = text.indexOf(QStringLiteral("</action>"), current.begin);
          current.end = close < 0 ? reader.characterOffset() : close + 9;
          current.id = current.id.trimmed();
          document.actions.push_back(current);
        } else if (depth == 1) {
          document.rootEnd = text.lastIndexOf(QStringLiteral("</actions"));
          // An empty <actions/>: written out as an open and a close tag, so actions fit between.
          if (document.rootEnd < 0) {
            const qsizetype close = text.lastIndexOf(QStringLiteral("/>"), reader.characterOffset());
            if (close >= 0) {
              document.text = text.left(close) + QStringLiteral("></actions>") + text.mid(close + 2);
              document.rootEnd = close + 1;
            }
          }
        }
        if (depth == 3) field.clear();
        --depth;
        break;
      default: break;
    }
  }
  if (reader.hasError() || !rootSeen || document.rootEnd < 0) return std::nullopt;
  return document;
}

std::expected<QString, QString> readText(const QString& path) {
  QFile file(path);
  if (!file.exists()) return QString();
  if (!file.open(QIODevice::ReadOnly)) return std::unexpected(path + QStringLiteral(": ") + file.errorString());
  return QString::fromUtf8(file.readAll());
}

std::expected<void, QString> writeFile(const QString& path, const QByteArray& content, mode_t mode) {
  if (!QDir().mkpath(QFileInfo(path).path())) return std::unexpected(QStringLiteral("无法创建文件夹 ") + path);
  auto written = durable_file::write(durable_file::Steps::live(), content, path, durable_file::Placement::replace,
                                     durable_file::Attributes{mode, std::nullopt}, QStringLiteral(".kelvane-"));
  if (!written) return std::unexpected(path + QStringLiteral(": ") + durable_file::errorText(written.error().error));
  return {};
}

// True when nothing is at `path` or what is there is ours.
bool freeOrOurs(const QString& path, std::optional<FileManager> manager) {
  const QFileInfo info(path);
  if (!info.exists() && !info.isSymLink()) return true;
  if (info.isSymLink() || !info.isFile()) return false;
  if (manager == FileManager::nautilus) return nautilusScriptProgram(path).has_value();
  const auto file = readKeyFile(path);
  return file && hasMarker(*file);
}

std::expected<void, QString> writeThunar(const QString& helper, const XdgFolders& folders, const MenuTexts& texts) {
  const QString path = thunarFile(folders);
  const auto existing = readText(path);
  if (!existing) return std::unexpected(existing.error());
  QString text;
  if (existing->trimmed().isEmpty()) {
    text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n") + thunarActions(helper, texts) +
           QStringLiteral("</actions>\n");
  } else {
    const auto document = parseThunar(*existing);
    if (!document) return std::unexpected(path + QStringLiteral(" 无法解析，未改动"));
    // The user's actions stay as they are; ours are replaced and go last.
    text = document->text.left(document->rootEnd);
    qsizetype cut = 0;
    QString kept;
    for (const ThunarAction& action : document->actions) {
      if (!action.id.startsWith(QLatin1String(kThunarIdPrefix))) continue;
      kept += text.mid(cut, action.begin - cut);
      cut = action.end;
    }
    kept += text.mid(cut);
    if (!kept.endsWith(QLatin1Char('\n'))) kept += QLatin1Char('\n');
    text = kept + thunarActions(helper, texts) + document->text.mid(document->rootEnd);
  }
  const mode_t mode =
      QFileInfo::exists(path)
          ? (durable_file::attributesOf(path, true) ? durable_file::attributesOf(path, true)->mode : mode_t(0644))
          : mode_t(0644);
  return writeFile(path, text.toUtf8(), mode);
}

std::expected<void, QString> removeThunarAction(const ManagedFile& managed) {
  const auto existing = readText(managed.file);
  if (!existing) return std::unexpected(existing.error());
  const auto document = parseThunar(*existing);
  if (!document) return std::unexpected(managed.file + QStringLiteral(" 无法解析，未改动"));
  QString text;
  qsizetype cut = 0;
  bool removed = false;
  for (const ThunarAction& action : document->actions) {
    if (action.id != managed.entry || !action.id.startsWith(QLatin1String(kThunarIdPrefix))) continue;
    const auto program = firstShellWord(action.command.toUtf8());
    if (!program || QFile::decodeName(*program) != managed.program) continue;
    text += document->text.mid(cut, action.begin - cut);
    cut = action.end;
    removed = true;
  }
  if (!removed) return {};
  text += document->text.mid(cut);
  const auto attributes = durable_file::attributesOf(managed.file, true);
  return writeFile(managed.file, text.toUtf8(), attributes ? attributes->mode : mode_t(0644));
}

void findThunar(const QString& path, bool userOwned, std::vector<ManagedFile>& out) {
  const auto text = readText(path);
  if (!text || text->isEmpty()) return;
  const auto document = parseThunar(*text);
  if (!document) return;
  for (const ThunarAction& action : document->actions) {
    if (!action.id.startsWith(QLatin1String(kThunarIdPrefix))) continue;
    const auto program = firstShellWord(action.command.toUtf8());
    out.push_back(ManagedFile{path, FileManager::thunar, program ? QFile::decodeName(*program) : QString(), userOwned,
                              action.id});
  }
}

void findKeyFiles(const QString& folder, const QString& pattern, std::optional<FileManager> manager, bool userOwned,
                  std::vector<ManagedFile>& out) {
  const QDir dir(folder);
  for (const QString& name : dir.entryList({pattern}, QDir::Files | QDir::NoSymLinks, QDir::Name)) {
    const QString path = dir.filePath(name);
    const auto file = readKeyFile(path);
    if (file && hasMarker(*file)) out.push_back(ManagedFile{path, manager, execProgram(*file), userOwned, {}});
  }
}

}  // namespace

QString fileManagerProgram(FileManager manager) {
  switch (manager) {
    case FileManager::nautilus: return QStringLiteral("nautilus");
    case FileManager::nemo: return QStringLiteral("nemo");
    case FileManager::dolphin: return QStringLiteral("dolphin");
    case FileManager::thunar: return QStringLiteral("thunar");
  }
  return {};
}

XdgFolders XdgFolders::fromEnvironment() {
  XdgFolders folders;
  const QString home = QDir::homePath();
  folders.dataHome = envFolder("XDG_DATA_HOME", home + QStringLiteral("/.local/share"));
  folders.configHome = envFolder("XDG_CONFIG_HOME", home + QStringLiteral("/.config"));
  folders.dataDirs = splitPathList(QFile::decodeName(qgetenv("XDG_DATA_DIRS")));
  if (folders.dataDirs.isEmpty()) folders.dataDirs = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
  folders.configDirs = splitPathList(QFile::decodeName(qgetenv("XDG_CONFIG_DIRS")));
  if (folders.configDirs.isEmpty()) folders.configDirs = {QStringLiteral("/etc/xdg")};
  for (const QString& desktop :
       QString::fromUtf8(qgetenv("XDG_CURRENT_DESKTOP")).split(QLatin1Char(':'), Qt::SkipEmptyParts))
    folders.currentDesktops << desktop.toLower();
  return folders;
}

QString desktopExecArgument(const QString& argument) {
  QString quoted = QStringLiteral("\"");
  for (const QChar c : argument) {
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
      quoted += QLatin1Char('\\');
    quoted += c;
    if (c == QLatin1Char('%')) quoted += QLatin1Char('%');
  }
  quoted += QLatin1Char('"');
  return keyFileEscape(quoted);
}

QByteArray shellQuote(const QByteArray& argument) {
  QByteArray out = "'";
  for (const char c : argument) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::optional<QStringList> execArguments(const QString& execValue) {
  const QString value = keyFileUnescape(execValue);
  QStringList arguments;
  qsizetype i = 0;
  while (i < value.size()) {
    if (value[i] == QLatin1Char(' ')) {
      ++i;
      continue;
    }
    QString word;
    if (value[i] == QLatin1Char('"')) {
      for (++i; i < value.size() && value[i] != QLatin1Char('"'); ++i) {
        if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) ++i;
        word += value[i];
      }
      if (i == value.size()) return std::nullopt;
      ++i;
    } else {
      for (; i < value.size() && value[i] != QLatin1Char(' '); ++i) word += value[i];
    }
    arguments << word.replace(QStringLiteral("%%"), QStringLiteral("%"));
  }
  return arguments;
}

std::optional<QString> firstExecArgument(const QString& execValue) {
  auto arguments = execArguments(execValue);
  if (!arguments) return std::nullopt;
  // A program path with a percent sign runs through env (see desktopEntry).
  if (!arguments->isEmpty() && arguments->first() == QLatin1String(kEnvProgram)) arguments->removeFirst();
  if (arguments->isEmpty() || arguments->first().isEmpty()) return std::nullopt;
  return arguments->first();
}

std::optional<QByteArray> firstShellWord(const QByteArray& command) {
  QByteArray word;
  qsizetype i = 0;
  while (i < command.size() && command[i] == ' ') ++i;
  bool any = false;
  while (i < command.size() && command[i] != ' ' && command[i] != '\n') {
    any = true;
    if (command[i] == '\'') {
      const qsizetype close = command.indexOf('\'', i + 1);
      if (close < 0) return std::nullopt;
      word += command.mid(i + 1, close - i - 1);
      i = close + 1;
    } else if (command[i] == '"') {
      for (++i; i < command.size() && command[i] != '"'; ++i) {
        if (command[i] == '\\' && i + 1 < command.size()) ++i;
        word += command[i];
      }
      if (i == command.size()) return std::nullopt;
      ++i;
    } else {
      if (command[i] == '\\' && i + 1 < command.size()) ++i;
      word += command[i++];
    }
  }
  if (!any) return std::nullopt;
  return word.replace("%%", "%");
}

std::optional<KeyFile> readKeyFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() > 1024 * 1024) return std::nullopt;
  KeyFile out;
  QString group;
  for (const QByteArray& rawLine : file.readAll().split('\n')) {
    const QString line = QString::fromUtf8(rawLine).trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
      group = line.mid(1, line.size() - 2);
      out[group];
      continue;
    }
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals <= 0 || group.isEmpty()) continue;
    out[group][line.left(equals).trimmed()] = line.mid(equals + 1).trimmed();
  }
  return out;
}

std::vector<MenuFile> menuFilesFor(FileManager manager, const QString& helper, const XdgFolders& folders,
                                   const MenuTexts& texts) {
  std::vector<MenuFile> files;
  const QString marker = QString::fromLatin1(kManagedKey) + QStringLiteral("=true\n");
  switch (manager) {
    case FileManager::nautilus:
      // Scripts are named by their menu title and run with fixed arguments; the helper reads the
      // selection from NAUTILUS_SCRIPT_SELECTED_URIS.
      for (const Item& item : kItems) {
        QByteArray script = "#!/bin/sh\n" + nautilusMarkerLine() + "exec " + shellQuote(QFile::encodeName(helper)) +
                            " --nautilus " + item.action + "\n";
        files.push_back({nautilusFolder(folders) + QLatin1Char('/') + titleOf(texts, item.action), script, 0755});
      }
      break;
    case FileManager::nemo: {
      int order = 1;
      for (const Item& item : kItems) {
        QString text = QStringLiteral("[Nemo Action]\nActive=true\nName=") +
                       keyFileEscape(titleOf(texts, item.action)) + QStringLiteral("\nIcon-Name=") +
                       QLatin1String(item.icon) + QStringLiteral("\nExec=") + desktopExecArgument(helper) +
                       QLatin1Char(' ') + QLatin1String(item.action) + QStringLiteral(" %F\nSelection=notnone\n");
        text += item.folders
                    ? QStringLiteral("Extensions=dir;\n")
                    : QStringLiteral("Extensions=") + kImageExtensions.join(QLatin1Char(';')) + QStringLiteral(";\n");
        text += marker;
        files.push_back({nemoFolder(folders.dataHome) +
                             QStringLiteral("/kelvane-%1-%2.nemo_action").arg(order++).arg(QLatin1String(item.action)),
                         text.toUtf8(), 0644});
      }
      break;
    }
    case FileManager::dolphin: {
      // One service menu for images, one for folders: each is offered only when every selected item
      // matches its types.
      const auto serviceMenu = [&](const QString& mimeTypes, std::initializer_list<Item> items) {
        QStringList names;
        for (const Item& item : items) names << QStringLiteral("kelvane_") + QLatin1String(item.action);
        QString text = QStringLiteral("[Desktop Entry]\nType=Service\nMimeType=") + mimeTypes +
                       QStringLiteral("\nActions=") + names.join(QLatin1Char(';')) +
                       QStringLiteral(";\nX-KDE-Priority=TopLevel\n") + marker;
        for (const Item& item : items) {
          text += QStringLiteral("\n[Desktop Action kelvane_") + QLatin1String(item.action) +
                  QStringLiteral("]\nName=") + keyFileEscape(titleOf(texts, item.action)) + QStringLiteral("\nIcon=") +
                  QLatin1String(item.icon) + QStringLiteral("\nExec=") + desktopExecArgument(helper) +
                  QLatin1Char(' ') + QLatin1String(item.action) + QStringLiteral(" %F\n");
        }
        return text.toUtf8();
      };
      files.push_back({dolphinFolder(folders.dataHome) + QStringLiteral("/kelvane-images.desktop"),
                       serviceMenu(kImageMimeTypes.join(QLatin1Char(';')) + QLatin1Char(';'), {kItems[0], kItems[1]}),
                       0755});
      files.push_back({dolphinFolder(folders.dataHome) + QStringLiteral("/kelvane-folders.desktop"),
                       serviceMenu(QStringLiteral("inode/directory;"), {kItems[2]}), 0755});
      break;
    }
    case FileManager::thunar: break;
  }
  return files;
}

QString thunarActions(const QString& helper, const MenuTexts& texts) {
  QStringList patterns;
  for (const QString& extension : kImageExtensions)
    patterns << QStringLiteral("*.") + extension << QStringLiteral("*.") + extension.toUpper();
  QString out;
  for (const Item& item : kItems) {
    QByteArray command = shellQuote(QFile::encodeName(helper)).replace("%", "%%") + " " + item.action + " %F";
    out += QStringLiteral("<action>\n\t<icon>") + QLatin1String(item.icon) + QStringLiteral("</icon>\n\t<name>") +
           xmlEscape(titleOf(texts, item.action)) + QStringLiteral("</name>\n\t<unique-id>") +
           QLatin1String(kThunarIdPrefix) + QLatin1String(item.action) + QStringLiteral("</unique-id>\n\t<command>") +
           xmlEscape(QFile::decodeName(command)) + QStringLiteral("</command>\n\t<description></description>\n");
    out += item.folders ? QStringLiteral("\t<patterns>*</patterns>\n\t<directories/>\n")
                        : QStringLiteral("\t<patterns>") + patterns.join(QLatin1Char(';')) +
                              QStringLiteral("</patterns>\n\t<image-files/>\n");
    out += QStringLiteral("</action>\n");
  }
  return out;
}

QString thunarFile(const XdgFolders& folders) { return folders.configHome + QStringLiteral("/Thunar/uca.xml"); }

QByteArray desktopEntry(const QString& program) {
  // GIO looks for the Exec line's program before it expands %%, so a path holding a percent sign
  // is handed to env, which GIO finds.
  const QString exec = program.contains(QLatin1Char('%'))
                           ? QLatin1String(kEnvProgram) + QLatin1Char(' ') + desktopExecArgument(program)
                           : desktopExecArgument(program);
  return (QStringLiteral("[Desktop Entry]\nType=Application\nName=Kelvane\nExec=") + exec +
          QStringLiteral(" %U\nMimeType=") + QLatin1String(kSchemeMimeType) + QLatin1Char(';') +
          kViewerMimeTypes.join(QLatin1Char(';')) + QStringLiteral(";\nNoDisplay=true\nTerminal=false\n") +
          QLatin1String(kManagedKey) + QStringLiteral("=true\n"))
      .toUtf8();
}

QString desktopEntryPath(const XdgFolders& folders) {
  return folders.dataHome + QStringLiteral("/applications/") + QLatin1String(kDesktopEntryId);
}

std::vector<ManagedFile> findManagedFiles(const XdgFolders& folders) {
  std::vector<ManagedFile> out;
  const QString entryId = QLatin1String(kDesktopEntryId);
  findKeyFiles(folders.dataHome + QStringLiteral("/applications"), entryId, std::nullopt, true, out);
  for (const QString& dir : folders.dataDirs)
    findKeyFiles(dir + QStringLiteral("/applications"), entryId, std::nullopt, false, out);

  const QDir scripts(nautilusFolder(folders));
  for (const QString& name : scripts.entryList(QDir::Files | QDir::NoSymLinks, QDir::Name)) {
    const QString path = scripts.filePath(name);
    if (auto program = nautilusScriptProgram(path)) out.push_back({path, FileManager::nautilus, *program, true, {}});
  }
  findKeyFiles(nemoFolder(folders.dataHome), QStringLiteral("*.nemo_action"), FileManager::nemo, true, out);
  for (const QString& dir : folders.dataDirs)
    findKeyFiles(nemoFolder(dir), QStringLiteral("*.nemo_action"), FileManager::nemo, false, out);
  findKeyFiles(dolphinFolder(folders.dataHome), QStringLiteral("*.desktop"), FileManager::dolphin, true, out);
  for (const QString& dir : folders.dataDirs)
    findKeyFiles(dolphinFolder(dir), QStringLiteral("*.desktop"), FileManager::dolphin, false, out);
  findThunar(thunarFile(folders), true, out);
  for (const QString& dir : folders.configDirs) findThunar(dir + QStringLiteral("/Thunar/uca.xml"), false, out);
  return out;
}

std::expected<void, QString> writeMenuFiles(FileManager manager, const QString& helper, const XdgFolders& folders,
                                            const MenuTexts& texts) {
  if (helper.contains(QLatin1Char('\n')) || helper.isEmpty())
    return std::unexpected(QStringLiteral("助手路径无法写入菜单文件: ") + helper);
  if (manager == FileManager::thunar) return writeThunar(helper, folders, texts);
  const auto files = menuFilesFor(manager, helper, folders, texts);
  for (const MenuFile& file : files)
    if (!freeOrOurs(file.path, manager))
      return std::unexpected(QStringLiteral("已有同名的其他文件，未改动: ") + file.path);
  for (const MenuFile& file : files)
    if (auto written = writeFile(file.path, file.content, file.mode); !written) return written;
  return {};
}

std::expected<void, QString> writeDesktopEntry(const QString& program, const XdgFolders& folders) {
  if (program.contains(QLatin1Char('\n')) || program.isEmpty())
    return std::unexpected(QStringLiteral("程序路径无法写入桌面文件: ") + program);
  const QString path = desktopEntryPath(folders);
  if (!freeOrOurs(path, std::nullopt)) return std::unexpected(QStringLiteral("已有同名的其他文件，未改动: ") + path);
  return writeFile(path, desktopEntry(program), 0644);
}

std::expected<void, QString> removeManagedFile(const ManagedFile& file, const XdgFolders&) {
  if (!file.userOwned) return std::unexpected(QStringLiteral("系统文件不由我们改动: ") + file.file);
  if (file.manager == FileManager::thunar) return removeThunarAction(file);
  if (!freeOrOurs(file.file, file.manager)) return std::unexpected(QStringLiteral("不是我们的文件: ") + file.file);
  if (!QFile::remove(file.file) && QFileInfo::exists(file.file))
    return std::unexpected(QStringLiteral("无法删除 ") + file.file);
  return {};
}

QString desktopFilePath(const QString& id, const XdgFolders& folders) {
  if (id.isEmpty() || id.contains(QLatin1Char('/')) || id.startsWith(QLatin1Char('.'))) return {};
  QStringList dirs{folders.dataHome};
  dirs += folders.dataDirs;
  for (const QString& dir : dirs) {
    const QString path = dir + QStringLiteral("/applications/") + id;
    if (QFileInfo(path).isFile()) return path;
  }
  return {};
}

QString defaultApplication(const QString& mimeType, const XdgFolders& folders) {
  QStringList places{folders.configHome};
  places += folders.configDirs;
  places << folders.dataHome + QStringLiteral("/applications");
  for (const QString& dir : folders.dataDirs) places << dir + QStringLiteral("/applications");
  for (const QString& place : places) {
    QStringList lists;
    for (const QString& desktop : folders.currentDesktops)
      lists << place + QLatin1Char('/') + desktop + QStringLiteral("-mimeapps.list");
    lists << place + QStringLiteral("/mimeapps.list");
    for (const QString& list : lists) {
      const auto file = readKeyFile(list);
      if (!file) continue;
      const auto group = file->find(QStringLiteral("Default Applications"));
      if (group == file->end()) continue;
      const auto entry = group->second.find(mimeType);
      if (entry == group->second.end()) continue;
      for (const QString& id : entry->second.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        if (!desktopFilePath(id.trimmed(), folders).isEmpty()) return id.trimmed();
    }
  }
  return {};
}

ToolRun runTool(const QString& program, const QStringList& arguments, std::chrono::milliseconds timeout) {
  ToolRun run;
  QProcess process;
  process.setStandardErrorFile(QProcess::nullDevice());
  process.setStandardInputFile(QProcess::nullDevice());
  process.start(program, arguments);
  if (!process.waitForStarted(static_cast<int>(timeout.count()))) return run;
  run.started = true;
  if (!process.waitForFinished(static_cast<int>(timeout.count()))) {
    run.timedOut = true;
    process.kill();
    process.waitForFinished(1000);
  }
  run.output = process.readAllStandardOutput();
  run.exitCode = process.exitStatus() == QProcess::NormalExit && !run.timedOut ? process.exitCode() : -1;
  return run;
}

std::vector<FileManager> findFileManagers(const QString& searchPath) {
  const QStringList dirs = searchPath.split(QLatin1Char(':'), Qt::SkipEmptyParts);
  std::vector<FileManager> found;
  for (FileManager manager : kAllFileManagers)
    if (!QStandardPaths::findExecutable(fileManagerProgram(manager), dirs).isEmpty()) found.push_back(manager);
  return found;
}

FileManagerIntegration FileManagerIntegration::live(const XdgFolders& folders, const MenuTexts& texts,
                                                    const QString& searchPath) {
  FileManagerIntegration live;
  live.installedFileManagers = [searchPath] { return findFileManagers(searchPath); };
  live.managedFiles = [folders] { return findManagedFiles(folders); };
  live.writeMenuFiles = [folders, texts](FileManager manager, const QString& helper) {
    return kelvane::writeMenuFiles(manager, helper, folders, texts);
  };
  live.writeDesktopEntry = [folders](const QString& program) { return kelvane::writeDesktopEntry(program, folders); };
  live.remove = [folders](const ManagedFile& file) { return removeManagedFile(file, folders); };
  live.schemeDefaultFile = [folders] {
    return desktopFilePath(defaultApplication(QLatin1String(kSchemeMimeType), folders), folders);
  };
  live.electSchemeHandler = [] {
    const ToolRun run = runTool(
        QStringLiteral("xdg-mime"),
        {QStringLiteral("default"), QLatin1String(kDesktopEntryId), QLatin1String(kSchemeMimeType)}, kToolTimeout);
    return run.started && !run.timedOut;
  };
  live.openFolder = [](const QString& folder) { return openFolderWithDesktop(folder); };
  // The folder of the first installed file manager's files.
  live.menuFolder = [folders, searchPath] {
    const auto found = findFileManagers(searchPath);
    if (found.empty()) return folders.dataHome;
    switch (found.front()) {
      case FileManager::nautilus: return nautilusFolder(folders);
      case FileManager::nemo: return nemoFolder(folders.dataHome);
      case FileManager::dolphin: return dolphinFolder(folders.dataHome);
      case FileManager::thunar: return QFileInfo(thunarFile(folders)).path();
    }
    return folders.dataHome;
  };
  return live;
}

FileManagerIntegration FakeFileManagerIntegration::integration() {
  FileManagerIntegration fake;
  fake.installedFileManagers = [this] { return installed; };
  fake.managedFiles = [this] {
    ++listings;
    return files;
  };
  const auto replace = [this](const QString& file, std::optional<FileManager> manager, const QString& program) {
    std::erase_if(files, [&file](const ManagedFile& existing) { return existing.file == file; });
    files.push_back(ManagedFile{file, manager, program, true, {}});
  };
  fake.writeMenuFiles = [this, replace](FileManager manager, const QString& helper) -> std::expected<void, QString> {
    ++writes;
    const int count = manager == FileManager::dolphin ? 2 : 3;
    for (int i = 0; i < count; ++i)
      replace(QStringLiteral("/fake/%1/%2").arg(fileManagerProgram(manager)).arg(i), manager, helper);
    return {};
  };
  fake.writeDesktopEntry = [this, replace](const QString& program) -> std::expected<void, QString> {
    ++writes;
    replace(entryFile(), std::nullopt, program);
    return {};
  };
  fake.remove = [this](const ManagedFile& file) -> std::expected<void, QString> {
    std::erase(files, file);
    return {};
  };
  fake.schemeDefaultFile = [this] { return defaultFile; };
  fake.electSchemeHandler = [this] {
    ++elections;
    defaultFile = entryFile();
    return true;
  };
  fake.openFolder = [](const QString&) { return true; };
  fake.menuFolder = [] { return QStringLiteral("/fake"); };
  return fake;
}

}  // namespace kelvane
