#pragma once

#include "utils/dialog_anchor.h"

#include <QCoro/QCoroTask>
#include <QString>

// The version service. This desktop build neither checks for nor offers updates.
class UpgradeService {
public:
    static UpgradeService& instance();

    // Completes at once and does nothing; called at start and on every return from the background, so it
    // must stay cheap and silent.
    QCoro::Task<> checkAndPromptUpgrade(DialogAnchor context);

    // The application's version and build number joined by "." ("1.2.0" and 15 give "1.2.0.15"). The
    // version is QCoreApplication's applicationVersion, else the project version the build was made from.
    QString getCurrentAppVersion() const;

    // QCoreApplication's applicationVersion, else the project version the build was made from.
    static QString version();
    // The build number compiled in.
    static int buildNumber();

private:
    UpgradeService() = default;
};
