// The hint line of the local engine's results and of the language-pack bar (TranslateLocalHint),
// and the result area that puts it under or over the overlay's result bar once a local translation
// is done (TranslateLocalResultArea): the progress of the followed pack download, its
// interruption, or the languages still missing with a link that downloads them. The hint keeps to
// one line: its text shrinks to 90 % and is then cut at its end. Neither view keeps state.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "local_langpacks.h"
#include "local_session.h"
#include "theme.h"
#include "translate_model.h"

namespace kelvane {

class TranslateLocalHint : public QWidget {
 public:
  // The link's label: `linkSymbol` before its text, or after it when `symbolAfterText`.
  TranslateLocalHint(const QString& text, const std::optional<QString>& linkText, ui::ColorScheme scheme,
                     std::function<void()> onLink, QWidget* parent = nullptr,
                     const QString& linkSymbol = QStringLiteral("arrow.down.to.line"), bool symbolAfterText = false);
  const QString& text() const { return text_; }
  // The link button, when there is a link.
  QWidget* link() const { return link_; }

  static QColor fillColor(ui::ColorScheme scheme);
  static QColor borderColor(ui::ColorScheme scheme);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  ui::ColorScheme scheme_;
  QWidget* link_ = nullptr;
};

class TranslateLocalResultArea : public QWidget {
  Q_OBJECT
 public:
  // Takes `bar` over and shows it unchanged.
  TranslateLocalResultArea(TranslateModel* model, TranslateLocalSession* session, TranslateLangPacks* packs,
                           ui::ColorScheme scheme, bool hintFirst, QWidget* bar, TranslateLocalActions actions,
                           QWidget* parent = nullptr);
  QWidget* bar() const { return bar_; }
  // The hint shown now, else null.
  TranslateLocalHint* hint() const { return hint_; }
  void refresh();

 private:
  QPointer<TranslateLocalSession> session_;
  TranslateLangPacks* packs_;
  ui::ColorScheme scheme_;
  QWidget* bar_;
  TranslateLocalActions actions_;
  QPointer<TranslateLocalHint> hint_;
};

}  // namespace kelvane
