// kelvane-langpack-download-bench [MiB]: downloads one pack of MiB (default 40) from the fake pack
// storage on 127.0.0.1, once as the user's download and once in the background, and reports each
// one's time and average rate. The background rate must stay at or below 4 MiB/s (with 5% for the
// last piece's timing); the user's is reported as measured. Exits 1 when the background download
// fails or runs faster than its pacing allows.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

#include "fake_api_server.h"
#include "fake_langpack_storage.h"
#include "langpack_downloader.h"

using namespace kelvane;

namespace {

struct Run {
  bool ok = false;
  double seconds = 0;
  double mibPerSecond = 0;
};

Run measure(const std::string& url, const QString& folder, qint64 size, bool background) {
  LangPackDownloadRequest request;
  request.url = QUrl(QString::fromStdString(url));
  request.partPath = folder + (background ? QStringLiteral("/bg.gz.part") : QStringLiteral("/user.gz.part"));
  request.metaPath = request.partPath + QStringLiteral(".json");
  request.expectedSize = size;
  request.background = background;
  request.allowExpensive = true;
  LangPackDownloader downloader;
  QElapsedTimer clock;
  clock.start();
  const auto result = downloader.download(request);
  Run run;
  run.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  run.ok = result && QFile(request.partPath).size() == size;
  run.mibPerSecond = static_cast<double>(size) / (1024.0 * 1024.0) / run.seconds;
  if (!result) std::fprintf(stderr, "download failed: %s\n", qPrintable(result.error().description()));
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 40;
  if (mib <= 0) {
    std::fprintf(stderr, "usage: kelvane-langpack-download-bench [MiB]\n");
    return 2;
  }
  const qint64 size = mib * 1024 * 1024;
  test::FakeApiServer server;
  if (!server.running()) return 1;
  test::FakeLangPackStorage storage(server);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) % 251);
  storage.setFile("packs/bench.gz", std::move(bytes));
  QTemporaryDir folder;
  const std::string url = storage.baseUrl() + "packs/bench.gz";

  const Run user = measure(url, folder.path(), size, false);
  std::printf("user download        %4lld MiB  %7.2f s  %8.2f MiB/s\n", static_cast<long long>(mib), user.seconds,
              user.mibPerSecond);
  const Run paced = measure(url, folder.path(), size, true);
  std::printf("background download  %4lld MiB  %7.2f s  %8.2f MiB/s  (budget: at most 4.00 MiB/s)\n",
              static_cast<long long>(mib), paced.seconds, paced.mibPerSecond);
  const bool within = user.ok && paced.ok && paced.mibPerSecond <= 4.0 * 1.05;
  std::printf("%s\n", within ? "within budget" : "OVER BUDGET or failed");
  return within ? 0 : 1;
}
