#pragma once

#include <QString>

class QWidget;

// Opens addresses in the system's external application (the browser for web addresses), through
// UrlOpener: only http and https addresses with a host.
class InAppWebViewPage {
public:
    // Blank or unparsable addresses and those the opener refuses are ignored. The title is not used.
    static void open(QWidget* context, const QString& title, const QString& url);
};
