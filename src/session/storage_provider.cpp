/*
 * Keeps a session between runs: tokens and the remembered password go through the shared
 * SecretStore, the expiry, nonce, user and other plain values through Preferences. The access
 * token and its expiry are separate records that count as valid only together, so saveToken writes
 * the token first and getToken wants both. savePlayerInfo and clearStorage also update one
 * process-wide notifier, after the stored user has changed. Secure store failures are logged and a
 * failed read gives none; only a failed write of the access token throws.
 */
#include "session/storage_provider.h"

#include "platform/preferences.h"
#include "platform/secret_store.h"
#include "settings/setting_keys.h"
#include "settings/settings_service.h"
#include "utils/async/best_effort.h"
#include "utils/async/clock.h"
#include "utils/error_text.h"
#include "utils/json/json_parse.h"
#include "utils/log.h"
#include "utils/shown_text.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <memory>
#include <stdexcept>

namespace {

const QString kStorageProviderTag = QStringLiteral("[StorageProvider]");

QString key(const char* name) {
    return QString::fromLatin1(name);
}

StorageProvider::PrefsCachesClearer& cachesClearer() {
    static StorageProvider::PrefsCachesClearer clearer;
    return clearer;
}

} // namespace

// ---- Tokens ----

QCoro::Task<> StorageProvider::saveToken(TokenModel token) {
    // Taken before the first wait, so time spent in the secure store counts against the token's
    // life and the stored expiry does not land late.
    const qint64 now = Clock::instance().nowMs();
    const std::shared_ptr<SecretStore> secrets = SecretStore::sharedInstance();
    const std::shared_ptr<Preferences> prefs = Preferences::sharedInstance();

    QCoro::Task<SecretResult> storing = secrets->write(key(userTokenKey), token.accessToken);
    const SecretResult stored = co_await std::move(storing);
    // Thrown before the expiry, nonce and refresh token are touched, so those records stay as they
    // were.
    if (stored.isFailed()) {
        throw std::runtime_error("the access token could not be stored: " + stored.error.toStdString());
    }
    // expiresIn is in minutes: 120 gives 120 * 60000 = 7200000 ms, two hours after now. The cast
    // makes the product 64-bit.
    prefs->setInt(key(tokenExpiryKey), now + qint64(token.expiresIn) * 60000);

    const QString nonce = token.sessionNonce.value_or(QString()).trimmed();
    if (!nonce.isEmpty()) {
        prefs->setString(key(sessionNonceKey), nonce);
    }
    const QString refresh = token.refreshToken.value_or(QString()).trimmed();
    if (!refresh.isEmpty()) {
        QCoro::Task<SecretResult> writing = secrets->write(key(refreshTokenKey), refresh);
        const SecretResult written = co_await std::move(writing);
        // Only logged: the new access token and its expiry are already stored, so the session
        // holds at least until then.
        if (written.isFailed()) {
            logLine(QStringLiteral("⚠️ saveRefreshToken: ") + written.error);
        }
    }
}

QCoro::Task<std::optional<QString>> StorageProvider::getToken() {
    const std::shared_ptr<SecretStore> secrets = SecretStore::sharedInstance();
    QCoro::Task<SecretResult> reading = secrets->read(key(userTokenKey));
    const SecretResult token = co_await std::move(reading);
    if (token.isFailed()) {
        logDebug(kStorageProviderTag, QStringLiteral("getToken: secure store failed: ") + token.error);
        co_return std::nullopt;
    }
    // A token without a stored expiry counts as none, since nothing says how long it holds.
    const std::optional<qint64> expiry = Preferences::instance().getInt(key(tokenExpiryKey));
    if (!token.isOk() || !expiry) {
        co_return std::nullopt;
    }
    // Strictly less: at the very millisecond of expiry the token is out. It is not erased, so
    // getStoredAccessToken can still hand it to a renewal.
    if (Clock::instance().nowMs() < *expiry) {
        co_return token.value;
    }
    logLine(QStringLiteral("🚩Token已过期"));
    co_return std::nullopt;
}

QCoro::Task<bool> StorageProvider::hasValidToken() {
    QCoro::Task<std::optional<QString>> reading = getToken();
    const std::optional<QString> token = co_await std::move(reading);
    // getToken passes an empty stored text through as a value, so emptiness is ruled out here.
    co_return token && !token->isEmpty();
}

// Does not look at the expiry: the renewal sends even an expired token as its bearer and reads the
// user id from it.
QCoro::Task<std::optional<QString>> StorageProvider::getStoredAccessToken() {
    const std::shared_ptr<SecretStore> secrets = SecretStore::sharedInstance();
    QCoro::Task<SecretResult> reading = secrets->read(key(userTokenKey));
    const SecretResult token = co_await std::move(reading);
    if (token.isFailed()) {
        logDebug(kStorageProviderTag, QStringLiteral("getStoredAccessToken: secure store failed: ") + token.error);
    }
    const QString trimmed = token.isOk() ? token.value.trimmed() : QString();
    co_return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

// The secure store can be briefly unavailable (a keyring still unlocking), hence the repeated reads.
QCoro::Task<std::optional<QString>> StorageProvider::getRefreshToken() {
    const std::shared_ptr<SecretStore> secrets = SecretStore::sharedInstance();
    std::optional<QString> lastError;
    // The pause comes before attempts two to four, so a token that never turns up costs 3 * 250 =
    // 750 ms plus the reads. An absent or empty entry is retried just like a failed read.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (attempt > 0) {
            QCoro::Task<> pausing = Clock::instance().sleep(250);
            co_await std::move(pausing);
        }
        QCoro::Task<SecretResult> reading = secrets->read(key(refreshTokenKey));
        const SecretResult read = co_await std::move(reading);
        if (read.isOk() && !read.value.isEmpty()) {
            co_return read.value;
        }
        if (read.isFailed()) {
            logLine(QStringLiteral("⚠️ getRefreshToken secure: ") + read.error);
            lastError = read.error;
        }
    }
    if (lastError) {
        logLine(QStringLiteral("⚠️ getRefreshToken unavailable: ") + *lastError);
    }
    co_return std::nullopt;
}

std::optional<QString> StorageProvider::getSessionNonce() {
    return Preferences::instance().getString(key(sessionNonceKey));
}

void StorageProvider::markTokenRenewAttempt() {
    // Records the start of an attempt, not its success, so failed renewals are spaced out as well.
    // Kept in the preferences, the stamp outlives a restart.
    Preferences::instance().setInt(key(tokenRenewLastTsKey), Clock::instance().nowMs());
}

bool StorageProvider::isTokenRenewCooldownActive(qint64 cooldownMs) {
    const std::optional<qint64> last = Preferences::instance().getInt(key(tokenRenewLastTsKey));
    if (!last || *last < 1) {
        return false;
    }
    // With a cooldown of 60000, a stamp 59999 ms old is still active and one 60000 ms old is not.
    return Clock::instance().nowMs() - *last < cooldownMs;
}

// ---- User and device ----

void StorageProvider::savePlayerInfo(const PlayerinfoModel& given) {
    // The file is read at every start: it keeps no more of the user's texts than is ever shown, whoever
    // built the model.
    PlayerinfoModel user = given;
    user.nickName = ShownText::cut(user.nickName, ShownText::nameChars);
    user.contactNickName = ShownText::cut(user.contactNickName, ShownText::nameChars);
    user.signature = ShownText::cut(user.signature, ShownText::noticeChars);
    user.introduction = ShownText::cut(user.introduction, ShownText::noticeChars);
    try {
        // Compact output with non-ASCII text left as UTF-8; the replace handler turns broken UTF-8
        // into U+FFFD, where the default handler would throw and the user would go unsaved.
        const std::string text =
            user.toJson().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        Preferences::instance().setString(key(userInfoKey), QString::fromStdString(text));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("🚩保存用户信息失败: ") + QString::fromUtf8(e.what()));
        return;
    }
    // Set after the write and with the shortened texts, so a listener that reads the storage finds
    // the same user it was told of. A failed write returns above, and observers keep the earlier
    // user.
    playerInfoNotifier().setValue(user);
}

std::optional<PlayerinfoModel> StorageProvider::getPlayerInfo() {
    const std::optional<QString> text = Preferences::instance().getString(key(userInfoKey));
    if (!text) {
        return std::nullopt;
    }
    // A text that is no JSON, or no readable user, throws to the caller.
    return PlayerinfoModel::fromJson(JsonParse::parse(text->toStdString()));
}

void StorageProvider::saveLoginSessionDevice(const QString& device) {
    const QString trimmed = device.trimmed();
    if (!trimmed.isEmpty()) {
        Preferences::instance().setString(key(loginSessionDeviceKey), trimmed);
    }
}

std::optional<QString> StorageProvider::getLoginSessionDevice() {
    const QString device =
        Preferences::instance().getString(key(loginSessionDeviceKey)).value_or(QString()).trimmed();
    return device.isEmpty() ? std::nullopt : std::optional<QString>(device);
}

// ---- Sign-in draft ----

QCoro::Task<> StorageProvider::saveLoginDraft(QString account, QString password, bool remember) {
    const std::shared_ptr<SecretStore> secrets = SecretStore::sharedInstance();
    Preferences& prefs = Preferences::instance();
    // Account and flag are set before the first wait, so they are kept even when the password
    // write fails.
    prefs.setString(key(loginDraftAccountKey), account);
    prefs.setBool(key(loginDraftRememberKey), remember);
    QCoro::Task<SecretResult> writing = secrets->write(key(loginDraftPasswordKey), password);
    const SecretResult written = co_await std::move(writing);
    if (written.isFailed()) {
        logDebug(kStorageProviderTag, QStringLiteral("saveLoginDraft: secure store failed: ") + written.error);
    }
}

QCoro::Task<std::optional<LoginDraft>> StorageProvider::getLoginDraft() {
    const std::shared_ptr<SecretStore> secrets = SecretStore::sharedInstance();
    // A failed read means no draft at all, even with an account stored; a mere absence gives an
    // empty password instead.
    QCoro::Task<SecretResult> reading = secrets->read(key(loginDraftPasswordKey));
    const SecretResult password = co_await std::move(reading);
    if (password.isFailed()) {
        logDebug(kStorageProviderTag, QStringLiteral("getLoginDraft: secure store failed: ") + password.error);
        co_return std::nullopt;
    }
    Preferences& prefs = Preferences::instance();
    LoginDraft draft;
    draft.account = prefs.getString(key(loginDraftAccountKey)).value_or(QString());
    draft.password = password.isOk() ? password.value : QString();
    draft.remember = prefs.getBool(key(loginDraftRememberKey)).value_or(false);
    if (draft.account.isEmpty() && draft.password.isEmpty()) {
        co_return std::nullopt;
    }
    co_return draft;
}

// ---- Sign-out ----

QCoro::Task<> StorageProvider::clearStorage() {
    // Taken before anything is erased: the notifier is emptied further down, ahead of the cache
    // clearer that needs the id. With no user held it is 0, which means every user.
    const qint64 userId = playerInfoNotifier().value() ? playerInfoNotifier().value()->id : 0;
    const std::shared_ptr<SecretStore> secrets = SecretStore::sharedInstance();

    QCoro::Task<SecretResult> removingToken = secrets->remove(key(userTokenKey));
    const SecretResult token = co_await std::move(removingToken);
    // A failed removal is logged and the clearing goes on, so one stubborn entry does not keep the
    // rest of the session in place.
    if (token.isFailed()) {
        logDebug(kStorageProviderTag, QStringLiteral("clearStorage: access token removal failed: ") + token.error);
    }
    QCoro::Task<SecretResult> removingRefresh = secrets->remove(key(refreshTokenKey));
    const SecretResult refresh = co_await std::move(removingRefresh);
    if (refresh.isFailed()) {
        logLine(QStringLiteral("⚠️ clearStorage refreshToken: ") + refresh.error);
    }
    Preferences& prefs = Preferences::instance();
    for (const char* name : {tokenExpiryKey, tokenRenewLastTsKey, sessionNonceKey, userInfoKey}) {
        prefs.remove(key(name));
    }
    // Emptied once the stored user is gone, so a listener reading the storage back finds none.
    playerInfoNotifier().setValue(std::nullopt);

    // Copied: the clearer may be replaced while it runs.
    const PrefsCachesClearer clearer = cachesClearer();
    const QString what = QStringLiteral("⚠️ clearStorage prefs caches");
    if (clearer) {
        QCoro::Task<bool> clearing = bestEffort(clearer(userId), kStorageProviderTag, what);
        co_await std::move(clearing);
    }
    // Named: the settings store takes the key by reference and may wait for its first load.
    const QString uploadConfigKey = SettingKeys::uploadConfig.name();
    QCoro::Task<bool> forgetting =
        bestEffort(SettingsService::instance().remove(uploadConfigKey), kStorageProviderTag, what);
    co_await std::move(forgetting);
}

void StorageProvider::setPrefsCachesClearer(PrefsCachesClearer clearer) {
    cachesClearer() = std::move(clearer);
}

// Created by the first call, and as a QObject it then belongs to that caller's thread.
PlayerInfoNotifier& StorageProvider::playerInfoNotifier() {
    static PlayerInfoNotifier notifier;
    return notifier;
}
