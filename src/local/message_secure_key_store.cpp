/*
 * Fetches a user's message key from the credential store, or makes and stores a new one when none
 * is usable. Loading runs in a fixed order: read, decode and check the size, and only then
 * generate and write. Store failures surface as exceptions, so they are not mistaken for a missing
 * key.
 */
#include "local/message_secure_key_store.h"

#include "platform/secret_store.h"
#include "utils/crypto_envelope.h"
#include "utils/log.h"

#include <stdexcept>

// Existing entries are found by this exact text, so changing it would orphan their keys; user 7
// gets "chat_local_db_aes_v1_7".
QString MessageSecureKeyStore::storageKey(qint64 userId) {
    return QStringLiteral("chat_local_db_aes_v1_%1").arg(userId);
}

QByteArray MessageSecureKeyStore::randomBytes() {
    return CryptoEnvelope::randomBytes(CryptoEnvelope::keyBytes);
}

QCoro::Task<QByteArray> MessageSecureKeyStore::loadOrCreateKey(qint64 userId) {
    if (userId < 1) {
        throw std::invalid_argument("userId: must be positive");
    }
    // Kept alive across the awaits even if the process-wide store is replaced meanwhile.
    const std::shared_ptr<SecretStore> store = SecretStore::sharedInstance();
    const QString entry = storageKey(userId);
    QCoro::Task<SecretResult> reading = store->read(entry);
    const SecretResult stored = co_await std::move(reading);
    // Must come before the creation path: treating a failed read as a missing key would overwrite
    // one that may be intact.
    if (stored.isFailed()) {
        throw std::runtime_error("MessageSecureKeyStore: reading the key failed: " +
                                 stored.error.toStdString());
    }
    if (stored.isOk() && !stored.value.isEmpty()) {
        // Strict decoding rejects stray characters instead of skipping them, so a damaged entry
        // cannot shrink into a different key.
        auto decoded =
            QByteArray::fromBase64Encoding(stored.value.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (decoded && (*decoded).size() == CryptoEnvelope::keyBytes) {
            co_return *decoded;
        }
        // Only the sizes are logged: the entry may still be most of a key.
        logLine(QStringLiteral("MessageSecureKeyStore: the stored key of user %1 is not a 32-byte key (%2); "
                               "replacing it")
                    .arg(userId)
                    .arg(decoded ? QStringLiteral("%1 bytes").arg((*decoded).size())
                                 : QStringLiteral("not Base64, %1 characters").arg(stored.value.size())));
    }
    const QByteArray key = randomBytes();
    // The write is awaited before the key is returned, so no caller seals rows under a key that
    // was not stored.
    QCoro::Task<SecretResult> writing = store->write(entry, QString::fromLatin1(key.toBase64()));
    const SecretResult written = co_await std::move(writing);
    if (!written.isOk()) {
        throw std::runtime_error("MessageSecureKeyStore: storing the key failed: " +
                                 written.error.toStdString());
    }
    co_return key;
}

QCoro::Task<> MessageSecureKeyStore::deleteKey(qint64 userId) {
    if (userId < 1) {
        co_return;
    }
    const std::shared_ptr<SecretStore> store = SecretStore::sharedInstance();
    QCoro::Task<SecretResult> removing = store->remove(storageKey(userId));
    const SecretResult removed = co_await std::move(removing);
    // A result that is neither ok nor failed passes quietly, unlike in the write above, which
    // demands ok.
    if (removed.isFailed()) {
        throw std::runtime_error("MessageSecureKeyStore: deleting the key failed: " +
                                 removed.error.toStdString());
    }
}
