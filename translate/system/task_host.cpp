#include "task_host.h"

#include <QMetaObject>
#include <QPointer>

namespace kelvane {

TranslationTaskHost::TranslationTaskHost(std::shared_ptr<SystemTranslation> service, Action action, QObject* parent)
    : QObject(parent), service_(std::move(service)), action_(std::move(action)) {}

TranslationTaskHost::~TranslationTaskHost() {
  if (running_) running_->cancel();
}

void TranslationTaskHost::setConfiguration(std::optional<KVTranslationConfig> configuration) {
  configuration_ = std::move(configuration);
  restart();
}

void TranslationTaskHost::invalidate() {
  if (configuration_) restart();
}

void TranslationTaskHost::restart() {
  if (running_) running_->cancel();
  running_.reset();
  if (!configuration_ || !service_ || !action_) return;
  running_ = std::make_shared<TranslateCancelToken>();
  ++runs_;
  // From the event loop, as a new session is handed out: whoever set the configuration finishes
  // first. A run replaced before it began never begins.
  const QPointer<TranslationTaskHost> self(this);
  const TranslateCancel token = running_;
  const KVTranslationConfig configuration = *configuration_;
  QMetaObject::invokeMethod(
      this,
      [self, token, configuration] {
        if (!self || token->cancelled()) return;
        std::shared_ptr<SystemTranslationSession> session(self->service_->makeSession(configuration));
        // The action runs until its own end; the token tells it when it is no longer wanted.
        self->action_(std::move(session), token);
      },
      Qt::QueuedConnection);
}

}  // namespace kelvane
