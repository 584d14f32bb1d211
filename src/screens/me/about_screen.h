#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class AccountListRow;

// What the platform says about the installed application.
struct PackageInfo {
    QString appName;
    QString packageName;
    QString version;
    QString buildNumber;
    QString buildSignature;
};

// The about page: logo, name, version and build number, and the links (web site, privacy policy, user
// agreement, contact).
class AboutScreen : public QWidget {
    Q_OBJECT
public:
    // Reads the package information; none when it is unavailable.
    using PackageInfoSource = std::function<QCoro::Task<std::optional<PackageInfo>>()>;
    // Pushes an address of the app.
    using Push = std::function<void(const QString& location)>;

    explicit AboutScreen(PackageInfoSource source = {}, Push push = {}, QWidget* parent = nullptr);

    // The build's own: the version and build number compiled in, the application's name and id.
    static QCoro::Task<std::optional<PackageInfo>> platformPackageInfo();

    const PackageInfo& packageInfo() const { return m_info; }
    QLabel* nameLabel() const { return m_name; }
    QLabel* versionLabel() const { return m_version; }
    AccountListRow* linkRow(const QString& title) const;

    // Opens an http(s) address in the system's browser; anything else does nothing.
    static void openUrl(const QString& address);

private:
    QCoro::Task<> loadPackageInfo(PackageInfoSource source);
    AccountListRow* buildLinkTile(const QString& icon, const QString& title, const QString& subtitle,
                                  std::function<void()> onTap);
    void updateHeader();

    PackageInfo m_info;
    Push m_push;
    QLabel* m_name = nullptr;
    QLabel* m_version = nullptr;
    QList<AccountListRow*> m_links;
};
