#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

class RetryPolicy;
struct RtcTokenResult;
template <typename T> class Completer;

// Knows when each room token runs out and renews tokens on demand: one renewal at a time per key, tries
// after 0, 2, 4, 8, 15 and 30 s of waiting, each limited to 10 s. Keys are room ids, and the empty text
// for the room-less token. forget() raises the key's generation, which stops a renewal at its next check.
// Process-wide state on the UI thread; time is the application Clock's.
class RtcTokenRenewer {
public:
    using Apply = std::function<QCoro::Task<>(QString token)>;

    static constexpr qint64 staleWithinMs = 60000;
    static constexpr qint64 tryLimitMs = 10000;

    static void markIssued(const QString& key, const RtcTokenResult& result);
    // True when the key's recorded token expires in less than 60 s (or has); false with nothing recorded.
    static bool isStale(const QString& key);
    // True when a fresh token was issued and applied. Never fails. A caller arriving while the key's
    // renewal runs joins it; its own apply and tag are not used.
    [[nodiscard]] static QCoro::Task<bool> renew(QString key, Apply apply, QString tag);
    // renew() with the media engine service's renewToken as apply.
    [[nodiscard]] static QCoro::Task<bool> renewRoom(QString roomId, QString tag = QStringLiteral("Rtc"));
    // renewRoom() when the room's token is stale; true at once otherwise.
    [[nodiscard]] static QCoro::Task<bool> renewRoomIfStale(QString roomId,
                                                            QString tag = QStringLiteral("Rtc"));
    static void forget(const QString& key);

    // The recorded expiry (Clock milliseconds since the epoch), for checks.
    static std::optional<qint64> expiryOf(const QString& key);
    static bool isRunning(const QString& key);
    // Tests only: forgets every key (running renewals stop at their next check).
    static void resetForTests();
    // Six tries, 2, 4, 8, 15 and 30 s apart; every failure but our own side giving up is tried again.
    static const RetryPolicy& renewalPolicy();

private:
    static QCoro::Task<> drive(QString key, quint64 runId, Completer<bool> result, Apply apply, QString tag);
    [[nodiscard]] static QCoro::Task<bool> renewWithRetry(QString key, Apply apply, QString tag);
};
