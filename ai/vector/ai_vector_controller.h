// The vectorisation state of the cloud image composer: the save format preselected per delivered
// image, the vectorisation template's variables, the precheck of each composer source, the sources
// of which only the first frame is used, the sources whose warning the user accepted and the
// source that the next picked picture replaces. It holds state only; the page's view model runs the
// flows that fill it. One changed() after every change. GUI thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <map>
#include <optional>
#include <set>

#include "ai_vector_format.h"
#include "ai_vector_rules.h"

namespace kelvane {

class AIVectorController : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  // The format the vector save dialog opens with, by delivered image id.
  const std::map<QString, AIVectorFormat>& preselect() const { return preselect_; }
  const std::map<QString, QString>& composerVars() const { return composerVars_; }
  const std::map<QUuid, AIVectorPrecheckStatus>& prechecks() const { return prechecks_; }
  const std::set<QUuid>& firstFrameOnly() const { return firstFrameOnly_; }
  // Service ids (upload or image id) of sources whose warning the user accepted.
  const std::set<QString>& confirmedSources() const { return confirmedSources_; }
  const std::optional<QUuid>& replaceTarget() const { return replaceTarget_; }

  void setPreselect(const QString& imageId, std::optional<AIVectorFormat> format);
  // The entry for the image, removed (the save dialog takes it once).
  std::optional<AIVectorFormat> takePreselect(const QString& imageId);
  void setComposerVars(std::map<QString, QString> vars);
  void setComposerVar(const QString& key, const QString& value);
  void setPrecheck(const QUuid& sourceId, AIVectorPrecheckStatus status);
  void clearPrecheck(const QUuid& sourceId);
  void setFirstFrameOnly(bool only, const QUuid& sourceId);
  void confirmSource(const QString& inputId);
  void setReplaceTarget(std::optional<QUuid> sourceId);

  // Everything empty, no replace target.
  void reset();
  // Keeps the prechecks and first-frame marks of these sources only, and the replace target only
  // when it is one of them; the preselected formats, the variables and the confirmations stay.
  void pruneSources(const std::set<QUuid>& sourceIds);
  std::optional<AIVectorPrecheckStatus> precheckStatus(const QUuid& sourceId) const;

 signals:
  void changed();

 private:
  std::map<QString, AIVectorFormat> preselect_;
  std::map<QString, QString> composerVars_;
  std::map<QUuid, AIVectorPrecheckStatus> prechecks_;
  std::set<QUuid> firstFrameOnly_;
  std::set<QString> confirmedSources_;
  std::optional<QUuid> replaceTarget_;
};

}  // namespace kelvane
