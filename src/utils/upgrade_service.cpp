/*
 * Reports the version from the running application or from compiled-in macros, and completes the
 * upgrade prompt without doing anything.
 */
#include "utils/upgrade_service.h"

#include <QCoreApplication>

#ifndef PELORA_APP_VERSION
// Applies only when the build defines no version; the macro must be a string literal, because
// QStringLiteral takes it.
#define PELORA_APP_VERSION "0.0.0"
#endif
#ifndef PELORA_BUILD_NUMBER
#define PELORA_BUILD_NUMBER 0
#endif

UpgradeService& UpgradeService::instance() {
    static UpgradeService service;
    return service;
}

QCoro::Task<> UpgradeService::checkAndPromptUpgrade(DialogAnchor) {
    co_return;
}

int UpgradeService::buildNumber() {
    return PELORA_BUILD_NUMBER;
}

QString UpgradeService::version() {
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral(PELORA_APP_VERSION) : version;
}

QString UpgradeService::getCurrentAppVersion() const {
    return version() + u'.' + QString::number(buildNumber());
}
