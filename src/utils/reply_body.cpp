#include "utils/reply_body.h"

#include "utils/net/http_access.h"

#include <algorithm>
#include <utility>

ReplyBody::ReplyBody(HttpReply* reply, qint64 maxBytes)
    : m_reply(reply)
    , m_maxBytes(maxBytes) {}

std::shared_ptr<ReplyBody> ReplyBody::collect(HttpReply* reply, qint64 maxBytes) {
    std::shared_ptr<ReplyBody> body(new ReplyBody(reply, maxBytes));
    // The connections keep the body alive as long as the reply exists; the caller keeps it after that.
    QObject::connect(reply, &HttpReply::metaDataChanged, reply, [body] { body->onHead(); });
    QObject::connect(reply, &HttpReply::readyRead, reply, [body] { body->readAvailable(); });
    return body;
}

QByteArray ReplyBody::take() {
    readAvailable();
    return m_tooLarge ? QByteArray() : std::exchange(m_bytes, QByteArray());
}

void ReplyBody::onHead() {
    if (m_tooLarge || !m_reply) {
        return;
    }
    const std::optional<qint64> announced = m_reply->contentLength();
    if (!announced || *announced <= 0) {
        return;
    }
    if (*announced > m_maxBytes) {
        refuse();
        return;
    }
    // One allocation of the announced size instead of growing by copies; a body that then runs longer is
    // still cut at the limit.
    m_bytes.reserve(qsizetype(*announced));
}

void ReplyBody::readAvailable() {
    // Once refused nothing more is read: the reply's bounded buffer fills and the transfer waits for the
    // abort.
    if (m_tooLarge || !m_reply) {
        return;
    }
    for (qint64 available = m_reply->bytesAvailable(); available > 0; available = m_reply->bytesAvailable()) {
        const qint64 room = m_maxBytes - m_bytes.size();
        if (available > room) {
            refuse();
            return;
        }
        const qsizetype at = m_bytes.size();
        m_bytes.resize(at + qsizetype(available));
        const qint64 read = m_reply->read(m_bytes.data() + at, available);
        m_bytes.resize(at + qsizetype(std::max<qint64>(read, 0)));
        if (read <= 0) {
            return;
        }
    }
}

void ReplyBody::refuse() {
    m_tooLarge = true;
    m_bytes = QByteArray();
    // Queued: aborting from inside the reply's own signal would resume the waiting coroutine there.
    QMetaObject::invokeMethod(m_reply, &HttpReply::abort, Qt::QueuedConnection);
}
