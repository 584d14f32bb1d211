#pragma once

#include <QString>

// The platform name the service knows this client by (requests' user agent and platform header, the
// login device).
class PlatformHelper {
public:
    static QString platformName() { return QStringLiteral("Windows"); }
};
