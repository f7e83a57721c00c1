// The local engine's language packs left in the store while the system engine is in use: the size
// of their "models" folder and their deletion, both off the main thread. The deletion takes the
// store's lock first and does nothing while another process or the running pack manager holds
// it; it removes the store's folders and state file without following a symbolic link out of the
// store. Cancelling (the pane left the screen) drops the answers still to come.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "log.h"

namespace kelvane {

class LeftoverLangPacks : public QObject {
  Q_OBJECT
 public:
  enum class Removal { removed, storeBusy };

  // `log`: the "translate" log when empty.
  explicit LeftoverLangPacks(QString root, std::function<void(KVLogLevel, const QString&)> log = {},
                             QObject* parent = nullptr);
  ~LeftoverLangPacks() override;

  // Bytes of the regular files below "models" (symbolic links count nothing); 0 without the
  // folder; none when it cannot be read through, so that no wrong size is shown.
  static std::optional<int64_t> measureNow(const QString& root);

  // Answers through measured() on this object's thread.
  void measure();
  // Deletes the leftovers (`shownBytes` is what the pane showed, for the log); answers through
  // removed().
  void remove(int64_t shownBytes);
  // No later answer reaches this object.
  void cancel();
  bool busy() const { return pending_ > 0; }

 signals:
  void measured(std::optional<int64_t> bytes);
  void removed(Removal outcome);

 private:
  QString root_;
  std::function<void(KVLogLevel, const QString&)> log_;
  std::shared_ptr<bool> alive_;
  int pending_ = 0;
};

}  // namespace kelvane
