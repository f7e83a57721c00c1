// TranslateLangPackBarArea: what the overlay shows in place of its result bar while a local
// translation waits for language packs. A capsule that names the missing languages and offers to
// download them, shows the metered-network, full-disk and offline notices, then the running
// download with its progress, cancel and retry; beside it (above or below) a hint line that
// explains the stage. Its buttons only call the session's actions; the content follows the
// session's missingStage and fades in over 0.14 s when the stage changes.
#pragma once

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include "local_hint.h"
#include "local_langpacks.h"
#include "local_menu_panel.h"
#include "local_session.h"
#include "theme.h"

namespace kelvane {

// The translation emblem: "译" in white on a brand-gradient rounded square of `size`.
class TranslateGlyphTile : public QWidget {
 public:
  TranslateGlyphTile(int size, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The fade-in of a bar's stage content after a change: 0.14 s, eased out, drawn through an opacity
// effect only while it fades (the effect's pixmap stays where the content stood when it was made,
// which a later layout pass moves).
class TranslateContentFade : public QObject {
 public:
  explicit TranslateContentFade(QObject* parent);
  // Gives new content the opacity of now.
  void attach(QWidget* content);
  // From transparent to opaque.
  void start();
  double opacity() const { return opacity_; }

 private:
  QPointer<QWidget> content_;
  double opacity_ = 1;
  QVariantAnimation fade_;
};

// The capsule behind a bar's content: the hint's fill and hairline, and the bar's shadow.
class TranslateBarCapsule : public QWidget {
 public:
  TranslateBarCapsule(ui::ColorScheme scheme, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ui::ColorScheme scheme_;
};

class TranslateLangPackBarArea : public QWidget {
  Q_OBJECT
 public:
  // `anchor`: where the chip of the prompt stage registers, the overlay's own.
  TranslateLangPackBarArea(TranslateLocalSession* session, TranslateLangPacks* packs, ui::ColorScheme scheme,
                           bool hintFirst, TranslateLocalActions actions, TranslateAnchor* anchor,
                           QWidget* parent = nullptr);

  QWidget* bar() const { return bar_; }
  TranslateLocalHint* hint() const { return hint_; }
  // Controls by name: "cancel", "download", "confirm", "settings", "retry", "cancelDownload",
  // "localTargetChip", "percent"; null when the stage has none.
  QWidget* part(const QString& name) const;
  // The stage whose content shows, and the content's opacity now (it eases in after a change).
  TranslateLocalMissingStage shownStage() const { return shownStage_; }
  double contentOpacity() const { return fade_.opacity(); }
  void refresh();

 private:
  void rebuild();

  QPointer<TranslateLocalSession> session_;
  TranslateLangPacks* packs_;
  ui::ColorScheme scheme_;
  TranslateLocalActions actions_;
  TranslateAnchor* anchor_;
  QWidget* bar_;
  QPointer<QWidget> content_;
  QPointer<TranslateLocalHint> hint_;
  TranslateLocalMissingStage shownStage_;
  TranslateContentFade fade_{this};
};

}  // namespace kelvane
