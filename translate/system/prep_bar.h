// TranslatePrepBarArea: what the translate overlay shows while it waits for system languages. A
// capsule that asks to download the missing languages (Cancel and Download), then follows the
// confirmation (a ring, Cancel) and the download (a ring, no button), with a one-line hint above or
// below it that explains the stage; only a failed download's hint links to the service's
// settings. The bar follows the model's preparation stage and never changes the model: its buttons
// run the actions it was built with.
#pragma once

#include <QPointer>
#include <QWidget>

#include "langpack_bar.h"
#include "local_hint.h"
#include "overlay_view.h"
#include "theme.h"
#include "translate_model.h"

namespace kelvane {

class TranslatePrepBarArea : public QWidget {
  Q_OBJECT
 public:
  TranslatePrepBarArea(TranslateModel* model, ui::ColorScheme scheme, bool hintFirst, TranslatePrepBarActions actions,
                       QWidget* parent = nullptr);

  QWidget* bar() const { return bar_; }
  TranslateLocalHint* hint() const { return hint_; }
  // Controls by name: "glyph", "barText", "divider", "cancel", "download", "spinner"; null when the
  // stage has none.
  QWidget* part(const QString& name) const;
  // The stage whose content shows.
  const TranslatePrepStage& shownStage() const { return shown_; }
  // The content's opacity now: it eases in over 0.14 s after a stage change.
  double contentOpacity() const { return fade_.opacity(); }

 private:
  void refresh();
  void rebuild();

  QPointer<TranslateModel> model_;
  ui::ColorScheme scheme_;
  TranslatePrepBarActions actions_;
  QWidget* bar_;
  QPointer<QWidget> content_;
  QPointer<TranslateLocalHint> hint_;
  TranslatePrepStage shown_;
  TranslateContentFade fade_{this};
};

}  // namespace kelvane
