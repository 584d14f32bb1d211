#pragma once

#include <QFileInfo>
#include <QString>
#include <QUrl>

// The module's own copy of the client's rule (VideoEngines::acceptableSource): the module cannot call into
// the executable. An http(s) address with a host, or an existing local file.
inline bool modulePlayableSource(const QString& source) {
    const QString trimmed = source.trimmed();
    if (trimmed.isEmpty()) {
        return false;
    }
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (scheme == u"http" || scheme == u"https") {
        return url.isValid() && !url.host().isEmpty();
    }
    const QFileInfo file(trimmed);
    return file.isAbsolute() && file.isFile();
}
