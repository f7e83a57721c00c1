// The scripted service's download sheet for the desktop tests: a window-modal dialog hung from the
// host window and registered as its sheet while it shows, asking to download the pair. After
// Download the preparation goes on while the pair downloads: it returns once the pair is installed,
// `installAfter` later on the scheduler. Cancel answers with the service's refusal.
#pragma once

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include <memory>

#include "fake_system_translation.h"
#include "l10n.h"
#include "sheet_registry.h"

namespace kelvane::test {

inline QCoro::Task<std::expected<void, QString>> showFakeSheet(QWidget* host, KVTranslationConfig config,
                                                               std::shared_ptr<FakeSystemTranslation> service,
                                                               Scheduler* scheduler,
                                                               std::chrono::milliseconds installAfter) {
  QPointer<QDialog> sheet = new QDialog(host);
  sheet->setObjectName(QStringLiteral("fakeSystemSheet"));
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setWindowTitle(l10n::localizedString(QStringLiteral("desktop.dev.systemTranslate.sheetTitle")));
  sheet->setFixedSize(400, 200);
  auto* column = new QVBoxLayout(sheet);
  const QString pair = (config.source ? config.source->minimalIdentifier() : QStringLiteral("?")) +
                       QStringLiteral(" → ") + (config.target ? config.target->minimalIdentifier() : QString());
  column->addWidget(
      new QLabel(l10n::localizedString(QStringLiteral("desktop.dev.systemTranslate.sheetBody"), {pair}), sheet));
  auto* buttons = new QHBoxLayout;
  auto* cancel = new QPushButton(l10n::localizedString(QStringLiteral("desktop.common.cancel")), sheet);
  cancel->setObjectName(QStringLiteral("sheetCancel"));
  auto* download =
      new QPushButton(l10n::localizedString(QStringLiteral("desktop.dev.systemTranslate.sheetDownload")), sheet);
  download->setObjectName(QStringLiteral("sheetDownload"));
  buttons->addStretch(1);
  buttons->addWidget(cancel);
  buttons->addWidget(download);
  column->addLayout(buttons);
  QObject::connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
  QObject::connect(download, &QPushButton::clicked, sheet, &QDialog::accept);
  SheetRegistry::shared().attach(host, sheet);
  sheet->show();
  const int answer = co_await qCoro(sheet.data(), &QDialog::finished);
  if (sheet) {
    SheetRegistry::shared().detach(sheet);
    sheet->deleteLater();
  }
  if (answer != QDialog::Accepted) co_return std::unexpected(QStringLiteral("用户取消了下载"));
  if (config.source && config.target) {
    const QString key = config.source->minimalIdentifier() + QLatin1Char('>') + config.target->minimalIdentifier();
    const QString target = config.target->minimalIdentifier();
    co_await afterDelay(*scheduler, installAfter);
    // Both ways: the service holds the two languages.
    service->pairs.insert(key, KVAvailabilityStatus::installed);
    service->pairs.insert(config.target->minimalIdentifier() + QLatin1Char('>') + config.source->minimalIdentifier(),
                          KVAvailabilityStatus::installed);
    service->textStatuses.insert(target, KVAvailabilityStatus::installed);
  }
  co_return std::expected<void, QString>();
}

}  // namespace kelvane::test
