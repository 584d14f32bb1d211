/*
 * Seals payload text under one AES-GCM key and opens it again. sealWith and openWith do the work
 * on plain arguments; the coroutines wrap them in runSized, passing a size and copies of what the
 * job needs. For whole messages, sealMessage runs the codec inside the job, whereas openMessage
 * opens first and decodes once the result is back.
 */
#include "local/message_payload_vault.h"

#include "local/message_payload_codec.h"
#include "local/message_payload_error.h"
#include "utils/async/offload.h"
#include "utils/crypto_envelope.h"
#include "utils/envelope_authentication_error.h"

#include <exception>
#include <stdexcept>

namespace {

// Either part is enough to give a suffix; it is empty only when both the room key and the id are
// unset.
QString describe(const PayloadContext& context) {
    if (context.roomKey.isEmpty() && context.messageId == 0) {
        return {};
    }
    return QStringLiteral(" (room %1, message %2)").arg(context.roomKey).arg(context.messageId);
}

} // namespace

MessagePayloadVault::MessagePayloadVault(QByteArray key)
    : m_key(std::move(key)) {
    // Checked once here, so sealing and opening can rely on the key's length.
    if (m_key.size() != keyBytes) {
        throw std::invalid_argument("MessagePayloadVault: the key must be 32 bytes");
    }
}

// The nonce is drawn afresh for each call, because reusing one under the same key breaks GCM. It
// is stored in front of the ciphertext with the tag behind, an order openWith depends on when it
// slices.
QString MessagePayloadVault::sealWith(const QByteArray& key, const QByteArray& plaintext) {
    const QByteArray nonce = CryptoEnvelope::randomBytes(CryptoEnvelope::nonceBytes);
    QByteArray ciphertext;
    QByteArray tag;
    CryptoEnvelope::aesGcmEncrypt(key, nonce, plaintext, {}, &ciphertext, &tag);
    return sealedPrefix + QString::fromLatin1((nonce + ciphertext + tag).toBase64());
}

QString MessagePayloadVault::openWith(const QByteArray& key, const QString& text,
                                      const PayloadContext& context) {
    // Text without the prefix is taken as the plain form and returned unchanged, without using the
    // key.
    if (!text.startsWith(sealedPrefix)) {
        return text;
    }
    // A character outside Latin-1 becomes a question mark here, which is not in the Base64
    // alphabet, so the strict decoding below refuses it.
    const QByteArray encoded = QStringView(text).mid(sealedPrefix.size()).toLatin1();
    // Without the abort option, Qt skips invalid characters and would decode what remains.
    auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        throw MessagePayloadFormatError(
            QStringLiteral("Invalid encrypted payload: not Base64 (%1 characters)%2")
                .arg(encoded.size())
                .arg(describe(context))
                .toStdString());
    }
    const QByteArray bytes = *decoded;
    // Must come before the slicing: the ciphertext's length is what is left after nonce and tag,
    // and would be negative for shorter input.
    if (bytes.size() < minSealedBytes) {
        throw MessagePayloadFormatError(QStringLiteral("Invalid encrypted payload length: %1%2")
                                            .arg(bytes.size())
                                            .arg(describe(context))
                                            .toStdString());
    }
    const QByteArray nonce = bytes.left(CryptoEnvelope::nonceBytes);
    const QByteArray tag = bytes.right(CryptoEnvelope::tagBytes);
    const QByteArray ciphertext = bytes.mid(
        CryptoEnvelope::nonceBytes, bytes.size() - CryptoEnvelope::nonceBytes - CryptoEnvelope::tagBytes);
    // Only a failed tag check is translated, so callers can tell it from a malformed payload;
    // other exceptions pass through unchanged.
    try {
        return QString::fromUtf8(CryptoEnvelope::aesGcmDecrypt(key, nonce, ciphertext, tag, {}));
    } catch (const EnvelopeAuthenticationError&) {
        throw MessagePayloadAuthError(QStringLiteral("%1 (%2 bytes)%3")
                                          .arg(QString::fromLatin1(CryptoEnvelope::authenticationFailed))
                                          .arg(bytes.size())
                                          .arg(describe(context))
                                          .toStdString());
    }
}

// The job holds its own copy of the key and nothing after the wait touches a member, so the
// running job does not refer back to the vault.
QCoro::Task<QString> MessagePayloadVault::sealPlaintext(QString text) const {
    const QByteArray plaintext = text.toUtf8();
    QCoro::Task<QString> sealed =
        runSized<QString>(plaintext.size(), [key = m_key, plaintext] { return sealWith(key, plaintext); });
    QString result = co_await std::move(sealed);
    co_return result;
}

QCoro::Task<QString> MessagePayloadVault::openToPlaintext(QString text, PayloadContext context) const {
    QCoro::Task<QString> opened =
        runSized<QString>(text.size(), [key = m_key, text, context] { return openWith(key, text, context); });
    QString result = co_await std::move(opened);
    co_return result;
}

QCoro::Task<QString> MessagePayloadVault::sealMessage(ChatMessage message) const {
    // Encoding a long text costs as much as sealing it, so both leave the UI thread together; the text's
    // length stands for the payload's.
    const qsizetype size = message.text.size();
    QCoro::Task<QString> sealed = runSized<QString>(size, [key = m_key, message = std::move(message)] {
        // The UTF-8 bytes of encode(message), without a round trip through UTF-16.
        const std::string json = MessagePayloadCodec::toMap(message).dump();
        return sealWith(key, QByteArray(json.data(), qsizetype(json.size())));
    });
    QString result = co_await std::move(sealed);
    co_return result;
}

// Decoding runs after the wait, outside the sized job. Failures to open and failures to parse both
// reach the caller through this task, with the same context in their text.
QCoro::Task<ChatMessage> MessagePayloadVault::openMessage(QString text, qint64 currentUserId,
                                                          PayloadContext context) const {
    QCoro::Task<QString> opening = openToPlaintext(text, context);
    const QString plaintext = co_await std::move(opening);
    co_return MessagePayloadCodec::decode(plaintext, currentUserId, context);
}
