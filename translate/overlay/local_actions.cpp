/*
 * Builds the closures behind the overlay's local controls. A click passes through the shared
 * Wiring, which gives up when the overlay no longer holds the session, and then reaches the
 * session's state, the packs and the hooks. The menu's and the bar's downloads both ask
 * precheckDownload first: ok starts the download, and a refusal becomes a menu notice or a bar
 * stage. A metered refusal comes back as a second call with meteredConfirmed true. The download
 * code and purpose recorded in the session tell the engine what to do when a pack becomes ready.
 */
#include "local_actions.h"

#include <memory>

#include "local_rules.h"

namespace kelvane {
namespace {

using Precheck = TranslateLangPacks::Precheck;
using Stage = TranslateLocalMissingStage;
using Notice = TranslateLocalMenuNotice;

// What every action shares: the session, the packs and the hooks, held once for all thirteen.
struct Wiring {
  // A QPointer, because the closures may outlive the session; it turns null when the session is
  // destroyed, which live() tests.
  QPointer<TranslateLocalSession> session;
  TranslateLangPacks* packs;
  TranslateLocalActionHooks hooks;

  // The session when the overlay still has it, else null.
  TranslateLocalSession* live() const { return session && hooks.alive() ? session.data() : nullptr; }

  // Keeps the order of `codes`, so first() on the result is the earliest language still lacking.
  QStringList notReady(const QStringList& codes) const {
    QStringList lacking;
    for (const QString& code : codes)
      if (!packs->isReady(code)) lacking << code;
    return lacking;
  }

  // Queues a user download from this overlay for every language of `codes` but "en" still lacking.
  void downloadAll(const QStringList& codes, bool meteredConfirmed) const {
    for (const QString& code : codes)
      if (code != QLatin1String("en") && !packs->isReady(code)) packs->download(code, true, meteredConfirmed);
  }

  void requestDownload(const QString& code, bool meteredConfirmed) const {
    TranslateLocalSession* s = live();
    if (!s) return;
    const Precheck precheck = packs->precheckDownload(code, meteredConfirmed);
    switch (precheck.kind) {
      case Precheck::Kind::ok:
        hooks.closeMenu();
        s->setMenuNotice(std::nullopt);
        // The engine's ready handler ignores a pack whose code differs from downloading(), so code
        // and purpose are recorded before the download is queued.
        s->setDownloading(code);
        s->setDownloadPurpose(TranslateLocalDownloadPurpose::switchTarget);
        // A pick made during an earlier download must not stop the switch to this language once
        // its pack is ready.
        s->userPickedDuringDownload = false;
        packs->download(code, true, meteredConfirmed);
        return;
      case Precheck::Kind::metered: s->setMenuNotice(Notice{Notice::Metered{code, precheck.bytes}}); return;
      case Precheck::Kind::diskFull: s->setMenuNotice(Notice{Notice::DiskFull{code, precheck.bytes}}); return;
      case Precheck::Kind::offline: s->setMenuNotice(Notice{Notice::Offline{code}}); return;
      case Precheck::Kind::unlisted:
        hooks.log(KVLogLevel::warn,
                  QStringLiteral("翻译（本地引擎）：") + code + QStringLiteral(" 不在语言包目录内，忽略下载"));
        return;
    }
  }

  void missingDownload(bool meteredConfirmed) const {
    TranslateLocalSession* s = live();
    if (!s) return;
    const QStringList lacking = notReady(s->missing());
    // The packs may have become ready since the bar was shown; then nothing is left to fetch and
    // the waiting translation can run.
    if (lacking.isEmpty()) {
      hooks.runTranslation();
      return;
    }
    // The precheck of the first lacking pack decides for the whole list; on ok every lacking
    // language is queued together.
    const Precheck precheck = packs->precheckDownload(lacking.first(), meteredConfirmed);
    switch (precheck.kind) {
      case Precheck::Kind::metered:
        // The confirmation is for everything the bar will fetch, not for the first pack alone.
        s->setMissingStage(Stage::meteredConfirm(local_rules::downloadBytes(lacking, *packs)));
        return;
      case Precheck::Kind::diskFull: s->setMissingStage(Stage::diskFull(precheck.bytes)); return;
      case Precheck::Kind::offline: s->setMissingStage(Stage::offline()); return;
      case Precheck::Kind::unlisted: return;
      case Precheck::Kind::ok:
        downloadAll(lacking, meteredConfirmed);
        s->setMissingStage(Stage::downloading());
        return;
    }
  }
};

}  // namespace

TranslateLocalActions makeTranslateLocalActions(QPointer<TranslateLocalSession> session, TranslateLangPacks* packs,
                                                TranslateLocalActionHooks hooks) {
  // Each closure copies this pointer, so the Wiring lives until the last closure is gone.
  const auto w = std::make_shared<const Wiring>(Wiring{std::move(session), packs, std::move(hooks)});
  TranslateLocalActions a;
  a.toggleMenu = [w] {
    if (w->live()) w->hooks.toggleMenu();
  };
  a.pick = [w](const QString& code) {
    TranslateLocalSession* s = w->live();
    if (!s) return;
    w->hooks.closeMenu();
    // Noted before the comparison with the current target: choosing the language already shown
    // also counts as a pick, and keeps the finished download from switching away from it.
    if (s->downloading() && s->downloadPurpose() == TranslateLocalDownloadPurpose::switchTarget)
      s->userPickedDuringDownload = true;
    if (s->target() == code) return;
    // The missing list came from the previous target's run and says nothing about the new one.
    if (w->hooks.waitingForPacks()) s->setMissing({});
    w->hooks.applyTarget(code);
  };
  a.download = [w](const QString& code) { w->requestDownload(code, false); };
  a.confirmMetered = [w](const QString& code) { w->requestDownload(code, true); };
  a.dismissNotice = [w] {
    TranslateLocalSession* s = w->live();
    if (!s) return;
    s->setMenuNotice(std::nullopt);
    if (w->hooks.waitingForPacks()) s->setMissingStage(Stage::prompt());
  };
  a.cancelDownload = [w](const QString& code) {
    TranslateLocalSession* s = w->live();
    if (!s) return;
    w->packs->cancel(code);
    if (s->downloading() == code) s->setDownloading(std::nullopt);
    // The waiting translation needs every missing pack, so cancelling one gives up the set: with
    // "ja" and "de" missing, cancelling "ja" also cancels "de" and brings the prompt back.
    if (w->hooks.waitingForPacks() && s->missing().contains(code)) {
      for (const QString& other : s->missing())
        if (other != code) w->packs->cancel(other);
      s->setMissingStage(Stage::prompt());
    }
  };
  a.retry = [w](const QString& code) { w->packs->retry(code); };
  a.manage = [w] {
    if (w->hooks.alive()) w->hooks.openSettings(TranslateSettingsTab::translate);
  };
  a.openGeneral = [w] {
    if (w->hooks.alive()) w->hooks.openSettings(TranslateSettingsTab::general);
  };
  a.downloadMissing = [w] {
    TranslateLocalSession* s = w->live();
    if (!s) return;
    const QStringList lacking = w->notReady(s->partialMissing());
    if (lacking.isEmpty()) return;
    const Precheck precheck = w->packs->precheckDownload(lacking.first(), false);
    switch (precheck.kind) {
      case Precheck::Kind::ok:
        w->downloadAll(lacking, false);
        // All lacking packs are queued, but the session follows one at a time; the engine's
        // handlePackReady moves on to the next one still lacking.
        s->setDownloading(lacking.first());
        s->setDownloadPurpose(TranslateLocalDownloadPurpose::fillMissing);
        return;
      case Precheck::Kind::metered:
      case Precheck::Kind::diskFull:
      case Precheck::Kind::offline:
        // The notice belongs in the menu, under the language's row: open it where the chip is.
        if (!w->hooks.menuShown()) w->hooks.toggleMenu();
        w->requestDownload(lacking.first(), false);
        s->setDownloadPurpose(TranslateLocalDownloadPurpose::fillMissing);
        return;
      case Precheck::Kind::unlisted: return;
    }
  };
  a.missingDownload = [w] { w->missingDownload(false); };
  a.missingConfirmMetered = [w] { w->missingDownload(true); };
  a.missingCancel = [w] {
    if (w->hooks.alive()) w->hooks.closeOverlay();
  };
  return a;
}

}  // namespace kelvane
