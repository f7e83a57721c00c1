// The translation kernel plug-in, opened once per process. Whether it opens decides whether local
// translation is available at all; the translator and its callers reach the kernel only through the
// entry points kept here.
//
// Safe forms: the kernel is looked for in one place only, libkelvane_translator.so in the folder of
// the program file. No environment variable or setting chooses another file in any build, nothing
// from the language-pack store is ever loaded as code (packs hold model data only), and the kernel
// is not one of the program's modules: only this loader opens it, and the program's self-check does
// not ask for it, so that a missing kernel never fails an install or an update.
#pragma once

#include <QString>
#include <QStringList>

#include <expected>
#include <mutex>
#include <optional>

#include "kvt_api.h"

namespace kelvane {

// An opened kernel: its handle, the file opened, its build text and its entry points. Tests may
// fill one with entry points of their own; the library stays mapped for the life of the process.
struct KVTranslatorLibrary {
  void* handle = nullptr;
  QString path;
  QString buildInfo;
  kvt_model_load_t* modelLoad = nullptr;
  kvt_model_free_t* modelFree = nullptr;
  kvt_strings_free_t* stringsFree = nullptr;
  kvt_string_free_t* stringFree = nullptr;
  kvt_translate_aligned_t* translateAligned = nullptr;
  kvt_aligned_free_t* alignedFree = nullptr;
  kvt_join_lines_t* joinLines = nullptr;
  kvt_split_lines_t* splitLines = nullptr;
  kvt_translate_blocks_t* translateBlocks = nullptr;

  // The process's kernel, loaded on the first call (which logs the outcome once); every later call
  // answers the stored outcome without trying again. Null when local translation is unavailable.
  // Any thread.
  static const KVTranslatorLibrary* shared();
  // Why shared() found no kernel, or "翻译内核不可用" while nothing is stored. Any thread.
  static QString failureText();
};

// The file name a kernel is installed under.
inline constexpr char kTranslatorLibraryFileName[] = "libkelvane_translator.so";

// Opens the first candidate that exists (later ones are never tried, whatever the outcome), checks
// interface version 1 and every entry point, and answers the library or the failure text. A library
// that fails a check is closed again.
std::expected<KVTranslatorLibrary, QString> loadTranslatorLibrary(const QStringList& candidates);

// The candidate list in its text form: ["/a/libkelvane_translator.so", "/b/…"], "[]" when empty.
QString candidateListText(const QStringList& candidates);

// The once-per-process outcome behind KVTranslatorLibrary::shared(), over a fixed candidate list.
class KVTranslatorLoader {
 public:
  // The loader of the process: one candidate, the kernel file in the folder of the program file.
  static KVTranslatorLoader& process();

  const KVTranslatorLibrary* library();
  QString failureText();

 private:
  // Reached by the process loader and, for other candidate lists, by test code only
  // (KVTranslatorLoaderTesting is defined in the tests).
  explicit KVTranslatorLoader(QStringList candidates);
  friend struct KVTranslatorLoaderTesting;

  const QStringList candidates_;
  std::mutex lock_;
  bool attempted_ = false;
  std::optional<KVTranslatorLibrary> library_;
  std::optional<QString> failure_;
};

}  // namespace kelvane
