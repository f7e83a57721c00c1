/*
 * Changes the composer's vectorisation state and tells listeners about it. A mutator updates its
 * container first and emits changed() last, so a directly connected slot already reads the new
 * values through the getters. The signal carries no arguments, so listeners must read the state
 * again. Setters that emit without comparing old and new values would recurse if such a slot
 * called them unconditionally.
 */
#include "ai_vector_controller.h"

namespace kelvane {

void AIVectorController::setPreselect(const QString& imageId, std::optional<AIVectorFormat> format) {
  if (format)
    preselect_.insert_or_assign(imageId, *format);
  else
    preselect_.erase(imageId);
  emit changed();
}

std::optional<AIVectorFormat> AIVectorController::takePreselect(const QString& imageId) {
  const auto found = preselect_.find(imageId);
  if (found == preselect_.end()) return std::nullopt;
  // Copied before the erase, which invalidates the iterator.
  const AIVectorFormat format = found->second;
  preselect_.erase(found);
  emit changed();
  return format;
}

void AIVectorController::setComposerVars(std::map<QString, QString> vars) {
  composerVars_ = std::move(vars);
  emit changed();
}

void AIVectorController::setComposerVar(const QString& key, const QString& value) {
  composerVars_.insert_or_assign(key, value);
  emit changed();
}

void AIVectorController::setPrecheck(const QUuid& sourceId, AIVectorPrecheckStatus status) {
  prechecks_.insert_or_assign(sourceId, std::move(status));
  emit changed();
}

void AIVectorController::clearPrecheck(const QUuid& sourceId) {
  if (prechecks_.erase(sourceId) == 0) return;
  emit changed();
}

void AIVectorController::setFirstFrameOnly(bool only, const QUuid& sourceId) {
  if (only)
    firstFrameOnly_.insert(sourceId);
  else
    firstFrameOnly_.erase(sourceId);
  emit changed();
}

void AIVectorController::confirmSource(const QString& inputId) {
  // insert() reports false for an id already present, so a repeated confirmation emits nothing.
  if (!confirmedSources_.insert(inputId).second) return;
  emit changed();
}

void AIVectorController::setReplaceTarget(std::optional<QUuid> sourceId) {
  replaceTarget_ = sourceId;
  emit changed();
}

void AIVectorController::reset() {
  preselect_.clear();
  composerVars_.clear();
  prechecks_.clear();
  firstFrameOnly_.clear();
  confirmedSources_.clear();
  replaceTarget_.reset();
  // Emitted once after all six members are empty, so no listener sees a half-cleared state.
  emit changed();
}

// An empty set drops every precheck, mark and the replace target. Confirmations are keyed by
// service id strings, not QUuid, so they can't be matched against this set.
void AIVectorController::pruneSources(const std::set<QUuid>& sourceIds) {
  std::erase_if(prechecks_, [&](const auto& entry) { return !sourceIds.contains(entry.first); });
  std::erase_if(firstFrameOnly_, [&](const QUuid& id) { return !sourceIds.contains(id); });
  if (replaceTarget_ && !sourceIds.contains(*replaceTarget_)) replaceTarget_.reset();
  emit changed();
}

std::optional<AIVectorPrecheckStatus> AIVectorController::precheckStatus(const QUuid& sourceId) const {
  const auto found = prechecks_.find(sourceId);
  if (found == prechecks_.end()) return std::nullopt;
  return found->second;
}

}  // namespace kelvane
