// The manager's read-only questions: directions, readiness, installed languages, sizes, bytes
// already downloaded, the download precheck and why a queued job may not start yet.
#include <QFileInfo>

#include <algorithm>

#include "langpack_manager.h"
#include "network_monitor.h"

namespace kelvane {

namespace {

// 256 MiB kept free beyond what a download needs.
constexpr int64_t kDiskMargin = 268435456;

// The languages recognised in installed directions even when the catalog no longer lists them.
const QStringList& builtInLanguageCodes() {
  // Matching against this list uses exact strings, so a code has to be spelled as it appears in
  // direction names, such as zh-Hans in zh-Hans-en. The list is built once and shared by later
  // calls.
  static const QStringList codes = {
      QStringLiteral("zh-Hans"), QStringLiteral("zh-Hant"), QStringLiteral("ja"), QStringLiteral("ko"),
      QStringLiteral("es"),      QStringLiteral("de"),      QStringLiteral("fr"), QStringLiteral("pt"),
      QStringLiteral("it"),      QStringLiteral("ru"),      QStringLiteral("nl"), QStringLiteral("pl"),
      QStringLiteral("tr"),      QStringLiteral("vi"),      QStringLiteral("th"), QStringLiteral("ar"),
      QStringLiteral("id"),      QStringLiteral("ms"),      QStringLiteral("uk"), QStringLiteral("cs"),
      QStringLiteral("sv"),      QStringLiteral("da"),      QStringLiteral("fi"), QStringLiteral("nb"),
      QStringLiteral("el"),      QStringLiteral("he"),      QStringLiteral("hu"), QStringLiteral("ro"),
      QStringLiteral("bg"),      QStringLiteral("hr"),      QStringLiteral("sk"), QStringLiteral("sl"),
      QStringLiteral("lt"),      QStringLiteral("lv"),      QStringLiteral("et"), QStringLiteral("ca"),
      QStringLiteral("fa"),      QStringLiteral("hi"),      QStringLiteral("bn")};
  return codes;
}

// Keeps a negative difference from lowering a disk requirement: 40 bytes to fetch with 60 already
// on disk counts as 0, not as -20.
int64_t atLeastZero(int64_t value) { return std::max<int64_t>(value, 0); }

}  // namespace

// A catalog entry decides the directions of its language. Without a catalog, or for a code it does
// not list, the pair through English is assumed: de gives de-en and en-de. Callers therefore get a
// usable list even while offline with no cache.
QStringList LangPackManager::directions(const QString& code) const {
  if (catalog_)
    for (const auto& language : catalog_->languages)
      if (language.code == code) return language.directions;
  return {code + QStringLiteral("-en"), QStringLiteral("en-") + code};
}

bool LangPackManager::isInstalled(const QString& direction) const { return installed_.contains(direction); }

// English has no pack of its own, so it counts as ready once any direction is installed. Another
// language needs all of its directions: with de-en present and en-de missing, de is not ready.
bool LangPackManager::isReady(const QString& code) const {
  if (code == QLatin1String("en")) return !installed_.empty();
  const QStringList list = directions(code);
  return std::ranges::all_of(list, [&](const QString& direction) { return isInstalled(direction); });
}

// Reads the computed states_, not installed_, so the answer is as fresh as the last state update.
// English joins only when at least one other language is ready.
std::set<QString> LangPackManager::readyCodes() const {
  std::set<QString> codes;
  for (const auto& [code, value] : states_)
    if (value.kind == LangPackState::Kind::ready) codes.insert(code);
  if (!codes.empty()) codes.insert(QStringLiteral("en"));
  return codes;
}

// Works backwards from installed direction names to language codes. Catalog codes are tried before
// the built-in ones, so a language the catalog has dropped is still recognised, and the set
// removes the duplicate that de-en and en-de would give.
std::set<QString> LangPackManager::installedCodes() const {
  QStringList candidates;
  if (catalog_)
    for (const auto& language : catalog_->languages) candidates << language.code;
  candidates << builtInLanguageCodes();
  std::set<QString> codes;
  for (const auto& [direction, entry] : installed_) {
    for (const QString& candidate : candidates) {
      // English is the other half of the pairs being matched, so it is never reported as an
      // installed language itself.
      if (candidate == QLatin1String("en")) continue;
      if (candidate + QStringLiteral("-en") == direction || QStringLiteral("en-") + candidate == direction) {
        codes.insert(candidate);
        break;
      }
    }
  }
  return codes;
}

// Collects the files of the usable build of each direction, in direction order. A direction
// without a usable build adds nothing, and without a catalog the list is empty, which makes the
// sums built on it zero.
std::vector<LangPackCatalog::File> LangPackManager::packFiles(const QString& code) const {
  std::vector<LangPackCatalog::File> files;
  if (!catalog_) return files;
  for (const QString& direction : directions(code)) {
    // The usable build leaves out revoked ones before the choice.
    if (const auto build = catalog_->usableBuild(direction))
      files.insert(files.end(), build->files.begin(), build->files.end());
  }
  return files;
}

namespace {

// Hashes of the unpacked files across all installed directions, in lower case so that hex spelling
// does not matter. Callers must lower the hash they look up as well.
std::set<QString> installedHashes(const std::map<QString, LangPackStateFile::Direction>& installed) {
  std::set<QString> hashes;
  for (const auto& [direction, entry] : installed)
    for (const auto& file : entry.files) hashes.insert(file.sha256.toLower());
  return hashes;
}

}  // namespace

// A file whose content is already installed, under whatever direction, costs no download but still
// counts as unpacked size. For two files of 50 bytes with packs of 20, one of them installed, the
// result is 20 to download and 100 unpacked.
LangPackInfo LangPackManager::makeInfo(const LangPackCatalog::Language& language) const {
  const std::set<QString> hashes = installedHashes(installed_);
  LangPackInfo result{language.code, language.nameEn, language.directions, 0, 0};
  for (const auto& file : packFiles(language.code)) {
    if (!hashes.contains(file.sha256.toLower())) result.downloadBytes += file.pack.size;
    result.unpackedBytes += file.size;
  }
  return result;
}

// With a catalog the list follows orderedCodes_, and ordered codes the catalog lacks are skipped.
// Without one it can only describe what is installed.
std::vector<LangPackInfo> LangPackManager::packInfos() const {
  std::vector<LangPackInfo> infos;
  if (catalog_) {
    // The map holds pointers into catalog_->languages, which stay valid because this const method
    // does not change the catalog while it runs.
    std::map<QString, const LangPackCatalog::Language*> byCode;
    for (const auto& language : catalog_->languages) byCode.emplace(language.code, &language);
    for (const QString& code : orderedCodes_)
      if (const auto found = byCode.find(code); found != byCode.end()) infos.push_back(makeInfo(*found->second));
    return infos;
  }
  for (const QString& code : installedCodes()) {
    // No catalog means no English name and no download size; the unpacked size comes from the disk
    // sizes recorded at installation.
    LangPackInfo entry{code, std::nullopt, directions(code), 0, 0};
    for (const QString& direction : entry.directions)
      if (const auto found = installed_.find(direction); found != installed_.end())
        entry.unpackedBytes += found->second.diskSize;
    infos.push_back(std::move(entry));
  }
  return infos;
}

// Builds the whole list for one lookup, so the result agrees with packInfos, including its
// fallback when there is no catalog. Moving the entry out is fine because the list is a temporary.
std::optional<LangPackInfo> LangPackManager::info(const QString& code) const {
  for (LangPackInfo& entry : packInfos())
    if (entry.code == code) return std::move(entry);
  return std::nullopt;
}

// A code without an entry in states_ reads as not installed, and the lookup does not add one.
LangPackState LangPackManager::state(const QString& code) const {
  const auto found = states_.find(code);
  return found == states_.end() ? LangPackState::notInstalled() : found->second;
}

int64_t LangPackManager::diskBytes(const QString& code) const {
  int64_t total = 0;
  for (const QString& direction : directions(code))
    if (const auto found = installed_.find(direction); found != installed_.end()) total += found->second.diskSize;
  return total;
}

// Sums over directions rather than languages, so a direction that matches no known code is counted
// too.
int64_t LangPackManager::installedDiskBytes() const {
  int64_t total = 0;
  for (const auto& [direction, entry] : installed_) total += entry.diskSize;
  return total;
}

// A failed status alone is not enough: while a catalog is loaded, it can still be used.
bool LangPackManager::catalogUnavailable() const { return !catalog_ && catalogStatus_ == CatalogStatus::failed; }

// Counts pack bytes that a new download need not fetch again. Packs whose unpacked file is already
// installed are left out, just as makeInfo leaves them out of downloadBytes, so that the two
// figures can be subtracted.
int64_t LangPackManager::downloadedBytes(const QString& code) const {
  const std::set<QString> hashes = installedHashes(installed_);
  std::set<QString> counted;
  int64_t total = 0;
  for (const auto& file : packFiles(code)) {
    if (hashes.contains(file.sha256.toLower())) continue;
    const QString name = file.pack.sha256.toLower();
    // Two files may name the same pack, which lies on disk once and so is counted once.
    if (!counted.insert(name).second) continue;
    int64_t size = 0;
    const auto done = store_->downloadPath(name);
    const auto part = store_->partPath(name);
    // A finished download takes precedence over a partial one, so the two are not added together.
    // An unreadable size counts as 0.
    if (done && QFileInfo::exists(*done))
      size = LangPackStore::fileSize(*done).value_or(0);
    else if (part && QFileInfo::exists(*part))
      size = LangPackStore::fileSize(*part).value_or(0);
    // The cap stops an oversized file from hiding bytes other packs still need: 120 bytes on disk
    // for a pack of 100 count as 100.
    total += std::min(size, file.pack.size);
  }
  return total;
}

// The first obstacle found is the one reported, so the order of the checks decides what the caller
// sees. The byte figure is the full download size for a metered network and the required free
// space for a full disk; otherwise it is 0.
LangPackManager::DownloadPrecheck LangPackManager::precheckDownload(const QString& code, bool meteredConfirmed) const {
  using Kind = DownloadPrecheck::Kind;
  if (!catalog_) return {Kind::unlisted, 0};
  const auto entry = info(code);
  if (!entry) return {Kind::unlisted, 0};
  if (offlineMode()) return {Kind::offline, 0};
  if (network_->metered() && noAutoDownloadOnMetered() && !meteredConfirmed)
    return {Kind::metered, entry->downloadBytes};
  const int64_t remaining = atLeastZero(entry->downloadBytes - downloadedBytes(code));
  // Room is needed for the packs still to come and for the unpacked files at the same time. With
  // 150 MiB unpacked, 100 MiB to download and 30 MiB of that present, this asks for 150 + 70 + 256
  // = 476 MiB.
  const int64_t needed = atLeastZero(entry->unpackedBytes) + remaining + kDiskMargin;
  if (freeDiskBytes() < needed) return {Kind::diskFull, needed};
  return {Kind::ok, 0};
}

// Returns nothing when the job may start. The order matters here too: a paused job on a metered
// network reports the pause. The needed pointer may be null and is written only for a full disk.
std::optional<LangPackState::WaitReason> LangPackManager::waitReason(const Job& job, int64_t* needed) const {
  using Reason = LangPackState::WaitReason;
  // A lost network holds jobs back like offline mode does.
  if (offlineMode() || !network_->satisfied()) return Reason::offline;
  if (paused_.contains(job.code)) return Reason::userPaused;
  // Jobs the user did not ask for wait until idleStarted_ is set; a user's job skips this wait.
  if (job.origin != Origin::user && !idleStarted_) return Reason::pendingStart;
  if (network_->metered() && noAutoDownloadOnMetered() && !job.meteredConfirmed) return Reason::metered;
  const auto entry = info(job.code);
  // A language without an info entry counts as zero bytes, so only the fixed disk margin is
  // required of it.
  const int64_t download = entry ? entry->downloadBytes : 0;
  const int64_t unpacked = entry ? entry->unpackedBytes : 0;
  const int64_t required = atLeastZero(unpacked) + atLeastZero(download - downloadedBytes(job.code)) + kDiskMargin;
  if (freeDiskBytes() < required) {
    if (needed) *needed = required;
    return Reason::diskFull;
  }
  return std::nullopt;
}

}  // namespace kelvane
