#pragma once

#include <QByteArray>
#include <QCache>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

#include <atomic>

// The decoded pictures of message bubbles, kept per message so painted rows draw from memory. Every
// decode runs on a worker through the bounded decoder; pictures are scaled down to what a bubble shows
// before they are kept. Late results are announced by message id.
class MessagePictureImages : public QObject {
    Q_OBJECT
public:
    // held: an address on a host other than the service's own, not fetched until the reader asks.
    enum class Status { none, loading, ready, failed, held };

    // Where one message's picture comes from. `key` identifies the source: a new key loads anew while the
    // old picture stays shown.
    struct Source {
        enum class Kind { bytes, network, file } kind = Kind::file;
        QString key;
        QByteArray bytes;
        QString location; // the address or the file
        QString fallback; // a second address tried when the first fails (network only)
    };

    struct Picture {
        Status status = Status::none;
        QImage image;       // scaled for the bubble; may be a previous source's while loading
        QSize naturalSize;  // the picture's own size
    };

    static MessagePictureImages& instance();

    // What is known now; starts nothing.
    Picture picture(const QString& messageId, const QString& sourceKey) const;
    // Starts loading unless that source is loaded or loading, or held for its host.
    void ensure(const QString& messageId, const Source& source);
    // The reader asked for a held picture: its addresses may be fetched from now on, and it loads.
    void allow(const QString& messageId, const Source& source);
    void clear();

    // Pictures decoded on the UI thread since start (there should be none).
    static int decodesOnUiThread() { return s_uiThreadDecodes.load(); }
    // Decodes a picture file or bytes for a bubble; runs on a worker.
    static Picture decodeForBubble(const QByteArray& bytes, const QString& tag);

Q_SIGNALS:
    void changed(const QString& messageId);

private:
    struct Entry {
        QString key;
        Picture picture;
    };
    MessagePictureImages();
    void finish(const QString& messageId, const QString& key, const Picture& picture);

    QCache<QString, Entry> m_entries;
    QSet<QString> m_allowed;
    static std::atomic<int> s_uiThreadDecodes;
};
