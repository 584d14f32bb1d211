#pragma once

#include <QString>
#include <QStringList>

// Where the client finds the service: the API origins host selection chooses from and the media origin.
// Read from "config.json" in the application's config directory, e.g.
// {"apiHosts": ["https://a.example", "https://b.example"], "mediaHost": "https://m.example"}.
class AppConfig {
public:
    AppConfig() = default;
    AppConfig(QStringList apiHosts, QString mediaHost);

    const QStringList& apiHosts() const { return m_apiHosts; }
    const QString& mediaHost() const { return m_mediaHost; }

    // The about page's links: the web site, and the contact link with the handle it shows. Optional keys
    // "websiteUrl", "contactUrl" and "contactHandle"; https only, else the defaults below.
    const QString& websiteUrl() const { return m_websiteUrl; }
    const QString& contactUrl() const { return m_contactUrl; }
    const QString& contactHandle() const { return m_contactHandle; }
    void setAboutLinks(QString websiteUrl, QString contactUrl, QString contactHandle);

    // The media relay's origin ("rtcHost"; empty: the selected API host) and the devices calls use
    // ("rtcDevices": "system", the default, or "synthetic": test pattern, tone and no sound output).
    const QString& rtcHost() const { return m_rtcHost; }
    bool syntheticRtcDevices() const { return m_syntheticRtcDevices; }
    void setRtc(QString rtcHost, bool syntheticDevices);
    // The live rooms' messaging origin ("imHost"; empty: the selected API host).
    const QString& imHost() const { return m_imHost; }
    void setImHost(QString imHost) { m_imHost = std::move(imHost); }

    // Reads one file. A missing file gives an empty configuration silently; an unreadable or malformed
    // one is logged and gives an empty configuration. Plain "http://" is kept only for loopback hosts.
    static AppConfig loadFile(const QString& path);
    // "localhost" or a loopback address: the only hosts reached without TLS.
    static bool isLoopbackHost(const QString& host);
    // "config.json" in QStandardPaths::AppConfigLocation.
    static QString defaultFilePath();

    // The process-wide configuration, read from defaultFilePath() on first use.
    static const AppConfig& instance();
    // Replaces the process-wide configuration as given, without the file rules (tests).
    static void setInstance(AppConfig config);
    // Reads defaultFilePath() again.
    static void reload();

private:
    QStringList m_apiHosts;
    QString m_mediaHost;
    // No built-in addresses: the about page shows and opens only what config.json names.
    QString m_websiteUrl;
    QString m_contactUrl;
    QString m_contactHandle;
    QString m_rtcHost;
    QString m_imHost;
    bool m_syntheticRtcDevices = false;
};
