#pragma once

#include "models/playerinfo_model.h"
#include "models/token_model.h"
#include "session/player_info_notifier.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

// The remembered sign-in form.
struct LoginDraft {
    QString account;
    QString password;
    bool remember = false;
};

// What the client keeps of a signed-in session between runs. Tokens and the remembered password live in
// the secure store (SecretStore) only; everything else in the preferences (Preferences). Operations that
// touch the secure store are asynchronous. Times come from Clock.
class StorageProvider {
public:
    // Preference keys.
    static constexpr const char* tokenExpiryKey = "token_expiry";
    static constexpr const char* sessionNonceKey = "login_session_nonce";
    static constexpr const char* tokenRenewLastTsKey = "token_renew_last_ts";
    static constexpr const char* userInfoKey = "userInfo_Key";
    static constexpr const char* loginSessionDeviceKey = "login_session_device";
    static constexpr const char* installationDeviceIdKey = "installation_device_id";
    static constexpr const char* loginDraftAccountKey = "login_draft_account";
    static constexpr const char* loginDraftRememberKey = "login_draft_remember";
    // Secure store entries.
    static constexpr const char* userTokenKey = "user_token";
    static constexpr const char* refreshTokenKey = "login_refresh_token";
    static constexpr const char* loginDraftPasswordKey = "login_draft_password";

    // --- Tokens ---

    // Stores the access token, its expiry (now + expiresIn minutes), and the trimmed nonce and refresh
    // token when they are not empty (a response without them keeps the stored ones). Throws
    // std::runtime_error when the access token cannot be stored; a failed refresh-token write is logged.
    static QCoro::Task<> saveToken(TokenModel token);
    // The access token while it is stored and not expired; none otherwise.
    [[nodiscard]] static QCoro::Task<std::optional<QString>> getToken();
    [[nodiscard]] static QCoro::Task<bool> hasValidToken();
    // The stored access token, trimmed, expired or not; none when absent, empty or unreadable.
    [[nodiscard]] static QCoro::Task<std::optional<QString>> getStoredAccessToken();
    // Up to four reads 250 ms apart until one gives a non-empty text; none after that.
    [[nodiscard]] static QCoro::Task<std::optional<QString>> getRefreshToken();
    [[nodiscard]] static std::optional<QString> getSessionNonce();
    static void markTokenRenewAttempt();
    [[nodiscard]] static bool isTokenRenewCooldownActive(qint64 cooldownMs);

    // --- User and device ---

    // Stores the user as JSON text, then fills playerInfoNotifier. Never throws; a failure is logged.
    static void savePlayerInfo(const PlayerinfoModel& user);
    // The stored user; none when absent. Throws when the stored text is not a readable user.
    [[nodiscard]] static std::optional<PlayerinfoModel> getPlayerInfo();
    static void saveLoginSessionDevice(const QString& device);
    [[nodiscard]] static std::optional<QString> getLoginSessionDevice();

    // --- Sign-in draft ---

    static QCoro::Task<> saveLoginDraft(QString account, QString password, bool remember = false);
    // None when account and password are both empty, or on any failure.
    [[nodiscard]] static QCoro::Task<std::optional<LoginDraft>> getLoginDraft();

    // --- Sign-out ---

    // Erases the tokens, expiry, renewal stamp, nonce and stored user, empties playerInfoNotifier, and
    // clears the per-user caches and the stored upload configuration. The installation id, the login
    // device, the sign-in draft and the settings survive.
    static QCoro::Task<> clearStorage();

    // The per-user caches' owner registers how to erase them (user id, 0 for every user); the stored
    // upload configuration is erased here in any case.
    using PrefsCachesClearer = std::function<QCoro::Task<>(qint64 userId)>;
    static void setPrefsCachesClearer(PrefsCachesClearer clearer);

    // The observable signed-in user.
    static PlayerInfoNotifier& playerInfoNotifier();
};
