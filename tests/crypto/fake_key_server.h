#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include "utils/async/manual_clock.h"
#include "utils/crypto_session_manager.h"

#include <optional>

// A minimal loopback HTTP answerer for the two key requests, enough to drive the session manager in unit
// tests: it unwraps the session key with the test private key, can hold handshake answers back and can be
// told to answer with any status or body.
class FakeKeyServer : public QObject {
    Q_OBJECT
public:
    explicit FakeKeyServer(const QString& privatePem, QObject* parent = nullptr);

    QString origin() const;

    // What the public-key request answers (unless publicKeyReply is set).
    bool enabled = true;
    QString kid = QStringLiteral("kid-1");
    QString keyText;
    std::optional<QByteArray> publicKeyReply;
    int publicKeyStatus = 200;
    // What the handshake answers (unless handshakeReply is set).
    QByteArray expMinutesJson = "30";
    std::optional<QByteArray> handshakeReply;
    int handshakeStatus = 200;
    bool holdHandshakes = false;

    struct Issued {
        QString path;
        QString kid;
        QString sessionId;
        QByteArray key;
    };
    QList<Issued> issued; // every handshake answered or held, in arrival order
    int publicKeyRequests = 0;
    QStringList paths;

    // Any other request is recorded and answered with otherStatus and otherBody, or, while dropOther is
    // above zero, cut off inside its answer (a socket error on the client side).
    struct Request {
        QByteArray method;
        QByteArray path;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        QByteArray header(const QByteArray& name) const;
    };
    QList<Request> requests;
    int otherStatus = 200;
    QByteArray otherBody = "{}";
    QByteArray otherContentType = "application/json";
    int dropOther = 0;
    // Cut off before the first byte of the answer rather than inside it.
    bool cutBeforeAnswer = false;

    int heldCount() const { return int(m_held.size()); }
    // Sends the held answer of the handshake `issuedIndex`.
    void release(int issuedIndex);
    QByteArray keyFor(const QString& sessionId) const;

private:
    struct Held {
        int issuedIndex;
        QPointer<QTcpSocket> socket;
        QByteArray response;
    };
    void onReadable(QTcpSocket* socket);
    void handle(QTcpSocket* socket, Request request);
    static QByteArray httpResponse(int status, const QByteArray& body,
                                   const QByteArray& contentType = "application/json");
    static void write(QTcpSocket* socket, const QByteArray& response);

    QString m_privatePem;
    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QSet<QByteArray> m_cutOff; // requests cut off, by method, path, session and body
    QList<Held> m_held;
};

// A manual clock, a fake key service with the test key and a session manager pointed at it; destroyed in
// reverse order.
struct KeyServiceRig {
    ScopedManualClock clock;
    FakeKeyServer server;
    CryptoSessionManager manager;

    KeyServiceRig();
};
