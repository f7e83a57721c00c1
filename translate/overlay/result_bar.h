// The result bar of the translate overlay: a pill with the switch between the capture and its
// translation, the target-language chip, a divider and the copy, save and pin buttons. With the
// system engine the chip is TargetLanguageMenu, which opens a menu of the engine's languages in two
// sections (downloaded, needing a download), the current target checked, and an entry that opens
// the language management; the local engine hands its own chip in. The bar keeps no state: it reads
// the model and redraws on its changes, and acts through its closures and the model's
// showingTranslated.
#pragma once

#include <QAbstractButton>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "theme.h"
#include "translate_model.h"

namespace kelvane {

struct TranslateResultActions {
  std::function<void()> copy;
  std::function<void()> save;
  std::function<void()> pin;
  std::function<void(const KVLanguage&)> pickTarget;
  std::function<void()> manageLanguages;
};

// The chip of the system engine and its menu.
class TargetLanguageMenu : public QAbstractButton {
  Q_OBJECT
 public:
  TargetLanguageMenu(TranslateModel* model, ui::ColorScheme scheme, std::function<void(const KVLanguage&)> onPick,
                     std::function<void()> onManage, QWidget* parent = nullptr);

  // The chip's text: the target's name in the chip sentence (an empty name without a target).
  QString title() const;
  // A menu built from the model as it is now; the caller owns it. Picking the checked language, or
  // any change but checking another one, calls nothing.
  QMenu* buildMenu(QWidget* parent = nullptr);
  // The menu open now, else null.
  QMenu* openMenu() const { return open_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void popUp();

  QPointer<TranslateModel> model_;
  ui::ColorScheme scheme_;
  std::function<void(const KVLanguage&)> onPick_;
  std::function<void()> onManage_;
  QPointer<QMenu> open_;
};

class TranslateResultBar : public QWidget {
  Q_OBJECT
 public:
  // `localChip` replaces the system engine's menu chip when given (the local engine's chip); the
  // bar takes it over.
  TranslateResultBar(TranslateModel* model, ui::ColorScheme scheme, TranslateResultActions actions,
                     QWidget* localChip = nullptr, QWidget* parent = nullptr);

  QAbstractButton* sourceSegment() const { return source_; }
  QAbstractButton* translatedSegment() const { return translated_; }
  // The system engine's chip; null when the local engine's chip is shown.
  TargetLanguageMenu* menuChip() const { return menu_; }
  QWidget* chip() const { return chip_; }
  QWidget* divider() const { return divider_; }
  QAbstractButton* copyButton() const { return copy_; }
  QAbstractButton* saveButton() const { return save_; }
  QAbstractButton* pinButton() const { return pin_; }

  // The colours of the pill's outline (and the divider) and of its fill.
  static QColor outlineColor(ui::ColorScheme scheme);
  static QColor fillColor(ui::ColorScheme scheme);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPointer<TranslateModel> model_;
  ui::ColorScheme scheme_;
  QAbstractButton* source_;
  QAbstractButton* translated_;
  TargetLanguageMenu* menu_ = nullptr;
  QWidget* chip_;
  QWidget* divider_;
  QAbstractButton* copy_;
  QAbstractButton* save_;
  QAbstractButton* pin_;
};

}  // namespace kelvane
