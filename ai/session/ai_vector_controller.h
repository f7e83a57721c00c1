// The state of vectorisation that the session model touches: the prechecks of composer references,
// the confirmed sources, the composer's variables and the reference a pick replaces. A stand-in
// with the interface the view model uses, until the vectorisation subsystem lands with its flows.
#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <map>
#include <optional>
#include <set>
#include <variant>

#include "ai_vector_records.h"

namespace kelvane {

class AIVectorController : public QObject {
  Q_OBJECT
 public:
  struct Pending {
    bool operator==(const Pending&) const = default;
  };
  using PrecheckStatus = std::variant<AIVectorCheck, Pending>;

  using QObject::QObject;

  const std::set<QString>& confirmedSources() const { return confirmedSources_; }
  const std::map<QUuid, PrecheckStatus>& prechecks() const { return prechecks_; }
  const std::map<QString, QString>& composerVars() const { return composerVars_; }
  const std::optional<QUuid>& replaceTarget() const { return replaceTarget_; }

  void setPrecheck(const QUuid& refId, PrecheckStatus status);
  void setReplaceTarget(std::optional<QUuid> refId);
  // The user confirmed this reference input as a vectorisation source.
  void confirmSource(const QString& inputId);
  // The composer's chosen option per template variable.
  void setComposerVars(std::map<QString, QString> vars);
  // Clears sources, prechecks, composer variables and confirmations.
  void reset();
  // Keeps only these references' prechecks; clears the replace target when its reference is gone.
  void pruneSources(const std::set<QUuid>& refIds);
  std::optional<PrecheckStatus> precheckStatus(const QUuid& refId) const;

 signals:
  void changed();

 private:
  std::set<QString> confirmedSources_;
  std::map<QUuid, PrecheckStatus> prechecks_;
  std::map<QString, QString> composerVars_;
  std::optional<QUuid> replaceTarget_;
};

}  // namespace kelvane
