#pragma once

#include <QCache>
#include <QImage>
#include <QObject>
#include <QRectF>
#include <QSet>
#include <QSize>
#include <QString>

#include <optional>

// The largest centred part of a picture of size `picture` with the proportions of `target`: what is drawn
// when the picture covers the target, cropping what sticks out.
QRectF coverSource(QSizeF picture, QSizeF target);

// `picture` cropped to cover `size` (centred) and blurred like a Gaussian of standard deviation `radius`
// logical pixels. The blur runs on a copy scaled down so that a large radius costs no more than a small one;
// the result is scaled back to `size`. A null picture or an empty size gives a null image. Pure: safe on any
// thread.
QImage blurredCover(const QImage& picture, QSize size, qreal radius);

// Blurred covers of pictures (avatars behind a seat, a room's cover behind the page), each made once per
// picture key, size and radius on a worker thread and kept in a bounded cache. UI thread only.
class BlurredPictures : public QObject {
    Q_OBJECT
public:
    // Cache budget in kilobytes of pixels: a few full-window covers and many tiles.
    static constexpr int maxCostKb = 48 * 1024;

    static constexpr int sizeStep = 32;

    static BlurredPictures& instance();

    // `target` rounded up to whole steps: covers made for such sizes (and drawn cropped) follow a window
    // being resized with a few covers, not one per pixel.
    static QSize steppedSize(QSize target);

    // The cover when made; else starts making it (once per key, size and radius while it runs) and gives
    // none; `ready(key)` follows when it is made. `key` names the picture (its address).
    std::optional<QImage> cover(const QString& key, const QImage& picture, QSize size, qreal radius);

    // Covers made so far, and how many of them were made away from the UI thread (benchmarks, tests).
    int madeCount() const { return m_made; }
    int madeOffUiThreadCount() const { return m_madeOffUiThread; }
    // Forgets every made cover; covers still being made are kept when they arrive.
    void clear();

Q_SIGNALS:
    void ready(const QString& key);

private:
    BlurredPictures() = default;
    static QString entryKey(const QString& key, QSize size, qreal radius);
    void keep(const QString& entry, QImage cover);

    QCache<QString, QImage> m_covers{maxCostKb};
    QSet<QString> m_making;
    // The latest cover too large for the cache (a very large window's backdrop).
    QString m_oversizeEntry;
    QImage m_oversize;
    int m_made = 0;
    int m_madeOffUiThread = 0;
};
