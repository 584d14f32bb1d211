#include "screens/chat/in_app_webview_page.h"

#include "platform/url_opener.h"

#include <QUrl>

void InAppWebViewPage::open(QWidget*, const QString&, const QString& url) {
    const QString trimmed = url.trimmed();
    if (trimmed.isEmpty()) {
        return;
    }
    const QUrl parsed(trimmed, QUrl::StrictMode);
    if (!parsed.isValid()) {
        return;
    }
    // The opener refuses (and logs) anything that is not a web address.
    UrlOpener::instance().open(parsed);
}
