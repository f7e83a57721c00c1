// The corner toasts owed for pack downloads that an overlay started and did not see end. When an
// overlay that used the local engine closes, every language its session still waited for (its
// missing languages, its followed download and its partially missing languages) whose download is
// queued, running, interrupted or being verified is noted; when such a language becomes ready
// while no overlay holds a local session, the corner toast names it, once. A language that becomes
// ready while an overlay is open is struck off without a toast: that overlay shows it itself.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <set>

#include "local_langpacks.h"
#include "local_session.h"

namespace kelvane {

class TranslateLocalReadyToasts : public QObject {
  Q_OBJECT
 public:
  static constexpr double kToastSeconds = 3.6;

  // `overlayHoldsSession`: whether an open overlay holds a local session now. `toast`: shows the
  // text; none: KVCornerToast on the primary screen for 3.6 s.
  TranslateLocalReadyToasts(TranslateLangPacks* packs, std::function<bool()> overlayHoldsSession,
                            std::function<void(const QString& text)> toast = {}, QObject* parent = nullptr);

  // Notes what the closing overlay's session still waited for.
  void overlayClosed(const TranslateLocalSession& session);
  // A pack became ready.
  void packReady(const QString& code);
  const std::set<QString>& owed() const { return owed_; }

 private:
  TranslateLangPacks* packs_;
  std::function<bool()> overlayHoldsSession_;
  std::function<void(const QString&)> toast_;
  std::set<QString> owed_;
};

}  // namespace kelvane
