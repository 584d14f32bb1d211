/*
 * Turns a JSON file into an AppConfig and keeps one such object for the process. loadFile() parses
 * the file, checks the types of the host keys, filters plain http addresses through acceptable()
 * and fills the optional settings through the setters. instance() loads lazily into the slot
 * behind current(), while setInstance() and reload() overwrite that slot. Nothing here takes a
 * lock, so callers on several threads must order their access themselves.
 */
#include "configs/app_config.h"

#include "utils/log.h"
#include "utils/json/json_parse.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <nlohmann/json.hpp>

#include <optional>

namespace {

const QString kAppConfigTag = QStringLiteral("[Config]");

// The optional separates "not loaded yet" from a loaded but empty configuration.
std::optional<AppConfig>& current() {
    static std::optional<AppConfig> config;
    return config;
}

} // namespace

bool AppConfig::isLoopbackHost(const QString& host) {
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    // An address literal: 127.0.0.0/8, ::1, or 127.0.0.0/8 mapped into IPv6 (a URL's host has no brackets).
    const QByteArray text = host.toLatin1();
    in_addr v4{};
    if (inet_pton(AF_INET, text.constData(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.constData(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6)) {
            return true;
        }
        // The mapped form keeps its IPv4 octets in bytes 12 to 15, so byte 12 is the first octet
        // and needs no ntohl.
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

namespace {

// Plain http would carry every request in clear text; it is only fine for a service on this machine.
bool acceptable(const QString& entry) {
    // Only the plain http prefix is examined. An https address, a bare host name and an empty text
    // pass, so a missing mediaHost needs no special case.
    if (!entry.trimmed().startsWith(QStringLiteral("http://"), Qt::CaseInsensitive)) {
        return true;
    }
    if (AppConfig::isLoopbackHost(QUrl(entry.trimmed()).host())) {
        return true;
    }
    logDebug(kAppConfigTag, QStringLiteral("dropped non-loopback http host: %1").arg(entry));
    return false;
}

} // namespace

AppConfig::AppConfig(QStringList apiHosts, QString mediaHost)
    : m_apiHosts(std::move(apiHosts))
    , m_mediaHost(std::move(mediaHost)) {}

AppConfig AppConfig::loadFile(const QString& path) {
    QFile file(path);
    if (!file.exists()) {
        return {};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        logDebug(kAppConfigTag, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        return {};
    }
    const QByteArray bytes = file.readAll();
    const auto json = JsonParse::parseOrDiscarded(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (json.is_discarded() || !json.is_object()) {
        logDebug(kAppConfigTag, QStringLiteral("invalid configuration file %1").arg(path));
        return {};
    }

    QStringList apiHosts;
    QString mediaHost;
    // null counts as absent, but a wrong type in apiHosts or mediaHost rejects the whole file. The
    // optional keys further down are more lenient: there a wrong type costs just that one setting.
    if (auto it = json.find("apiHosts"); it != json.end() && !it->is_null()) {
        if (!it->is_array()) {
            logDebug(kAppConfigTag, QStringLiteral("invalid configuration file %1: apiHosts is not a list").arg(path));
            return {};
        }
        for (const auto& entry : *it) {
            if (!entry.is_string()) {
                logDebug(kAppConfigTag,
                         QStringLiteral("invalid configuration file %1: apiHosts holds a non-text entry")
                             .arg(path));
                return {};
            }
            apiHosts << QString::fromStdString(entry.get<std::string>());
        }
    }
    if (auto it = json.find("mediaHost"); it != json.end() && !it->is_null()) {
        if (!it->is_string()) {
            logDebug(kAppConfigTag, QStringLiteral("invalid configuration file %1: mediaHost is not text").arg(path));
            return {};
        }
        mediaHost = QString::fromStdString(it->get<std::string>());
    }

    apiHosts.removeIf([](const QString& entry) { return !acceptable(entry); });
    if (!acceptable(mediaHost)) {
        mediaHost.clear();
    }
    AppConfig config(std::move(apiHosts), std::move(mediaHost));
    // The about page's links; an entry that is not an https address keeps its default.
    const auto link = [&json](const char* key, const QString& fallback) {
        const auto it = json.find(key);
        if (it == json.end() || !it->is_string()) {
            return fallback;
        }
        const QString text = QString::fromStdString(it->get<std::string>()).trimmed();
        const QUrl url(text, QUrl::StrictMode);
        return url.isValid() && url.scheme() == u"https" && !url.host().isEmpty() ? text : fallback;
    };
    QString handle = config.contactHandle();
    if (const auto it = json.find("contactHandle"); it != json.end() && it->is_string()) {
        handle = QString::fromStdString(it->get<std::string>()).trimmed();
    }
    config.setAboutLinks(link("websiteUrl", config.websiteUrl()), link("contactUrl", config.contactUrl()),
                         handle);
    QString rtcHost;
    if (const auto it = json.find("rtcHost"); it != json.end() && it->is_string()) {
        rtcHost = QString::fromStdString(it->get<std::string>()).trimmed();
        if (!acceptable(rtcHost)) {
            rtcHost.clear();
        }
    }
    if (const auto it = json.find("imHost"); it != json.end() && it->is_string()) {
        const QString imHost = QString::fromStdString(it->get<std::string>()).trimmed();
        config.setImHost(acceptable(imHost) ? imHost : QString());
    }
    const auto devices = json.find("rtcDevices");
    // The match is exact and case-sensitive: "Synthetic", a non-string or a missing key selects
    // the system devices.
    config.setRtc(rtcHost, devices != json.end() && devices->is_string() && devices->get<std::string>() == "synthetic");
    return config;
}

void AppConfig::setRtc(QString rtcHost, bool syntheticDevices) {
    m_rtcHost = std::move(rtcHost);
    m_syntheticRtcDevices = syntheticDevices;
}

void AppConfig::setAboutLinks(QString websiteUrl, QString contactUrl, QString contactHandle) {
    m_websiteUrl = std::move(websiteUrl);
    m_contactUrl = std::move(contactUrl);
    m_contactHandle = std::move(contactHandle);
}

QString AppConfig::defaultFilePath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
        .filePath(QStringLiteral("config.json"));
}

const AppConfig& AppConfig::instance() {
    // A failed load also fills the slot, with an empty configuration, so the file is not tried
    // again until reload().
    if (!current()) {
        current() = loadFile(defaultFilePath());
    }
    return *current();
}

void AppConfig::setInstance(AppConfig config) {
    current() = std::move(config);
}

// References obtained earlier from instance() show the new values, so they are no snapshots. If
// the file has vanished, an empty configuration replaces the old one. An origin that Server has
// already selected stays until Server::resetBaseUrl().
void AppConfig::reload() {
    current() = loadFile(defaultFilePath());
}
