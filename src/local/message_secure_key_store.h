#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

// The per-user message key: 32 random bytes, kept only in the secure credential store as Base64 text under
// "chat_local_db_aes_v1_<userId>".
class MessageSecureKeyStore {
public:
    // The user's key, created and stored on first use. A stored entry that is not Base64 of exactly 32
    // bytes counts as lost: a new key replaces it (rows sealed before cannot be opened, and the store
    // starts over). Throws std::invalid_argument for a user id below 1 and std::runtime_error when the
    // credential store fails.
    static QCoro::Task<QByteArray> loadOrCreateKey(qint64 userId);
    // Removes the user's entry; nothing for a user id below 1.
    static QCoro::Task<> deleteKey(qint64 userId);

private:
    static QString storageKey(qint64 userId);
    static QByteArray randomBytes();
};
