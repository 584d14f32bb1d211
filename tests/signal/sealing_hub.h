#pragma once

#include "support/fake_hub.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

// The fake hub with the hub's key exchange below "/imapi" on the same port, so the client's encrypted hub
// session works against it: it unwraps each session key with the test private key, seals events for the
// client and opens what the client sealed.
class SealingHub : public FakeHub {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    SealingHub();

    // The session id the next key exchange hands out.
    QString nextSessionId = QStringLiteral("0123456789abcdef0123456789ABCDEF");
    QString kid = QStringLiteral("kid-hub");
    int keyExchanges = 0;
    QString lastSessionId;

    // `value` sealed under the last session for `additionalData`, as JSON text.
    QByteArray seal(const Json& value, const QString& additionalData) const;
    // Opens an envelope the client sealed; also gives the additional data it was bound to.
    Json open(const QString& envelope, QString* additionalData = nullptr) const;

    // Sends an invocation record of `target` with `arguments`.
    void sendEvent(const QString& target, const Json& arguments);
    // Targets of every invocation the client sent, in order.
    QStringList invokedTargets() const;
    int bindCount() const {
        return int(invokedTargets().count(QStringLiteral("SubscribeBindCryptoSessionEnc")));
    }

private:
    QString m_privatePem;
    QString m_publicPem;
    QMap<QString, QByteArray> m_keys;
};
