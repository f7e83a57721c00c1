/*
 * Stores the overlay session's published fields and reduces a pack's state to the short phase its
 * controls draw. Each setter passes through assign(), which gives the fields one shared no-change
 * test and one signal order. Writes are not batched: changing two fields raises changed() twice,
 * and a directly connected slot run by the first still reads the old second field.
 */
#include "local_session.h"

#include "local_langpacks.h"

namespace kelvane {
namespace {

// Stores `value` and announces it when it differs from what `field` holds.
template <class T, class Signal>
void assign(TranslateLocalSession* session, T& field, T value, Signal signal) {
  if (field == value) return;
  field = std::move(value);
  // The field's own signal goes out before the general one, so directly connected slots of the
  // specific signal have run by the time changed() is raised.
  emit(session->*signal)();
  emit session->changed();
}

}  // namespace

QString TranslateLocalMenuNotice::code() const {
  // The generic lambda compiles only while each alternative of the variant has a `code` member of
  // the same type.
  return std::visit([](const auto& notice) { return notice.code; }, value);
}

void TranslateLocalSession::setTarget(std::optional<QString> value) {
  assign(this, target_, std::move(value), &TranslateLocalSession::targetChanged);
}
void TranslateLocalSession::setSoleSource(std::optional<QString> value) {
  assign(this, soleSource_, std::move(value), &TranslateLocalSession::soleSourceChanged);
}
void TranslateLocalSession::setMenuOpen(bool value) {
  assign(this, menuOpen_, value, &TranslateLocalSession::menuOpenChanged);
}
void TranslateLocalSession::setMenuNotice(std::optional<MenuNotice> value) {
  assign(this, menuNotice_, std::move(value), &TranslateLocalSession::menuNoticeChanged);
}
void TranslateLocalSession::setDownloading(std::optional<QString> value) {
  assign(this, downloading_, std::move(value), &TranslateLocalSession::downloadingChanged);
}
void TranslateLocalSession::setDownloadPurpose(DownloadPurpose value) {
  assign(this, downloadPurpose_, value, &TranslateLocalSession::downloadPurposeChanged);
}
void TranslateLocalSession::setMissing(QStringList value) {
  assign(this, missing_, std::move(value), &TranslateLocalSession::missingChanged);
}
void TranslateLocalSession::setMissingStage(MissingStage value) {
  assign(this, missingStage_, value, &TranslateLocalSession::missingStageChanged);
}
void TranslateLocalSession::setPartialMissing(QStringList value) {
  assign(this, partialMissing_, std::move(value), &TranslateLocalSession::partialMissingChanged);
}

TranslateLocalDownloadPhase downloadPhase(const std::optional<QString>& code, const TranslateLangPacks& packs) {
  using DownloadPhase = TranslateLocalDownloadPhase;
  if (!code) return DownloadPhase::none();
  // The state is taken once, so the kind and its byte counts belong together.
  const LangPackState state = packs.state(*code);
  switch (state.kind) {
    case LangPackState::Kind::waiting:
      if (state.waitReason == LangPackState::WaitReason::pendingStart) return DownloadPhase::none();
      return DownloadPhase::queued(state.received, state.total);
    case LangPackState::Kind::downloading: return DownloadPhase::progress(state.received, state.total);
    case LangPackState::Kind::interrupted:
      return DownloadPhase::interrupted(state.received, state.total,
                                        state.interruptReason == LangPackState::InterruptReason::corrupt);
    case LangPackState::Kind::verifying: return DownloadPhase::verifying();
    case LangPackState::Kind::ready:
    case LangPackState::Kind::notInstalled: return DownloadPhase::none();
  }
  // The switch has no default, which lets a compiler warn about an unhandled kind; a value
  // matching no case ends here as none.
  return DownloadPhase::none();
}

}  // namespace kelvane
