// LocalTargetChip: the capsule in the overlay's bar that names the language the capture is
// translated into and opens the language menu. While the session follows a pack download it shows
// the download instead (a progress ring with the percentage, or a spinner while queued or
// verified) with a cancel button; an interrupted download shows a warning with a retry button, and
// a click beside that button does nothing. It keeps no state: its form follows the session and the
// packs. It registers itself in its overlay's anchor, where the menu is placed from.
#pragma once

#include <QPointer>
#include <QWidget>

#include "local_langpacks.h"
#include "local_menu_panel.h"
#include "local_parts.h"
#include "local_session.h"
#include "theme.h"

namespace kelvane {

class LocalTargetChip : public QWidget {
  Q_OBJECT
 public:
  LocalTargetChip(TranslateLocalSession* session, TranslateLangPacks* packs, ui::ColorScheme scheme,
                  TranslateLocalActions actions, TranslateAnchor* anchor, QWidget* parent = nullptr);

  // The form shown now.
  TranslateLocalDownloadPhase::Kind form() const { return form_; }
  // Parts by name: "menuButton", "cancelDownload", "retry", "title", "percent", "chevron"; null when
  // the form has none.
  QWidget* part(const QString& name) const;
  local_parts::TranslateProgressRing* ring() const;
  // The capsule's trailing padding in this form.
  int trailingPadding() const { return trailing_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  void rebuild(const TranslateLocalDownloadPhase& phase);

  QPointer<TranslateLocalSession> session_;
  TranslateLangPacks* packs_;
  ui::ColorScheme scheme_;
  TranslateLocalActions actions_;
  TranslateLocalDownloadPhase::Kind form_ = TranslateLocalDownloadPhase::Kind::none;
  QString shownCode_;
  QColor fill_;
  int trailing_ = 12;
  QPointer<QWidget> content_;
};

}  // namespace kelvane
