/*
 * Holds the vectorisation state in memory and emits changed() after a change; the signal carries
 * no detail, so listeners read the new values back through the getters.
 */
#include "ai_vector_controller.h"

namespace kelvane {

void AIVectorController::setPrecheck(const QUuid& refId, PrecheckStatus status) {
  prechecks_.insert_or_assign(refId, std::move(status));
  emit changed();
}

void AIVectorController::setReplaceTarget(std::optional<QUuid> refId) {
  replaceTarget_ = refId;
  emit changed();
}

void AIVectorController::confirmSource(const QString& inputId) {
  // Confirming the same input twice ends here, so listeners hear only of the first time.
  if (!confirmedSources_.insert(inputId).second) return;
  emit changed();
}

void AIVectorController::setComposerVars(std::map<QString, QString> vars) {
  composerVars_ = std::move(vars);
  emit changed();
}

void AIVectorController::reset() {
  confirmedSources_.clear();
  prechecks_.clear();
  composerVars_.clear();
  replaceTarget_.reset();
  emit changed();
}

void AIVectorController::pruneSources(const std::set<QUuid>& refIds) {
  std::erase_if(prechecks_, [&](const auto& item) { return !refIds.contains(item.first); });
  // Without this the target would go on naming a reference that is no longer in the set.
  if (replaceTarget_ && !refIds.contains(*replaceTarget_)) replaceTarget_.reset();
  emit changed();
}

std::optional<AIVectorController::PrecheckStatus> AIVectorController::precheckStatus(const QUuid& refId) const {
  const auto it = prechecks_.find(refId);
  if (it == prechecks_.end()) return std::nullopt;
  return it->second;
}

}  // namespace kelvane
