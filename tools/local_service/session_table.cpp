/*
 * Creates, stores and looks up sessions by a random id whose text form depends on the channel.
 * Callers receive copies, so changing a returned session does not change the stored one.
 */
#include "local_service/session_table.h"

#include "local_service/envelope_cipher.h"

#include <QDateTime>
#include <QUuid>

namespace localsvc {

namespace {

QString newSessionId(Channel channel) {
    QByteArray bytes = EnvelopeCipher::randomBytes(16);
    if (channel == Channel::Hub) {
        return QString::fromLatin1(bytes.toHex());
    }
    // Sets the version digit to 4 and, in the next line, the variant bits to binary 10, as a
    // random UUID needs. A byte of 0xFF becomes 0x4F here and 0xBF there.
    bytes[6] = char((bytes[6] & 0x0F) | 0x40);
    bytes[8] = char((bytes[8] & 0x3F) | 0x80);
    return QUuid::fromRfc4122(bytes).toString(QUuid::WithoutBraces);
}

} // namespace

CryptoSession SessionTable::create(Channel channel, const QByteArray& key, const QString& kid) {
    QString id;
    // Draws again when the id is taken, since insert() would replace the session already stored
    // under it.
    do {
        id = newSessionId(channel);
    } while (m_sessions.contains(id));
    CryptoSession session{id, channel, key, kid, QDateTime::currentMSecsSinceEpoch()};
    m_sessions.insert(id, session);
    return session;
}

std::optional<CryptoSession> SessionTable::find(const QString& id) const {
    auto it = m_sessions.constFind(id);
    if (it == m_sessions.cend()) {
        return std::nullopt;
    }
    return it.value();
}

int SessionTable::count(Channel channel) const {
    int n = 0;
    for (const CryptoSession& s : m_sessions) {
        n += s.channel == channel ? 1 : 0;
    }
    return n;
}

void SessionTable::forget(const QString& id) {
    m_sessions.remove(id);
}

void SessionTable::clear() {
    m_sessions.clear();
}

} // namespace localsvc
