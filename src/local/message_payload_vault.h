#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

// Where a payload comes from, named in errors instead of its content.
struct PayloadContext {
    QString roomKey;
    qint64 messageId = 0;
};

struct ChatMessage;

// Seals message payloads at rest: "enc1:" + Base64(nonce 12 | ciphertext | tag 16), AES-256-GCM under the
// user's 32-byte key, a fresh random nonce per seal, no additional data. Holds nothing but the key.
class MessagePayloadVault {
public:
    static constexpr int keyBytes = 32;
    // The smallest sealed byte string: nonce, tag and one byte of ciphertext.
    static constexpr int minSealedBytes = 29;
    static inline const QString sealedPrefix = QStringLiteral("enc1:");

    // Throws std::invalid_argument when the key is not 32 bytes.
    explicit MessagePayloadVault(QByteArray key);

    QCoro::Task<QString> sealPlaintext(QString text) const;
    QCoro::Task<QString> sealMessage(ChatMessage message) const;
    // The plaintext; a text without the prefix is plain JSON and comes back as it is. Throws
    // MessagePayloadFormatError or MessagePayloadAuthError.
    QCoro::Task<QString> openToPlaintext(QString text, PayloadContext context = {}) const;
    // Errors name the context (room key, message id) and sizes, never the decrypted text.
    QCoro::Task<ChatMessage> openMessage(QString text, qint64 currentUserId,
                                         PayloadContext context = {}) const;

    // The same on the calling thread, for work that is already off the UI thread.
    static QString sealWith(const QByteArray& key, const QByteArray& plaintext);
    static QString openWith(const QByteArray& key, const QString& text, const PayloadContext& context);

private:
    QByteArray m_key;
};
