// kelvane-langpack-install-bench [MiB...]: for each size (default 25 and 110, the latter a pack of
// about 100 MB), writes a model file of that many MiB and its gzip pack in 1 MiB pieces, then installs it as one
// direction through the manager's installation (the pack's digest, the unpacking with its size and digest checks, the
// manifest and the move into models/) and reports the time and the peak resident memory that the installation added.
// The installation reads and writes in 1 MiB pieces, so that figure must not grow with the pack: exits 1 when an
// installation fails or adds more than 32 MiB at its peak.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "langpack_installer.h"
#include "langpack_manager.h"
#include "langpack_store.h"

using namespace kelvane;

namespace {

constexpr qint64 kMiB = 1 << 20;
constexpr qint64 kPeakLimitMiB = 32;

// VmHWM or VmRSS of this process in KiB, from /proc/self/status.
qint64 statusKiB(const char* field) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  const QByteArray prefix = QByteArray(field) + ':';
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(prefix)) return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
  return -1;
}

// Starts the peak over again at the present resident size (Linux 4.0 and later).
bool resetPeak() {
  QFile clear(QStringLiteral("/proc/self/clear_refs"));
  return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

struct Pack {
  qint64 rawSize = 0;
  QString rawSha;
  qint64 packSize = 0;
  QString packSha;
};

// A model-like file: random bytes with every eighth one zero, so that, like quantised weights, it
// hardly compresses (the pack is about nine tenths of it). Written as a gzip member in 1 MiB pieces; only the digests
// are kept.
std::optional<Pack> writePack(const QString& path, qint64 mib) {
  QFile out(path);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return std::nullopt;
  z_stream stream{};
  if (deflateInit2(&stream, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  QCryptographicHash raw(QCryptographicHash::Sha256), packed(QCryptographicHash::Sha256);
  std::mt19937 random(7);
  QByteArray piece(kMiB, '\0'), compressed(kMiB + 1024, '\0');
  Pack pack;
  bool ok = true;
  for (qint64 i = 0; i <= mib && ok; ++i) {
    const bool last = i == mib;
    if (!last) {
      for (qint64 at = 0; at < kMiB; at += 8) {
        const std::uint64_t word = (std::uint64_t(random()) << 32 | random()) & 0x00ffffffffffffffULL;
        std::memcpy(piece.data() + at, &word, 8);
      }
      raw.addData(piece);
      pack.rawSize += piece.size();
    }
    stream.next_in = reinterpret_cast<Bytef*>(piece.data());
    stream.avail_in = last ? 0 : static_cast<uInt>(piece.size());
    int status = Z_OK;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(compressed.data());
      stream.avail_out = static_cast<uInt>(compressed.size());
      status = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      const qint64 produced = compressed.size() - stream.avail_out;
      packed.addData(QByteArrayView(compressed.constData(), produced));
      ok = ok && out.write(compressed.constData(), produced) == produced;
      pack.packSize += produced;
    } while (ok && (stream.avail_out == 0 || (last && status != Z_STREAM_END)));
  }
  deflateEnd(&stream);
  if (!ok) return std::nullopt;
  pack.rawSha = hexDigest(raw.result());
  pack.packSha = hexDigest(packed.result());
  return pack;
}

bool measure(const QString& root, qint64 mib) {
  LangPackStore store(root);
  if (!store.ensureFolders()) return false;
  const QString name = QStringLiteral("bench-%1").arg(mib);
  // The pack goes where a job leaves it: downloads/<pack digest>.gz.
  const QString scratch = root + QStringLiteral("/scratch.gz");
  const auto pack = writePack(scratch, mib);
  if (!pack) return false;
  const auto complete = store.downloadPath(pack->packSha);
  if (!complete || !QFile::rename(scratch, *complete)) return false;

  LangPackCatalog::File file;
  file.role = QStringLiteral("model");
  file.size = pack->rawSize;
  file.sha256 = pack->rawSha;
  file.pack = {QStringLiteral("gzip"), name + QStringLiteral(".gz"), pack->packSize, pack->packSha};
  LangPackManager::DirectionPlan plan;
  plan.direction = QStringLiteral("de-en");
  plan.build.build = QStringLiteral("1.0.0+%1").arg(name);
  plan.build.format = QStringLiteral("bergamot-intgemm8-alphas");
  plan.build.minAbi = 1;
  plan.build.files = {file};
  plan.files = {{file, std::nullopt}};

  const bool peakReset = resetPeak();
  const qint64 before = statusKiB(peakReset ? "VmRSS" : "VmHWM");
  QElapsedTimer clock;
  clock.start();
  const auto installed = LangPackManager::installDirection(plan, store);
  const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  const qint64 peak = statusKiB("VmHWM");
  if (!installed) {
    std::printf("%lld MiB: failed: %s\n", static_cast<long long>(mib), qPrintable(installed.error().description()));
    return false;
  }
  const double addedMiB = static_cast<double>(peak - before) / 1024.0;
  std::printf("%lld MiB model (pack %.1f MiB): verified and unpacked in %.2f s (%.0f MiB/s), peak memory +%.1f MiB%s\n",
              static_cast<long long>(mib), static_cast<double>(pack->packSize) / kMiB, seconds,
              static_cast<double>(mib) / seconds, addedMiB, peakReset ? "" : " (peak since start: no reset)");
  QFile::remove(*complete);
  return addedMiB <= kPeakLimitMiB;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QList<qint64> sizes;
  for (const QString& argument : app.arguments().mid(1)) {
    bool ok = false;
    const qint64 mib = argument.toLongLong(&ok);
    if (!ok || mib <= 0) {
      std::fprintf(stderr, "usage: kelvane-langpack-install-bench [MiB...]\n");
      return 2;
    }
    sizes << mib;
  }
  if (sizes.isEmpty()) sizes = {25, 110};
  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  bool ok = true;
  for (const qint64 mib : sizes) ok = measure(dir.path(), mib) && ok;
  return ok ? 0 : 1;
}
