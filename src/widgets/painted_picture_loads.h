#pragma once

#include <QImage>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>

// Pictures by web address for a widget that paints many of them (avatars in painted lists): what the shared
// picture cache holds now, or nothing while one download per address runs. `loaded` is called with the address
// once its picture is in the cache, so the owner can repaint. A failed address is not asked for again.
class PaintedPictureLoads {
public:
    PaintedPictureLoads(QObject* owner, QString logTag, std::function<void(const QString&)> loaded);

    // Non-web addresses give nothing and load nothing.
    QImage pictureFor(const QString& url);

private:
    void finished(const QString& url, bool ok);

    QPointer<QObject> m_owner;
    QString m_logTag;
    std::function<void(const QString&)> m_loaded;
    QSet<QString> m_asked;
};
