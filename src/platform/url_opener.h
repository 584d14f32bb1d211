#pragma once

#include <QList>
#include <QUrl>

#include <memory>

// Hands web addresses to the system's external application. Only http and https addresses with a host
// are opened; anything else (local files, custom schemes, script addresses) is refused and logged.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;

    // Whether the address may be opened: http or https with a host.
    static bool canOpen(const QUrl& url);

    // Opens the address when canOpen allows it; false when refused or when the platform failed.
    bool open(const QUrl& url);

    static UrlOpener& instance();
    static std::shared_ptr<UrlOpener> sharedInstance();
    // Replaces the process-wide opener (tests); nullptr goes back to the desktop opener on next use.
    static void setInstance(std::shared_ptr<UrlOpener> opener);

protected:
    virtual bool openExternally(const QUrl& url) = 0;
};

// The product's opener: QDesktopServices.
class DesktopUrlOpener final : public UrlOpener {
protected:
    bool openExternally(const QUrl& url) override;
};
