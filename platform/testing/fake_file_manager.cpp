/*
 * Turns each show request into either a recorded list of URIs or a D-Bus error.
 */
#include "fake_file_manager.h"

#include <QDBusError>

namespace kelvane::test {

void FakeFileManager::ShowItems(const QStringList& uris, const QString& startupId) {
  Q_UNUSED(startupId);
  // Every string contains the empty one, so without the first test an unset filter would refuse
  // everything.
  if (!refuseContaining.isEmpty() && uris.join(QString()).contains(refuseContaining)) {
    sendErrorReply(QDBusError::Failed, QStringLiteral("cannot show"));
    return;
  }
  shown.push_back(uris);
}

}  // namespace kelvane::test
