// The back ends whose libraries take long to load (video reading and writing, matting, text
// recognition) live in modules of the program's own, `kelvane-module-<name>.so` beside the program file,
// loaded on first use: starting the program maps none of their libraries. A module's code calls
// back into the program's exported symbols, so a module only ever runs inside the program it was
// built with (tests and tools link the same back ends directly instead).
#pragma once

#include <QString>
#include <QStringList>

#include <expected>
#include <functional>

namespace kelvane {

// The folder of the running program file, where its modules are installed.
QString programModuleFolder();

// The path of module `name` in programModuleFolder().
QString programModulePath(const QString& name);

// The address of `symbol` in module `name`, loading the module (every symbol bound at once) on first
// use; any thread. A module that cannot be loaded gives the loader's reason, writes an error line
// (category "modules") and is tried again on the next call; the failure handler hears of it once.
std::expected<void*, QString> programModuleSymbol(const QString& name, const char* symbol);

// Called once per module that could not be loaded, on the thread that asked for it.
using ProgramModuleFailureHandler = std::function<void(const QString& name, const QString& reason)>;
void setProgramModuleFailureHandler(ProgramModuleFailureHandler handler);

// Loads every module named; the first failure ("<name>: <reason>"), or nothing when all load.
std::expected<void, QString> loadProgramModules(const QStringList& names);

}  // namespace kelvane
