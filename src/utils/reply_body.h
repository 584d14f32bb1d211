#pragma once

#include <QByteArray>
#include <QPointer>
#include <QtGlobal>

#include <memory>

class HttpReply;

// The body of one reply, read into memory as it arrives, up to a limit. The reply itself holds only a
// small read buffer (HttpRequestSpec::readBufferBytes), so this is where the bytes live: as soon as the
// announced or received size passes the limit the transfer is aborted and what was read is dropped.
class ReplyBody {
public:
    // Starts reading `reply`'s body; call before the event loop turns after sending it.
    static std::shared_ptr<ReplyBody> collect(HttpReply* reply, qint64 maxBytes);

    // Whether the body went past the limit (final once the reply finished).
    bool tooLarge() const { return m_tooLarge; }
    // The body, handed over once; reads what the reply still holds first. Empty when it was too large.
    QByteArray take();

private:
    ReplyBody(HttpReply* reply, qint64 maxBytes);

    void onHead();
    void readAvailable();
    void refuse();

    QPointer<HttpReply> m_reply;
    qint64 m_maxBytes = 0;
    QByteArray m_bytes;
    bool m_tooLarge = false;
};
