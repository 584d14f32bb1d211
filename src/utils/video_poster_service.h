#pragma once

#include <QByteArray>
#include <QString>

// Video posters are not made on this client: the service may still answer a poster path of its own.
class VideoPosterService {
public:
    // Always empty, so the derived "videoPoster" upload never runs.
    static QByteArray tryGeneratePosterBytes(const QString& path) {
        Q_UNUSED(path);
        return {};
    }
};
