/*
 * Loads the program's own shared modules on demand and looks up symbols in them. Every lookup goes
 * through one process-wide table, whose lock is held during loading, so two threads asking for the
 * same module load it once. A failure is logged on each call, while the handler hears only the
 * first for a module name.
 */
#include "program_modules.h"

#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <set>

#include "log.h"

namespace kelvane {

namespace {

struct ModuleTable {
  std::mutex lock;
  std::map<QString, void*> handles;
  std::set<QString> reported;
  ProgramModuleFailureHandler onFailure;
};

ModuleTable& modules() {
  static ModuleTable table;
  return table;
}

}  // namespace

QString programModuleFolder() {
  // The program file itself, not the launcher's path or a symbolic link to it.
  return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

QString programModulePath(const QString& name) {
  return programModuleFolder() + QStringLiteral("/kelvane-module-") + name + QStringLiteral(".so");
}

std::expected<void*, QString> programModuleSymbol(const QString& name, const char* symbol) {
  ModuleTable& table = modules();
  std::unique_lock guard(table.lock);
  void* handle = nullptr;
  QString reason;
  if (const auto found = table.handles.find(name); found != table.handles.end()) {
    handle = found->second;
  } else {
    const QByteArray path = QFile::encodeName(programModulePath(name));
    // Every symbol is bound now: a module that does not fit this program fails here, not later in
    // the middle of a feature.
    handle = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) {
      // Only successes are remembered, so a failed load is tried again on the next call.
      table.handles.emplace(name, handle);
    } else {
      const char* error = ::dlerror();
      reason = error != nullptr ? QString::fromLocal8Bit(error) : QStringLiteral("unknown error");
    }
  }
  // The pending loader error is cleared before the lookup; a missing symbol is then reported with
  // a reason made here.
  if (handle != nullptr) {
    ::dlerror();
    if (void* address = ::dlsym(handle, symbol)) return address;
    reason = QStringLiteral("no entry ") + QString::fromLatin1(symbol);
  }
  appLog(KVLogLevel::error, QStringLiteral("模块无法加载 module=") + name + QStringLiteral(" reason=") + reason,
         QStringLiteral("modules"));
  ProgramModuleFailureHandler notify;
  // insert() reports true only for a name not seen before, even if no handler is set at that time.
  if (table.reported.insert(name).second) notify = table.onFailure;
  // The handler runs without the lock, so it may itself call into this table without deadlock.
  guard.unlock();
  if (notify) notify(name, reason);
  return std::unexpected(reason);
}

void setProgramModuleFailureHandler(ProgramModuleFailureHandler handler) {
  ModuleTable& table = modules();
  std::lock_guard guard(table.lock);
  table.onFailure = std::move(handler);
}

std::expected<void, QString> loadProgramModules(const QStringList& names) {
  for (const QString& name : names) {
    // The module "video" would have to export kelvane_video_module.
    const QByteArray entry = QStringLiteral("kelvane_%1_module").arg(name).toLatin1();
    if (auto loaded = programModuleSymbol(name, entry.constData()); !loaded)
      return std::unexpected(name + QStringLiteral(": ") + loaded.error());
  }
  return {};
}

}  // namespace kelvane
