/*
 * Finds the translation kernel on disk, opens it, and hands out its entry points once they have
 * passed the checks. loadTranslatorLibrary does the work and reports a failure as text;
 * KVTranslatorLoader runs it at most once, under a lock, and keeps either the library or the
 * reason. The static functions of KVTranslatorLibrary go through the one loader of the process.
 * Asking for the library triggers the load, whereas asking for the failure text does not, so the
 * library has to be requested first to get the real reason.
 */
#include "kernel_library.h"

#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

#include "log.h"
#include "program_modules.h"

namespace kelvane {

namespace {

const QString kCategory = QStringLiteral("translate");

// The entry point `name` of `handle`, as a pointer of the entry's type.
template <class Function>
Function* entry(void* handle, const char* name) {
  // dlsym gives null for a name the library lacks; the caller tests for that before using the
  // pointer.
  return reinterpret_cast<Function*>(::dlsym(handle, name));
}

}  // namespace

QString candidateListText(const QStringList& candidates) {
  QStringList quoted;
  for (QString candidate : candidates) {
    // Backslashes go first: the other way round, the one added before a quote would itself be
    // doubled. The name a"b becomes a\"b.
    candidate.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    quoted << QLatin1Char('"') + candidate + QLatin1Char('"');
  }
  return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

std::expected<KVTranslatorLibrary, QString> loadTranslatorLibrary(const QStringList& candidates) {
  QString path;
  for (const QString& candidate : candidates) {
    // The first existing file decides. If it then fails to open or is refused, later candidates
    // are not tried.
    if (QFileInfo::exists(candidate)) {
      path = candidate;
      break;
    }
  }
  if (path.isEmpty())
    return std::unexpected(QStringLiteral("未找到 ") + QLatin1String(kTranslatorLibraryFileName) +
                           QStringLiteral("（候选：") + candidateListText(candidates) + QStringLiteral("）"));

  // Every symbol is bound now, and none of the kernel's leaks into the program's namespace.
  void* handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // Read once and kept, because dlerror clears the message and a second call would return null.
    const char* error = ::dlerror();
    return std::unexpected(QStringLiteral("dlopen 失败：") +
                           (error != nullptr ? QString::fromLocal8Bit(error) : QStringLiteral("未知原因")));
  }
  // From here on a failure has to close the handle, so the checks below leave through this helper.
  const auto refuse = [handle](const QString& why) {
    ::dlclose(handle);
    return std::unexpected(why);
  };

  auto* abiVersion = entry<kvt_abi_version_t>(handle, "kvt_abi_version");
  if (abiVersion == nullptr) return refuse(QStringLiteral("缺符号 kvt_abi_version"));
  // The version is compared before any other entry is looked up or called, since another ABI may
  // give the same names different signatures.
  if (const int32_t version = abiVersion(); version != KVT_ABI_VERSION)
    return refuse(QStringLiteral("ABI 版本不符：库 ") + QString::number(version) + QStringLiteral(" ≠ 期望 ") +
                  QString::number(KVT_ABI_VERSION));

  KVTranslatorLibrary library;
  auto* buildInfo = entry<kvt_build_info_t>(handle, "kvt_build_info");
  library.modelLoad = entry<kvt_model_load_t>(handle, "kvt_model_load");
  library.modelFree = entry<kvt_model_free_t>(handle, "kvt_model_free");
  library.stringsFree = entry<kvt_strings_free_t>(handle, "kvt_strings_free");
  library.stringFree = entry<kvt_string_free_t>(handle, "kvt_string_free");
  library.translateAligned = entry<kvt_translate_aligned_t>(handle, "kvt_translate_aligned");
  library.alignedFree = entry<kvt_aligned_free_t>(handle, "kvt_aligned_free");
  library.joinLines = entry<kvt_join_lines_t>(handle, "kvt_join_lines");
  library.splitLines = entry<kvt_split_lines_t>(handle, "kvt_split_lines");
  library.translateBlocks = entry<kvt_translate_blocks_t>(handle, "kvt_translate_blocks");
  // All or nothing: a returned library has these entries set, so its users can call them without
  // testing for null.
  if (buildInfo == nullptr || library.modelLoad == nullptr || library.modelFree == nullptr ||
      library.stringsFree == nullptr || library.stringFree == nullptr || library.translateAligned == nullptr ||
      library.alignedFree == nullptr || library.joinLines == nullptr || library.splitLines == nullptr ||
      library.translateBlocks == nullptr)
    return refuse(QStringLiteral("缺必需符号（库版本过旧？）"));

  // The build text is the kernel's own and is never freed.
  const char* build = buildInfo();
  library.buildInfo = build != nullptr ? QString::fromUtf8(build) : QStringLiteral("?");
  // On success the handle stays open and passes to the caller with the library; closing it would
  // leave the entry pointers dangling.
  library.handle = handle;
  library.path = path;
  return library;
}

KVTranslatorLoader::KVTranslatorLoader(QStringList candidates) : candidates_(std::move(candidates)) {}

KVTranslatorLoader& KVTranslatorLoader::process() {
  // One candidate and no other: the folder the program file is installed in.
  static KVTranslatorLoader loader([] {
    const QString folder = programModuleFolder();
    // An unknown folder gives an empty list, which ends as an ordinary "not found" failure instead
    // of a lookup relative to the working directory.
    return folder.isEmpty() ? QStringList{}
                            : QStringList{folder + QLatin1Char('/') + QLatin1String(kTranslatorLibraryFileName)};
  }());
  return loader;
}

const KVTranslatorLibrary* KVTranslatorLoader::library() {
  // Held during the whole load, so threads that ask at the same time wait for the one attempt and
  // then share its result.
  std::lock_guard guard(lock_);
  if (!attempted_) {
    // Set whatever the outcome, so a failed load is neither repeated nor logged again on later
    // calls.
    attempted_ = true;
    auto loaded = loadTranslatorLibrary(candidates_);
    if (loaded) {
      library_ = std::move(*loaded);
      appLog(KVLogLevel::info,
             QStringLiteral("翻译内核已加载：") + library_->buildInfo + QStringLiteral("（") + library_->path +
                 QStringLiteral("）"),
             kCategory);
    } else {
      failure_ = loaded.error();
      appLog(KVLogLevel::warn, QStringLiteral("翻译内核不可用：") + *failure_ + QStringLiteral("——本地引擎判不可用"),
             kCategory);
    }
  }
  // Points into the loader's own member, so it is valid for as long as the loader lives and must
  // not be freed by the caller.
  return library_ ? &*library_ : nullptr;
}

QString KVTranslatorLoader::failureText() {
  std::lock_guard guard(lock_);
  // The general text stands in when no load has been tried yet, or when it succeeded.
  return failure_.value_or(QStringLiteral("翻译内核不可用"));
}

const KVTranslatorLibrary* KVTranslatorLibrary::shared() { return KVTranslatorLoader::process().library(); }

QString KVTranslatorLibrary::failureText() { return KVTranslatorLoader::process().failureText(); }

}  // namespace kelvane
