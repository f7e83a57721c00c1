/*
 * Works as a ledger of language codes: a closing overlay adds to it, and the packs' ready event
 * removes from it and decides at that moment whether to show a toast. A ready event for a code
 * that was never noted does nothing.
 */
#include "local_ready_toasts.h"

#include <QGuiApplication>

#include "corner_toast.h"
#include "l10n.h"
#include "local_rules.h"

namespace kelvane {

TranslateLocalReadyToasts::TranslateLocalReadyToasts(TranslateLangPacks* packs,
                                                     std::function<bool()> overlayHoldsSession,
                                                     std::function<void(const QString&)> toast, QObject* parent)
    : QObject(parent), packs_(packs), overlayHoldsSession_(std::move(overlayHoldsSession)), toast_(std::move(toast)) {
  if (!toast_)
    toast_ = [](const QString& text) { KVCornerToast::show(text, QGuiApplication::primaryScreen(), kToastSeconds); };
  connect(packs_, &TranslateLangPacks::readyEvent, this, [this](const QString& code, bool) { packReady(code); });
}

void TranslateLocalReadyToasts::overlayClosed(const TranslateLocalSession& session) {
  // The three lists may name the same language; the set keeps it once. A pack still waiting with
  // the reason pendingStart is not noted, nor is one already ready.
  QStringList pending = session.missing();
  if (session.downloading()) pending << *session.downloading();
  pending << session.partialMissing();
  for (const QString& code : pending) {
    const LangPackState state = packs_->state(code);
    const bool underWay =
        state.kind != LangPackState::Kind::notInstalled && state.kind != LangPackState::Kind::ready &&
        !(state.kind == LangPackState::Kind::waiting && state.waitReason == LangPackState::WaitReason::pendingStart);
    if (underWay) owed_.insert(code);
  }
}

void TranslateLocalReadyToasts::packReady(const QString& code) {
  // Erased before the overlay is asked, so a language that became ready under an open overlay
  // cannot bring a toast later.
  const bool wasOwed = owed_.erase(code) > 0;
  if (!wasOwed || (overlayHoldsSession_ && overlayHoldsSession_())) return;
  const QString name = local_rules::displayName(code, *packs_);
  toast_(l10n::localizedString(QStringLiteral("desktop.screenshot.translate.local.toastReady"), {name, name}));
}

}  // namespace kelvane
