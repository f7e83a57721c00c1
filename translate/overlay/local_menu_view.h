// TranslateLocalMenuView: the content of the local engine's language menu. A card listing the
// downloaded languages (a click makes one the target), then the languages that can still be
// downloaded (a click starts the download) with the followed download's progress and the session's
// notice under the row it concerns, and a footer with the privacy note and the manage link. It
// keeps no state: it is rebuilt from the session and the packs on their changes (within one turn of
// the event loop, so a click never deletes the button it came from), and every click calls one of
// the session's actions. The card draws its own shadow inside a transparent margin, 18 with a
// compositor and none without one.
#pragma once

#include <QPointer>
#include <QWidget>

#include "local_langpacks.h"
#include "local_session.h"
#include "theme.h"

namespace kelvane {

class TranslateLocalMenuView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kCardWidth = 266;
  static constexpr int kShadowMargin = 18;

  TranslateLocalMenuView(TranslateLocalSession* session, TranslateLangPacks* packs, TranslateLocalActions actions,
                         ui::ColorScheme scheme, int margin, QWidget* parent = nullptr);

  int margin() const { return margin_; }
  // The card, in the view's coordinates.
  QRectF cardRect() const;
  // Builds the content from the session and the packs as they are now.
  void rebuild();

  // Controls by name: "downloaded:<code>", "available:<code>", "notice", "noticeConfirm",
  // "noticeCancel", "noticeAction", "manage", "availableList"; null when not shown.
  QWidget* part(const QString& name) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void scheduleRebuild();

  QPointer<TranslateLocalSession> session_;
  TranslateLangPacks* packs_;
  TranslateLocalActions actions_;
  ui::ColorScheme scheme_;
  int margin_;
  QPointer<QWidget> content_;
  bool rebuildPending_ = false;
};

}  // namespace kelvane
