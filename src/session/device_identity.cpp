/*
 * Works out the device text that a login session is tied to. A new login joins the platform name
 * and a persisted installation id, normalises the result and stores it; a renewal reuses the
 * stored text and takes the new-login path only when nothing is stored. Both paths go through the
 * same normaliser, so spelling variants of one platform give one text.
 */
#include "session/device_identity.h"

#include "platform/preferences.h"
#include "session/common_util.h"
#include "session/storage_provider.h"
#include "utils/platform_helper.h"

QString DeviceIdentity::resolveForNewLogin() {
    const QString device = normalizeLoginSessionDevice(detectLoginDevice());
    StorageProvider::saveLoginSessionDevice(device);
    return device;
}

QString DeviceIdentity::resolveForSessionRenew() {
    if (const std::optional<QString> stored = StorageProvider::getLoginSessionDevice()) {
        return normalizeLoginSessionDevice(stored);
    }
    return resolveForNewLogin();
}

QString DeviceIdentity::detectLoginDevice() {
    const QString key = QString::fromLatin1(StorageProvider::installationDeviceIdKey);
    Preferences& prefs = Preferences::instance();
    QString id = prefs.getString(key).value_or(QString());
    // The id is made once and saved, so later logins find the same one.
    if (id.isEmpty()) {
        id = resolveInstallationId();
        prefs.setString(key, id);
    }
    return PlatformHelper::platformName() + u':' + id;
}

QString DeviceIdentity::resolveInstallationId() {
    return CommonUtil::generateClientMessageId();
}

QString DeviceIdentity::normalizeLoginSessionDevice(const std::optional<QString>& device) {
    const QString text = device.value_or(QString()).trimmed();
    if (text.isEmpty()) {
        return QStringLiteral("unknown");
    }
    const qsizetype colon = text.indexOf(u':');
    // A colon at either end splits nothing: "Windows:" goes whole to the platform mapping and
    // gives "desktop".
    if (colon <= 0 || colon == text.size() - 1) {
        return normalizePlatformToken(text);
    }
    const QString platform = normalizePlatformToken(text.left(colon));
    const QString id = text.mid(colon + 1).trimmed().toLower();
    return id.isEmpty() ? platform : platform + u':' + id;
}

QString DeviceIdentity::normalizePlatformToken(const QString& text) {
    const QString t = text.trimmed().toLower();
    const auto has = [&t](const char* part) { return t.contains(QLatin1String(part)); };
    // Browsers are tested first, so "Chrome on Windows" gives "web" although it also names a
    // desktop system.
    if (has("web") || has("chrome") || has("edge") || has("safari") || has("firefox") || has("browser")) {
        return QStringLiteral("web");
    }
    if (t.startsWith(QLatin1String("win")) || has("windows") || has("mac") || t == QLatin1String("osx") ||
        has("linux") || has("desktop")) {
        return QStringLiteral("desktop");
    }
    if (has("ios") || has("iphone") || has("ipad")) {
        return QStringLiteral("ios");
    }
    if (has("android") || t.startsWith(QLatin1String("andr"))) {
        return QStringLiteral("android");
    }
    return t;
}
