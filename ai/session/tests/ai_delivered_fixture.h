// The fake cloud image service with a few image records and a page over it with the live client
// and a cache with the live fetcher, for the tests of the actions on delivered images.
#pragma once

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <string>

#include "ai_delivered_image.h"
#include "ai_page_fixture.h"
#include "fake_ai_api.h"
#include "preferences.h"

namespace kelvane::test {

// The virtual clock's start (1000 hours after the epoch) in Unix seconds.
inline constexpr qint64 kNow = 3'600'000;

inline QByteArray pngBytes(QRgb colour) {
  QImage image(8, 6, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// The fake service's image records: "img 7" (its id needs escaping in a path) with a fresh signed
// address of the server's, "img gone" whose fresh record has no address, "img local" whose fresh
// record names a local file.
inline std::string imageRecords(const std::string& base) {
  return R"({"images":{"img 7":{"image":{"image_id":"img 7","format":"png","url":")" + base +
         R"(/files/fresh.png?sig=2","url_expires_at":)" + std::to_string(kNow + 600) + R"(,"expires_at":)" +
         std::to_string(kNow + 7200) +
         R"(}},"img gone":{"image":{"image_id":"img gone","format":"png"}},)"
         R"("img local":{"image":{"image_id":"img local","format":"png","url":"file:///etc/hostname"}}}})";
}

// The fake service with those records, or with the fixture `fixture` makes for the server's
// address.
using ImageFixture = std::string (*)(const std::string& base);
struct ImageService {
  FakeApiServer server;
  FakeAIApi api;
  explicit ImageService(ImageFixture fixture = imageRecords) : api(server, fixture(server.baseUrl())) {
    Preferences::standard().setString(QStringLiteral("ai.kelvane.apiBaseURL.v1"),
                                      QString::fromStdString(server.baseUrl()));
  }
};

struct Delivered : ImageService, Page {
  QTemporaryDir cacheFolder;
  AIImageCache liveCache{cacheFolder.path(), 1 << 24, 50, AIImageFetcher::live(), clock};

  explicit Delivered(ImageFixture fixture = imageRecords) : ImageService(fixture), Page(AIImageClient::live()) {
    remake([this](AIImageViewModel::Parts& parts) { parts.cache = &liveCache; });
  }
  QString address(const char* file) const {
    return QString::fromStdString(server.baseUrl()) + QStringLiteral("/files/") + QString::fromLatin1(file) +
           QStringLiteral("?sig=1");
  }
  // Serves the bytes at /files/<file>.
  void serve(const char* file, const QByteArray& bytes, const char* type = "image/png") {
    server.set(std::string("/files/") + file, FakeResponse::bytes(bytes.toStdString(), type));
  }
  AIImageInfo record(const char* imageId, std::optional<QString> url, std::optional<qint64> urlExpiresAt) const {
    AIImageInfo image;
    image.imageId = QString::fromUtf8(imageId);
    image.url = std::move(url);
    image.urlExpiresAt = urlExpiresAt;
    image.expiresAt = kNow + 3600;
    return image;
  }
  std::expected<AIImageBytes, AIClientError> load(const AIImageInfo& image,
                                                  AIImageRecordOrigin origin = AIImageRecordOrigin::service) {
    return finish(imageData(QPointer(model.get()), image, origin));
  }
  std::size_t requestsTo(const std::string& path) const {
    const auto paths = server.paths();
    return static_cast<std::size_t>(std::ranges::count(paths, path));
  }
  std::vector<std::pair<AIToast::Kind, QString>> toasts() const {
    std::vector<std::pair<AIToast::Kind, QString>> made;
    for (const AIToast& toast : model->published().toasts) made.emplace_back(toast.kind, toast.text);
    return made;
  }
  std::vector<FakeRequest> reports() const {
    std::vector<FakeRequest> found;
    for (const auto& request : server.requests())
      if (request.path.ends_with("/report")) found.push_back(request);
    return found;
  }
};

}  // namespace kelvane::test
