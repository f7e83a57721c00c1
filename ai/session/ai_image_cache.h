// The cloud image feature's disk cache: the bytes of delivered images (and of the vector files
// fetched through it), kept under the file name of their URL's last path component so that they
// outlive the expiry of signed URLs and restarts, and the offline copy of the conversation list and
// of each conversation's turns. All files live below one folder, $XDG_DATA_HOME/Kelvane/AIImage:
//   img/<name>                 downloaded bytes, exactly as received
//   index.json                 file name -> {bytes, expiresAt?, lastAccess, sessionId?}
//   sessions.json              the newest `sessionLimit` conversations, newest first
//   sessions/<name>.json       the turns of one conversation
//   vector-source-names.json   the registry of vectorisation source names (AIVectorSourceNames)
//   owner                      the key of the account whose data the folder holds
// Every file is replaced atomically (durable_file). One mutex guards the index and img/; it is
// never held across a download. Only the files that have an index entry are served or counted
// against `byteLimit`; at start, files of img/ without an entry and leftover temporary files are
// removed. Removing a file unlinks one regular file and never follows a link or recurses.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ai_image_client.h"
#include "ai_turn_records.h"
#include "ai_vector_source_names.h"
#include "clock.h"

namespace kelvane {

// What a download answers: the HTTP status and the body.
struct AIFetchReply {
  int status = -1;
  QByteArray body;
};

// Downloads one URL with a plain GET. A transfer failure is a network error with the transport's
// message; a body over the cap is abandoned while it arrives (or at once when its declared length
// is over it) and answered as the api error with the code "generic".
struct AIImageFetcher {
  struct Options {
    qint64 maxBodyBytes = qint64{64} << 20;
    std::chrono::milliseconds timeout{60000};
  };
  std::function<QCoro::Task<std::expected<AIFetchReply, AIClientError>>(QUrl url)> get;

  // Over the network module's httpGet on the calling thread (https only, plain http to loopback).
  static AIImageFetcher live(Options options);
  static AIImageFetcher live() { return live(Options{}); }
};

// The bytes of one image as load() gives them. (A task cannot carry an expected QByteArray: a
// null pointer converts to one, which breaks the task's own checks.)
struct AIImageBytes {
  QByteArray data;
  bool operator==(const AIImageBytes&) const = default;
};

class AIImageCache {
 public:
  struct Entry {
    qint64 bytes = 0;
    std::optional<qint64> expiresAt;  // Unix seconds; served up to and including that second
    double lastAccess = 0;            // Unix seconds with fraction
    std::optional<QString> sessionId;
    bool operator==(const Entry&) const = default;
  };

  static constexpr qint64 kSharedByteLimit = 524'288'000;  // 500 MiB
  static constexpr int kSharedSessionLimit = 50;

  // `root` none: defaultRoot(). Creates img/ and sessions/, reads index.json (a missing or bad file
  // gives an empty index; entries whose key is not its own file name, with negative bytes or a time
  // that is not finite are dropped) and sweeps files of img/ without an entry and temporary files.
  AIImageCache(std::optional<QString> root, qint64 byteLimit, int sessionLimit, AIImageFetcher fetcher,
               const Clock& clock = Clock::system());
  AIImageCache(const AIImageCache&) = delete;
  AIImageCache& operator=(const AIImageCache&) = delete;

  // The program's cache: default root, 500 MiB, 50 conversations, the live fetcher.
  static AIImageCache& shared();
  // $XDG_DATA_HOME/Kelvane/AIImage (else ~/.local/share/...; the temporary folder without a home).
  static QString defaultRoot();
  // Keeps, grapheme by grapheme, only the characters "a-zA-Z0-9._-"; "", "." and ".." become "_".
  static QString fileName(const QString& text);
  // The file name of an image URL: fileName() of its last path component (query and fragment never
  // enter it). None for a string that is no URL or whose scheme the fetcher does not take.
  static std::optional<QString> fileNameOfUrl(const QString& url);

  const QString& root() const { return root_; }
  qint64 byteLimit() const { return byteLimit_; }
  int sessionLimit() const { return sessionLimit_; }

  // Served from disk when cached and not expired; else downloaded, stored with an entry (expiry and
  // conversation as given), trimmed to the byte limit, and returned. A write failure still returns
  // the bytes. Errors: "bad url" (network) for a URL that is not taken, the fetcher's network error,
  // api with the status and "not_found" (404) or "generic" (any other status, an empty 2xx body).
  // The disk work runs on a worker thread; the download on the calling thread's event loop.
  QCoro::Task<std::expected<AIImageBytes, AIClientError>> load(QString url, std::optional<qint64> expiresAt,
                                                               std::optional<QString> sessionId);
  // The bytes of a cached, unexpired file. An expired entry is removed with its file; an unreadable
  // file drops its entry. Refreshes lastAccess in memory.
  std::optional<QByteArray> cachedData(const QString& name);
  // Whether load() would be served from disk.
  bool isCached(const QString& url);
  // Forgets one file and writes the index.
  void remove(const QString& url);

  // Writes the `sessionLimit` newest conversations (stable by lastActiveAt) to sessions.json and
  // deletes the turn files of every conversation not kept.
  void saveSessions(std::vector<AISessionInfo> sessions);
  void saveTurns(const std::vector<AITurnInfo>& turns, const QString& sessionId);
  // Forgets the conversation's images (stored for it or named by its turns' slots), the upload
  // names of its turns' references, its turn file and its record in sessions.json.
  void removeSession(const QString& sessionId);
  // Empties the folder (nothing followed through links) and makes img/ and sessions/ again.
  void clearAll();

  // The offline copies: missing or undecodable files give empty lists.
  std::vector<AISessionInfo> cachedSessions() const;
  std::vector<AITurnInfo> cachedTurns(const QString& sessionId) const;

  // The folder belongs to one account: a key other than the stored one (or none stored) clears
  // everything first; the key is then stored. Answers whether the folder was cleared.
  bool adoptOwner(const QString& ownerKey);

  AIVectorSourceNames& sourceNames() { return *sourceNames_; }

  // Downloads, one after the other, each file of a ready vector result that is not cached yet (svg,
  // pdf, eps, ai), with the image's expiry and the conversation given. A failed download is
  // dropped; a file whose first bytes do not match its format is removed again. Reports nothing.
  QCoro::Task<> prefetchVectorFiles(AIImageInfo image, std::optional<QString> sessionId);

  // A copy of the index, for tests and the probe.
  std::map<QString, Entry> indexSnapshot() const;

  // The prefix of every temporary file the cache writes.
  static constexpr const char* kTemporaryPrefix = ".aiimage-";

 private:
  QString imagePath(const QString& name) const;
  QString turnFilePath(const QString& sessionId) const;
  double nowSeconds() const;
  bool expired(const Entry& entry) const;
  // Each with the lock held.
  void removeEntry(const QString& name);
  void trim();
  void saveIndex();
  void readIndex();
  void sweep();
  void makeFolders();
  // Stores downloaded bytes (worker thread).
  void store(const QString& name, const QByteArray& body, std::optional<qint64> expiresAt,
             std::optional<QString> sessionId);

  QString root_;
  qint64 byteLimit_;
  int sessionLimit_;
  AIImageFetcher fetcher_;
  const Clock& clock_;
  mutable std::mutex lock_;
  std::map<QString, Entry> index_;
  std::unique_ptr<AIVectorSourceNames> sourceNames_;
};

// The owner key of an account: a SHA-256 of its masked phone number, the field the page tells
// accounts apart by, as lower-case hex.
QString aiCacheOwnerKey(const QString& phoneMask);

}  // namespace kelvane
