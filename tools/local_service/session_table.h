#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace localsvc {

// The two key exchanges the service runs: REST below "/chatapi", the hub below "/imapi".
enum class Channel { Rest, Hub };

struct CryptoSession {
    QString id;
    Channel channel = Channel::Rest;
    QByteArray key; // 32-byte AES-256 key the client drew
    QString kid;    // the service key it was wrapped for
    qint64 createdAtMs = 0;
};

// Sessions made by completed handshakes. They stay until a test forgets them, so replies and requests sealed
// under an older session of the same client still open, as with a service that keeps them for their lifetime.
class SessionTable {
public:
    // REST ids are UUID texts; hub ids are exactly 32 lower-case hex characters, which the client
    // checks before it puts one into the hub's address.
    CryptoSession create(Channel channel, const QByteArray& key, const QString& kid);

    std::optional<CryptoSession> find(const QString& id) const;
    int count(Channel channel) const;

    void forget(const QString& id);
    void clear();

private:
    QHash<QString, CryptoSession> m_sessions;
};

} // namespace localsvc
