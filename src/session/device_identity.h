#pragma once

#include <QString>

#include <optional>

// The installation id and the login device text the service binds a session to: the platform, ":" and
// the installation id ("desktop:<uuid>" once normalised).
class DeviceIdentity {
public:
    // The normalised device of this installation; stored as the session's login device.
    static QString resolveForNewLogin();
    // The stored login device, normalised, when there is one; else resolveForNewLogin().
    static QString resolveForSessionRenew();

    // "unknown" for none or a blank text; otherwise the platform part mapped to its family and the id
    // part trimmed and lower-cased.
    static QString normalizeLoginSessionDevice(const std::optional<QString>& device);

private:
    static QString detectLoginDevice();
    static QString resolveInstallationId();
    static QString normalizePlatformToken(const QString& text);
};
